// Schema-less field scanners over protocol-buffer messages. They never fail:
// a malformed field (a varint longer than ten bytes or cut short, a length
// past the end) or a group or reserved wire type ends the scan, which then
// reports not found (or the payloads gathered so far). Payloads are views
// into the caller's bytes: nothing is copied.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"

namespace tobrin::unback::common {

// The payload of the first length-delimited field `field` (present even when empty).
std::optional<ByteView> proto_bytes_field(ByteView message, std::uint64_t field);
// The payloads of every length-delimited field `field`, in message order.
std::vector<ByteView> proto_repeated_bytes_field(ByteView message, std::uint64_t field);
// The raw value of the first varint field `field` (no zig-zag).
std::optional<std::uint64_t> proto_varint_field(ByteView message, std::uint64_t field);
// The first 32-bit fixed field `field`, little-endian.
std::optional<std::uint32_t> proto_fixed32_field(ByteView message, std::uint64_t field);

}  // namespace tobrin::unback::common
