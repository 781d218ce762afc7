// The AFC packet layer: a 40-byte little-endian header (magic, entire length,
// this length, packet number, operation), header data, then a payload.
//
// Readers never allocate more than the caller's limits allow: a header that
// announces more is a malformed packet (ErrorKind::kMalformed) and nothing of
// its body is read. All functions block on the given stream and return its
// errors wrapped in an "afc: ..." context text.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/io.h"
#include "base/result.h"
#include "device/services/afc_words.h"

namespace tobrin::device::services::afc {

struct Packet {
  std::uint64_t operation = 0;
  std::uint64_t number = 0;
  Bytes header_data;
  Bytes payload;           // empty when the payload went into a caller's buffer
  std::size_t payload_size = 0;
};

// The detail of an error made from a non-zero status reply. Callers find it
// anywhere in a chain with Error::find<StatusError>().
struct StatusError {
  std::uint64_t code = 0;
};

// The condition a status code names, or empty for codes without a text
// (0, 24 to 29, 34 and above).
std::string_view status_text(std::uint64_t code);
// "afc: <text>", or "afc: status <code>" for codes without a text.
Error status_error(std::uint64_t code);
// The status code inside `e`, if it carries one.
const StatusError* find_status(const Error& e);
bool has_status(const Error& e, std::uint64_t code);

struct Limits {
  std::size_t max_header_data = kMaxHeaderData;
  std::size_t max_payload = kMaxPayload;
};

std::array<std::uint8_t, kHeaderSize> encode_header(std::uint64_t operation, std::uint64_t number,
                                                    std::size_t header_data_len,
                                                    std::size_t payload_len);

// Writes header and header data in one write and the payload (not copied)
// in a second.
Result<void> write_packet(Writer& w, std::uint64_t number, std::uint64_t operation,
                          ByteView header_data, ByteView payload);

// Reads one packet of any operation, checking magic and length order and
// the limits. End of stream before the first byte keeps kEndOfStream in the
// chain.
// With `into` non-empty the payload is read straight into it (a payload
// longer than `into` is malformed and is not read).
Result<Packet> read_packet(Reader& r, const Limits& limits = {}, std::span<std::uint8_t> into = {});

// Reads one reply. A status reply needs 8 bytes of header data; a non-zero
// status becomes status_error(code). Other operations are returned as read.
Result<Packet> read_reply(Reader& r, const Limits& limits = {}, std::span<std::uint8_t> into = {});

// Status codes and handles travel as u64 little-endian.
Bytes encode_u64s(std::initializer_list<std::uint64_t> values);
// The first u64 of `data`, if it holds 8 bytes.
std::optional<std::uint64_t> first_u64(ByteView data);

// Zero-terminated names; a trailing fragment without its zero byte is
// dropped, and so are "", "." and "..".
std::vector<std::string> split_names(ByteView payload);
// Alternating zero-terminated keys and values; stops at an empty key, at a
// key without a complete value, or at a fragment.
std::vector<std::pair<std::string, std::string>> split_key_values(ByteView payload);
// The inverse of split_key_values / split_names, for the simulated service.
Bytes join_nul_strings(const std::vector<std::string>& items);

}  // namespace tobrin::device::services::afc
