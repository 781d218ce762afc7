// DTX messages: a 32-byte message header, a 16-byte payload header, an
// optional auxiliary section (auxiliary.h) and an optional payload (a keyed
// archive, possibly compressed). Little-endian throughout.
//
//   0 magic 79 5B 3D 1F | 4 header length 32 | 8 fragment index (2) |
//  10 fragment count (2) | 12 message length (bytes after the header) |
//  16 identifier | 20 conversation index | 24 channel code (unsigned 32) |
//  28 expects reply (the 32-bit word must be exactly 1) ||
//  32 type | 36 auxiliary length (16 + entries, or 0) | 40 total payload
//  length (auxiliary + payload) | 44 flags || 48 auxiliary header: marker
//  0x1F0, 0, entry size, 0 || 64 entries || payload
//
// The device may split a message into fragments: a first fragment is a header
// alone whose message length is the joined body's; later fragments carry a
// piece each (fragment.h joins them).
//
// All functions are pure except read_message, which consumes its reader.
// Sizes are checked against the caps below before anything is allocated;
// over a cap, or for layouts that cannot be sound (an auxiliary length of
// 1-15, a total payload length below the auxiliary length, auxiliary sizes
// that disagree, a fragment index at or past its count), the readers fail
// with a malformed-message error (kind kMalformed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/byte_buffer.h"
#include "base/bytes.h"
#include "base/io.h"
#include "base/result.h"
#include "device/dtx/auxiliary.h"
#include "device/dtx/dtx_words.h"
#include "device/dtx/dynamic.h"

namespace tobrin::device::dtx {

inline constexpr std::uint32_t kMaxMessageLength = 64u << 20;     // body of one message or fragment
inline constexpr std::uint32_t kMaxAuxiliaryLength = 16u << 20;   // auxiliary section
inline constexpr std::uint32_t kMaxPayloadLength = 64u << 20;     // payload of one message
inline constexpr std::size_t kMaxDecompressedLength = 64u << 20;  // a compressed payload decoded

enum class MessageType : std::uint32_t {
  kAck = words::kTypeAck,
  kData = words::kTypeData,
  kMethodInvocation = words::kTypeMethodInvocation,
  kResponse = words::kTypeResponse,
  kError = words::kTypeError,
  kCompressed = words::kTypeCompressed,
};
// "Ack", "Data", "MethodInvocation", "Response", "Error", "Compressed"; others "type(N)".
std::string message_type_name(MessageType type);

struct PayloadHeader {
  ::tobrin::device::dtx::MessageType MessageType = ::tobrin::device::dtx::MessageType::kAck;
  std::uint32_t AuxiliaryLength = 0;
  std::uint32_t TotalPayloadLength = 0;
  std::uint32_t Flags = 0;
  std::string text() const;
};

struct AuxiliaryHeader {
  std::uint32_t Marker = 0;
  std::uint32_t Reserved1 = 0;
  std::uint32_t AuxiliarySize = 0;
  std::uint32_t Reserved2 = 0;
  std::string text() const;
};

struct Message {
  std::uint16_t FragmentCount = 0;
  std::uint16_t FragmentIndex = 0;
  std::uint32_t Length = 0;
  std::uint32_t Identifier = 0;
  std::uint32_t ConversationIndex = 0;
  std::int64_t ChannelCode = 0;  // the wire's unsigned 32 bits, widened
  bool ExpectsReply = false;
  ::tobrin::device::dtx::PayloadHeader PayloadHeader;
  List Payload;  // the archive's objects, or one byte string when it did not decode
  ::tobrin::device::dtx::AuxiliaryHeader AuxiliaryHeader;
  PrimitiveDictionary Auxiliary;
  ByteBuffer RawMessage;  // decode_message of a whole message only (see decode_whole_message)
  ByteBuffer Data;        // a large data root held in place (see decode_whole_message)
  Bytes FragmentData;  // a first fragment's header, a later fragment's piece

