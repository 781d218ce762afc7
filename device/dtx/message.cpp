#include "device/dtx/message.h"

#include <lz4.h>

#include <array>
#include <cstring>

#include "base/log.h"
#include "base/strings.h"
#include "device/dtx/archive_decoder.h"
#include "device/dtx/dtx_words.h"
#include "device/dtx/json.h"

namespace tobrin::device::dtx {
namespace {

constexpr std::size_t kHeaderSize = words::kMessageHeaderLength;
constexpr std::size_t kHeadersSize = kHeaderSize + words::kPayloadHeaderLength;

struct DecodeFlags {
  bool out_of_sync = false;
  bool incomplete = false;
};

Error out_of_sync_error(const std::uint8_t* magic) {
  return Error("dtx: out of sync: magic " + hex_lower(ByteView(magic, 4)) + ", want 795b3d1f", ErrorKind::kMalformed)
      .with_detail(DecodeFlags{true, false});
}

Error incomplete_error(std::string_view part, std::size_t need, std::size_t have) {
  return Error("dtx: incomplete message: " + std::string(part) + " needs " + std::to_string(need) + " bytes, " +
                   std::to_string(have) + " given",
               ErrorKind::kMalformed)
      .with_detail(DecodeFlags{false, true});
}

Error malformed(std::string what) { return Error("dtx: malformed message: " + std::move(what), ErrorKind::kMalformed); }

const DecodeFlags* flags_of(const Error& e) { return e.find<DecodeFlags>(); }

// The header fields shared by both readers.
Result<Message> parse_header(const std::uint8_t* h) {
  if (load_le<std::uint32_t>(h) != words::kMessageMagic) return fail(out_of_sync_error(h));
  Message m;
  m.FragmentIndex = load_le<std::uint16_t>(h + 8);
  m.FragmentCount = load_le<std::uint16_t>(h + 10);
  m.Length = load_le<std::uint32_t>(h + 12);
  m.Identifier = load_le<std::uint32_t>(h + 16);
  m.ConversationIndex = load_le<std::uint32_t>(h + 20);
  m.ChannelCode = static_cast<std::int64_t>(load_le<std::uint32_t>(h + 24));
  m.ExpectsReply = load_le<std::uint32_t>(h + 28) == 1;
  if (m.FragmentCount > 1 && m.FragmentIndex >= m.FragmentCount) {
    return fail(malformed("fragment index " + std::to_string(m.FragmentIndex) + " of " +
                          std::to_string(m.FragmentCount)));
  }
  if (m.Length > kMaxMessageLength) {
    return fail(malformed("message length " + std::to_string(m.Length) + " over the limit of " +
                          std::to_string(kMaxMessageLength)));
  }
  return m;
}

PayloadHeader parse_payload_header(const std::uint8_t* p) {
  PayloadHeader ph;
  ph.MessageType = static_cast<MessageType>(load_le<std::uint32_t>(p));
  ph.AuxiliaryLength = load_le<std::uint32_t>(p + 4);
  ph.TotalPayloadLength = load_le<std::uint32_t>(p + 8);
  ph.Flags = load_le<std::uint32_t>(p + 12);
  return ph;
}

// The section sizes a payload header announces; malformed when they cannot be sound.
Result<void> check_sections(const PayloadHeader& ph) {
  if (ph.AuxiliaryLength > 0 && ph.AuxiliaryLength < words::kAuxiliaryHeaderLength) {
    return fail(malformed("auxiliary length " + std::to_string(ph.AuxiliaryLength) + " shorter than its header"));
  }
  if (ph.AuxiliaryLength > kMaxAuxiliaryLength) {
    return fail(malformed("auxiliary length " + std::to_string(ph.AuxiliaryLength) + " over the limit of " +
                          std::to_string(kMaxAuxiliaryLength)));
  }
  if (ph.TotalPayloadLength < ph.AuxiliaryLength) {
    return fail(malformed("total payload length " + std::to_string(ph.TotalPayloadLength) +
                          " below the auxiliary length " + std::to_string(ph.AuxiliaryLength)));
  }
  if (ph.TotalPayloadLength - ph.AuxiliaryLength > kMaxPayloadLength) {
    return fail(malformed("payload length " + std::to_string(ph.TotalPayloadLength - ph.AuxiliaryLength) +
                          " over the limit of " + std::to_string(kMaxPayloadLength)));
  }
  return {};
}

Result<void> check_auxiliary_size(const PayloadHeader& ph, const AuxiliaryHeader& ah) {
  if (static_cast<std::uint64_t>(ah.AuxiliarySize) + words::kAuxiliaryHeaderLength != ph.AuxiliaryLength) {
    return fail(malformed("auxiliary size " + std::to_string(ah.AuxiliarySize) + " disagrees with auxiliary length " +
                          std::to_string(ph.AuxiliaryLength)));
  }
  return {};
}

// Where the payload starts in the message's bytes.
std::size_t payload_start(const Message& m) {
  if (!m.has_payload()) return 0;
  return kHeadersSize + (m.has_auxiliary() ? m.PayloadHeader.AuxiliaryLength : 0);
}

List one_bytes(ByteView b) {
  List l;
  l.push_back(Dynamic(Bytes(b.begin(), b.end())));
  return l;
}

// The payload objects; `log_failure` writes the Debug record of a payload that
// is no keyed archive. With `held`: see unarchive() (plain payloads only).
List payload_objects(ByteView payload, MessageType type, bool log_failure, ByteView* held = nullptr) {
  if (type == MessageType::kCompressed) {
    auto plain = decompress_payload(payload);
    if (!plain) return one_bytes(payload);
    auto objects = unarchive(*plain);
    if (!objects) return one_bytes(*plain);
    return std::move(*objects);
  }
  auto objects = unarchive(payload, held);
  if (objects) return std::move(*objects);
  if (log_failure && type != MessageType::kData && log::min_level() <= log::Level::kDebug) {
    log::debug("dtx: payload is not a keyed archive",
               {{"type", message_type_name(type)}, {"err", objects.error().text()}});
  }
  return one_bytes(payload);
}

Result<Bytes> read_exact(Reader& r, std::size_t n) {
  Bytes b(n);
  if (n > 0) TRY(read_full(r, b));
  return b;
}

}  // namespace

std::string message_type_name(MessageType type) {
  switch (type) {
    case MessageType::kAck: return "Ack";
    case MessageType::kData: return "Data";
    case MessageType::kMethodInvocation: return "MethodInvocation";
    case MessageType::kResponse: return "Response";
    case MessageType::kError: return "Error";
    case MessageType::kCompressed: return "Compressed";
  }
  return "type(" + std::to_string(static_cast<std::uint32_t>(type)) + ")";
}

std::string PayloadHeader::text() const {
  return "type=" + message_type_name(MessageType) + " aux=" + std::to_string(AuxiliaryLength) +
         " total=" + std::to_string(TotalPayloadLength) + " flags=" + std::to_string(Flags);
}

std::string AuxiliaryHeader::text() const {
  return "marker=" + std::to_string(Marker) + " size=" + std::to_string(AuxiliarySize);
}

std::string Message::text() const {
  return "id=" + std::to_string(Identifier) + " ci=" + std::to_string(ConversationIndex) +
         (ExpectsReply ? " e" : " ") + " ch=" + std::to_string(ChannelCode) + " " + message_type_name(type()) +
         " len=" + std::to_string(Length) + " aux=" + std::to_string(PayloadHeader.AuxiliaryLength) +
         " payload=" + std::to_string(payload_length());
}

std::string Message::debug_text() const {
  std::string out = "ch=" + std::to_string(ChannelCode) + " id=" + std::to_string(Identifier) +
                    " ci=" + std::to_string(ConversationIndex);
  out += ", " + PayloadHeader.text();
  if (has_payload() && !Payload.empty()) out += ", payload=" + to_json(Payload.front()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (has_auxiliary()) out += ", " + AuxiliaryHeader.text() + ", " + Auxiliary.text();
  return out;
}

bool is_out_of_sync(const Error& e) {
  const DecodeFlags* f = flags_of(e);
  return f != nullptr && f->out_of_sync;
}

bool is_incomplete(const Error& e) {
  const DecodeFlags* f = flags_of(e);
  return f != nullptr && f->incomplete;
}

Result<Bytes> encode_message(std::uint32_t identifier, std::uint32_t conversation_index, std::int64_t channel_code,
                             bool expects_reply, MessageType type, ByteView payload,
                             const PrimitiveDictionary& auxiliary) {
  const Bytes aux = TRY(auxiliary.to_bytes());
  const std::uint64_t aux_length = aux.empty() ? 0 : aux.size() + words::kAuxiliaryHeaderLength;
  const std::uint64_t total = aux_length + payload.size();
  if (total > kMaxAuxiliaryLength + std::uint64_t{kMaxPayloadLength} || aux_length > kMaxAuxiliaryLength ||
      payload.size() > kMaxPayloadLength) {
    return fail("dtx: message too large: auxiliary " + std::to_string(aux.size()) + " bytes, payload " +
                    std::to_string(payload.size()) + " bytes",
                ErrorKind::kUnsupported);
  }
  Bytes out(kHeadersSize + total);
  std::uint8_t* h = out.data();
  store_le(h, words::kMessageMagic, 4);
  store_le(h + 4, words::kMessageHeaderLength, 4);
  store_le(h + 8, 0, 2);
  store_le(h + 10, 1, 2);
  store_le(h + 12, words::kPayloadHeaderLength + total, 4);
  store_le(h + 16, identifier, 4);
  store_le(h + 20, conversation_index, 4);
  store_le(h + 24, static_cast<std::uint64_t>(channel_code), 4);
  store_le(h + 28, expects_reply ? 1 : 0, 4);
  store_le(h + 32, static_cast<std::uint32_t>(type), 4);
  store_le(h + 36, aux_length, 4);
  store_le(h + 40, total, 4);
  std::size_t at = kHeadersSize;
  if (!aux.empty()) {
    store_le(h + 48, words::kAuxiliaryMarker, 4);
    store_le(h + 56, aux.size(), 4);
    at += words::kAuxiliaryHeaderLength;
    std::memcpy(h + at, aux.data(), aux.size());
    at += aux.size();
  }
  if (!payload.empty()) std::memcpy(h + at, payload.data(), payload.size());
  return out;
}

Bytes encode_ack(const Message& m) {
  Bytes out(kHeadersSize, 0);
  std::uint8_t* h = out.data();
  store_le(h, words::kMessageMagic, 4);
  store_le(h + 4, words::kMessageHeaderLength, 4);
  store_le(h + 10, 1, 2);
  store_le(h + 12, words::kPayloadHeaderLength, 4);
  store_le(h + 16, m.Identifier, 4);
  store_le(h + 20, static_cast<std::uint32_t>(m.ConversationIndex + 1), 4);
  store_le(h + 24, static_cast<std::uint64_t>(m.ChannelCode), 4);
  return out;
}

Result<AuxiliaryHeader> read_auxiliary_header(ByteView data) {
  if (data.size() < words::kAuxiliaryHeaderLength) return fail(incomplete_error("auxiliary header", 16, data.size()));
  AuxiliaryHeader a;
  a.Marker = load_le<std::uint32_t>(data.data());
  a.Reserved1 = load_le<std::uint32_t>(data.data() + 4);
  a.AuxiliarySize = load_le<std::uint32_t>(data.data() + 8);
  a.Reserved2 = load_le<std::uint32_t>(data.data() + 12);
  return a;
}

Result<Message> read_message(Reader& reader) {
  Message m = TRY(read_message_header(reader));
  TRY(read_message_rest(reader, m));
  return m;
}

Result<Message> read_message_header(Reader& reader) {
  std::array<std::uint8_t, kHeaderSize> header;
  TRY(read_full(reader, header));
  Message m = TRY(parse_header(header.data()));
  if (m.is_first_fragment()) m.FragmentData.assign(header.begin(), header.end());
  return m;
}

Result<void> read_message_rest(Reader& reader, Message& m) {
  if (m.is_first_fragment()) return {};
  if (m.is_fragment()) {
    m.FragmentData = TRY(read_exact(reader, m.Length));
    return {};
  }
  std::array<std::uint8_t, words::kPayloadHeaderLength> ph;
  TRY(read_full(reader, ph));
  m.PayloadHeader = parse_payload_header(ph.data());
  TRY(check_sections(m.PayloadHeader));
  if (m.has_auxiliary()) {
    std::array<std::uint8_t, words::kAuxiliaryHeaderLength> ah;
    TRY(read_full(reader, ah));
    m.AuxiliaryHeader = TRY(read_auxiliary_header(ah));
    TRY(check_auxiliary_size(m.PayloadHeader, m.AuxiliaryHeader));
    const Bytes entries = TRY(read_exact(reader, m.AuxiliaryHeader.AuxiliarySize));
    m.Auxiliary = PrimitiveDictionary::parse(entries);
  }
  const std::uint32_t p = m.payload_length();
  if (p == 0) return {};
  const Bytes payload = TRY(read_exact(reader, p));
  m.Payload = payload_objects(payload, m.type(), true);
  return {};
}

namespace {

// decode_message; with `owner` (the buffer `b` views, which must end with
// the message) the buffer is moved into RawMessage instead of copied, and
// with `hold_large_data` a large data root is left in it (see
// decode_whole_message).
Result<DecodedMessage> decode_at(ByteView b, ByteBuffer* owner, bool hold_large_data) {
  if (b.size() < 4) return fail(incomplete_error("magic", 4, b.size()));
  if (load_le<std::uint32_t>(b.data()) != words::kMessageMagic) return fail(out_of_sync_error(b.data()));
  if (b.size() < kHeaderSize) return fail(incomplete_error("header", kHeaderSize, b.size()));
  if (load_le<std::uint32_t>(b.data() + 4) != words::kMessageHeaderLength) {
    return fail("dtx: header length " + hex_lower(b.subspan(4, 4)) + ", want 20000000", ErrorKind::kMalformed);
  }
  Message m = TRY(parse_header(b.data()));
  if (m.is_first_fragment()) {
    m.FragmentData.assign(b.begin(), b.begin() + kHeaderSize);
    return DecodedMessage{std::move(m), b.subspan(kHeaderSize)};
  }
  const std::uint64_t end = kHeaderSize + std::uint64_t{m.Length};
  if (m.is_fragment()) {
    if (b.size() < end) return fail(incomplete_error("fragment", end, b.size()));
    m.FragmentData.assign(b.begin() + kHeaderSize, b.begin() + static_cast<std::ptrdiff_t>(end));
    return DecodedMessage{std::move(m), b.subspan(end)};
  }
  if (b.size() < kHeadersSize) return fail(incomplete_error("payload header", kHeadersSize, b.size()));
  m.PayloadHeader = parse_payload_header(b.data() + kHeaderSize);
  TRY(check_sections(m.PayloadHeader));
  if (std::uint64_t{m.Length} != words::kPayloadHeaderLength + std::uint64_t{m.PayloadHeader.TotalPayloadLength}) {
    return fail(malformed("message length " + std::to_string(m.Length) + " disagrees with total payload length " +
                          std::to_string(m.PayloadHeader.TotalPayloadLength)));
  }
  if (m.has_auxiliary()) {
    const std::size_t aux_end = kHeadersSize + m.PayloadHeader.AuxiliaryLength;
    if (b.size() < kHeadersSize + words::kAuxiliaryHeaderLength) {
      return fail(incomplete_error("auxiliary header", kHeadersSize + words::kAuxiliaryHeaderLength, b.size()));
    }
    m.AuxiliaryHeader = TRY(read_auxiliary_header(b.subspan(kHeadersSize)));
    TRY(check_auxiliary_size(m.PayloadHeader, m.AuxiliaryHeader));
    if (b.size() < aux_end) return fail(incomplete_error("auxiliary", aux_end, b.size()));
    const std::size_t entries = kHeadersSize + words::kAuxiliaryHeaderLength;
    m.Auxiliary = PrimitiveDictionary::parse(b.subspan(entries, aux_end - entries));
  }
  if (b.size() < end) return fail(incomplete_error("message", end, b.size()));
  if (owner != nullptr) {
    if (b.size() != end) return fail(malformed(std::to_string(b.size() - end) + " bytes after the message"));
    m.RawMessage = std::move(*owner);
  } else {
    m.RawMessage = ByteBuffer::copy_of(b.first(static_cast<std::size_t>(end)));
  }
  if (!m.has_payload()) return DecodedMessage{std::move(m), b.subspan(end)};
  if (!hold_large_data) {
    m.Payload = decode_payload(m.RawMessage.view(), m);
    return DecodedMessage{std::move(m), b.subspan(end)};
  }
  ByteView held;
  m.Payload = payload_objects(m.RawMessage.view().subspan(payload_start(m)), m.type(), false, &held);
  if (!held.empty()) {
    // A large data root (an image, a file) stays where it arrived: the
    // message's buffer narrowed to it, neither moved nor copied.
    const auto at = static_cast<std::size_t>(held.data() - m.RawMessage.data());
    m.Data = std::move(m.RawMessage);
    m.Data.narrow(at, held.size());
    m.Payload.front() = Dynamic();
  }
  return DecodedMessage{std::move(m), ByteView{}};
}

}  // namespace

Result<DecodedMessage> decode_message(ByteView b) { return decode_at(b, nullptr, false); }

Result<Message> decode_whole_message(ByteBuffer bytes, bool hold_large_data) {
  const ByteView view = bytes.view();
  DecodedMessage decoded = TRY(decode_at(view, &bytes, hold_large_data));
  if (!decoded.rest.empty()) return fail(malformed(std::to_string(decoded.rest.size()) + " bytes after the message"));
  return std::move(decoded.message);
}

List decode_payload(ByteView message_bytes, const Message& m) {
  const std::size_t start = payload_start(m);
  if (start > message_bytes.size()) return {};
  return payload_objects(message_bytes.subspan(start), m.type(), false);
}

Result<Bytes> decompress_payload(ByteView data) {
  auto tag_at = [&](std::size_t at) { return as_chars(data.subspan(at, 3)); };
  std::size_t at = 0;
  if (data.size() >= 8 && tag_at(0) != words::kBlockTagPrefix && tag_at(4) == words::kBlockTagPrefix) at = 4;
  Bytes out;
  auto room = [&](std::uint64_t more) -> Result<void> {
    if (more > kMaxDecompressedLength - out.size()) {
      return fail("dtx: decompressed payload over the limit of " + std::to_string(kMaxDecompressedLength) + " bytes",
                  ErrorKind::kMalformed);
    }
    return {};
  };
  while (data.size() - at >= 4) {
    const std::string_view tag = as_chars(data.subspan(at, 4));
    const std::size_t left = data.size() - at;
    if (tag == words::kBlockEnd) return out;
    if (tag == words::kBlockStored) {
      if (left < 8) return fail("dtx: stored block header truncated at offset " + std::to_string(at), ErrorKind::kMalformed);
      const std::uint64_t size = load_le<std::uint32_t>(data.data() + at + 4);
      if (left - 8 < size) {
        return fail("dtx: stored block of " + std::to_string(size) + " bytes, " + std::to_string(left - 8) + " left",
                    ErrorKind::kMalformed);
      }
      TRY(room(size));
      append(out, data.subspan(at + 8, size));
      at += 8 + size;
    } else if (tag == words::kBlockLz4) {
      if (left < 12) return fail("dtx: lz4 block header truncated at offset " + std::to_string(at), ErrorKind::kMalformed);
      const std::uint64_t decoded = load_le<std::uint32_t>(data.data() + at + 4);
      const std::uint64_t encoded = load_le<std::uint32_t>(data.data() + at + 8);
      if (left - 12 < encoded) {
        return fail("dtx: lz4 block of " + std::to_string(encoded) + " encoded bytes, " + std::to_string(left) +
                        " bytes from its tag",
                    ErrorKind::kMalformed);
      }
      TRY(room(decoded));
      const std::size_t before = out.size();
      out.resize(before + decoded);
      // Matches may reach back up to 64 KiB into the output so far.
      const std::size_t dict = std::min<std::size_t>(before, 64 * 1024);
      const int n = LZ4_decompress_safe_usingDict(
          reinterpret_cast<const char*>(data.data() + at + 12), reinterpret_cast<char*>(out.data() + before),
          static_cast<int>(encoded), static_cast<int>(decoded), reinterpret_cast<const char*>(out.data() + before - dict),
          static_cast<int>(dict));
      if (n < 0) {
        return fail("dtx: lz4 block at offset " + std::to_string(at) + " does not decode (lz4 error " +
                        std::to_string(n) + ")",
                    ErrorKind::kMalformed);
      }
      if (static_cast<std::uint64_t>(n) != decoded) {
        return fail("dtx: lz4 block at offset " + std::to_string(at) + " decoded to " + std::to_string(n) +
                        " bytes, declared " + std::to_string(decoded),
                    ErrorKind::kMalformed);
      }
      at += 12 + encoded;
    } else {
      std::string shown(tag);
      for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
      }
      return fail("dtx: unknown block tag \"" + shown + "\" at offset " + std::to_string(at), ErrorKind::kMalformed);
    }
  }
  return out;
}

}  // namespace tobrin::device::dtx
