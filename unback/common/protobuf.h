// Schema-less field scanners over protocol-buffer messages. They never fail:
// a malformed field (a varint longer than ten bytes or cut short, a length
// past the end) or a group or reserved wire type ends the scan, which then
// reports not found (or the payloads gathered so far). Payloads are views
// into the caller's bytes: nothing is copied.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/bytes.h"

namespace tobrin::unback::common {

enum class ProtoWire : std::uint8_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// One field as the scan meets it: `varint` for wire type 0, `payload` for
// the others (the 8 or 4 fixed bytes, or the length-delimited bytes).
struct ProtoField {
  std::uint64_t number = 0;
  ProtoWire wire = ProtoWire::kVarint;
  std::uint64_t varint = 0;
  ByteView payload;
};

// Visits every field in message order until the visitor answers false or
// the scan meets damage (what was visited before stays visited).
void for_each_proto_field(ByteView message, const std::function<bool(const ProtoField&)>& visit);

// The payload of the first length-delimited field `field` (present even when empty).
std::optional<ByteView> proto_bytes_field(ByteView message, std::uint64_t field);
// The payloads of every length-delimited field `field`, in message order.
std::vector<ByteView> proto_repeated_bytes_field(ByteView message, std::uint64_t field);
// The raw value of the first varint field `field` (no zig-zag).
std::optional<std::uint64_t> proto_varint_field(ByteView message, std::uint64_t field);
// The first 32-bit fixed field `field`, little-endian.
std::optional<std::uint32_t> proto_fixed32_field(ByteView message, std::uint64_t field);

}  // namespace tobrin::unback::common