  MessageType type() const { return PayloadHeader.MessageType; }
  bool has_error() const { return type() == MessageType::kError; }
  std::uint32_t payload_length() const { return PayloadHeader.TotalPayloadLength - PayloadHeader.AuxiliaryLength; }
  bool has_auxiliary() const { return PayloadHeader.AuxiliaryLength > 0; }
  bool has_payload() const { return payload_length() != 0; }
  bool is_fragment() const { return FragmentCount > 1; }
  bool is_first_fragment() const { return FragmentCount > 1 && FragmentIndex == 0; }
  bool is_last_fragment() const {
    return FragmentCount > 1 && static_cast<std::uint16_t>(FragmentCount - FragmentIndex) == 1;
  }
  // This is a first fragment and `other` a later fragment of the same message.
  bool is_first_fragment_for(const Message& other) const {
    return is_first_fragment() && Identifier == other.Identifier && FragmentCount == other.FragmentCount &&
           other.FragmentIndex > 0;
  }
  // "id=7 ci=0 e ch=3 MethodInvocation len=26 aux=0 payload=10" ("e": expects a reply).
  std::string text() const;
  // Channel, identifiers; payload header; the first payload object as JSON;
  // auxiliary header and arguments; joined with ", ".
  std::string debug_text() const;
};

// Decode errors carry which of the two they are.
bool is_out_of_sync(const Error& e);
bool is_incomplete(const Error& e);

[[nodiscard]] Result<Bytes> encode_message(std::uint32_t identifier, std::uint32_t conversation_index,
                                           std::int64_t channel_code, bool expects_reply, MessageType type,
                                           ByteView payload, const PrimitiveDictionary& auxiliary);
// The 48-byte acknowledgement: same identifier and channel, conversation
// index + 1, no reply expected, type 0, no auxiliary, no payload.
Bytes encode_ack(const Message& m);

// Reads exactly one message or fragment, one exact-length read per part.
// Errors: the reader's (end of stream before the first byte, unexpected end
// inside), out of sync on a bad magic, malformed past a cap. A payload that
// does not decode stays as one byte string (types other than 1 and 0x707
// write a Debug record).
[[nodiscard]] Result<Message> read_message(Reader& reader);
// read_message in two steps, so that a later fragment's piece can be read
// into a place of the caller's: the 32-byte header (all of a first
// fragment), then the rest (a later fragment's piece into FragmentData).
[[nodiscard]] Result<Message> read_message_header(Reader& reader);
[[nodiscard]] Result<void> read_message_rest(Reader& reader, Message& m);

struct DecodedMessage {
  Message message;
  ByteView rest;  // the bytes after the message, inside the caller's buffer
};
// Decodes the message at the front of `buffer`: incomplete when the buffer
// ends early, out of sync on a bad magic, a plain error for a header length
// other than 32, malformed as above (a whole message must also have a
// message length of 16 + its total payload length).
[[nodiscard]] Result<DecodedMessage> decode_message(ByteView buffer);
// decode_message of a buffer that holds one whole message and nothing after
// it (an error otherwise); the buffer becomes the message's RawMessage. With
// `hold_large_data`, when the payload's archive root is data of
// kMovedDataBytes or more, the buffer becomes Data instead, narrowed to that
// data value in place (RawMessage then stays empty, the root in Payload is
// absent).
[[nodiscard]] Result<Message> decode_whole_message(ByteBuffer bytes, bool hold_large_data = false);
// The payload objects of a whole message given from its header on; never fails.
List decode_payload(ByteView message_bytes, const Message& m);
// "bv41" (LZ4 block, earlier output as dictionary), "bv4-" (stored) and
// "bv4$" (end) blocks, after an optional 4-byte prefix. Errors for a
// truncated block, an unknown tag, an LZ4 block that does not decode to
// exactly its declared size, and output past kMaxDecompressedLength.
[[nodiscard]] Result<Bytes> decompress_payload(ByteView data);
[[nodiscard]] Result<AuxiliaryHeader> read_auxiliary_header(ByteView data);

}  // namespace tobrin::device::dtx
