// XPC message codec: the wrapper header, the payload header and one root
// dictionary of typed values. Stateless; every call runs on its caller's
// thread and takes no lock.
//
// Bounds: the body length read from the wire is capped at kXpcMaxBodyLength
// (and must be 0 or at least 8); inside a body every length and count is
// checked against the bytes left before anything is allocated, and containers
// nest at most kXpcMaxDepth deep. Violations fail with ErrorKind::kMalformed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/io.h"
#include "base/result.h"

namespace tobrin::device::tunnel {

inline constexpr std::uint32_t kXpcWrapperMagic = 0x29b00b92;
inline constexpr std::uint32_t kXpcPayloadMagic = 0x42133742;
inline constexpr std::uint32_t kXpcPayloadVersion = 5;
inline constexpr std::size_t kXpcWrapperSize = 24;
inline constexpr std::size_t kXpcPayloadHeaderSize = 8;
inline constexpr std::uint64_t kXpcMaxBodyLength = 16u << 20;
inline constexpr int kXpcMaxDepth = 64;

enum class XpcType : std::uint32_t {
  kNull = 0x1000,
  kBool = 0x2000,
  kInt64 = 0x3000,
  kUint64 = 0x4000,
  kDouble = 0x5000,
  kDate = 0x7000,
  kData = 0x8000,
  kString = 0x9000,
  kUuid = 0xa000,
  kArray = 0xe000,
  kDictionary = 0xf000,
  kFileTransfer = 0x1a000,
};

// Error identities; test with e.is(kXpcBadMagic) etc.
inline constexpr ErrorId kXpcBadMagic{"xpc: bad magic"};
inline constexpr ErrorId kXpcBadVersion{"xpc: bad version"};
inline constexpr ErrorId kXpcUnknownType{"xpc: unknown type"};
inline constexpr ErrorId kXpcUnsupportedValue{"xpc: unsupported value"};

struct XpcDate {
  std::int64_t nanos = 0;  // since 1970-01-01 00:00:00 UTC
  bool operator==(const XpcDate&) const = default;
};
struct XpcUuid {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const XpcUuid&) const = default;
};
// Produced by the reader only; the writer refuses it.
struct XpcFileTransfer {
  std::uint64_t transfer_id = 0;
  std::uint64_t size = 0;  // key "s" of the nested dictionary when it is a uint64
  bool operator==(const XpcFileTransfer&) const = default;
};

struct XpcValue;
using XpcArray = std::vector<XpcValue>;
using XpcDictionary = std::map<std::string, XpcValue>;

struct XpcValue {
  using Variant = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, XpcDate,
                               Bytes, std::string, XpcUuid, XpcArray, XpcDictionary,
                               XpcFileTransfer>;
  Variant v;

  XpcValue() = default;
  XpcValue(bool b) : v(b) {}
  // Narrower integers and floats widen as they go on the wire.
  XpcValue(std::int32_t i) : v(std::int64_t{i}) {}
  XpcValue(std::int64_t i) : v(i) {}
  XpcValue(std::uint32_t u) : v(std::uint64_t{u}) {}
  XpcValue(std::uint64_t u) : v(u) {}
  XpcValue(float f) : v(double{f}) {}
  XpcValue(double d) : v(d) {}
  XpcValue(XpcDate d) : v(d) {}
  XpcValue(Bytes b) : v(std::move(b)) {}
  XpcValue(std::string s) : v(std::move(s)) {}
  XpcValue(const char* s) : v(std::string(s)) {}
  XpcValue(XpcUuid u) : v(u) {}
  XpcValue(XpcArray a) : v(std::move(a)) {}
  XpcValue(XpcDictionary d) : v(std::move(d)) {}
  XpcValue(XpcFileTransfer f) : v(f) {}
  // Any list of encodable values is written as an array.
  template <class T>
    requires(!std::is_same_v<T, XpcValue> && !std::is_same_v<T, std::uint8_t>)
  XpcValue(const std::vector<T>& list) : v(XpcArray(list.begin(), list.end())) {}

  bool operator==(const XpcValue&) const = default;

  template <class T>
  const T* get() const { return std::get_if<T>(&v); }
  bool is_null() const { return std::holds_alternative<std::monostate>(v); }
};

// Name of the value's kind, for error texts ("dictionary", "int64", ...).
std::string xpc_type_name(const XpcValue& value);

struct XpcMessage {
  std::uint32_t flags = 0;
  std::uint64_t message_id = 0;
  std::optional<XpcDictionary> body;  // absent: body length 0 on the wire
};

// Encodes one object (tag and payload), appended to `out`.
Result<void> encode_xpc_object(Bytes& out, const XpcValue& value);
// Decodes one object from `data`; `used` receives the bytes consumed.
Result<XpcValue> decode_xpc_object(ByteView data, std::size_t* used = nullptr);

// The whole message as bytes; fails (nothing produced) on an unsupported value.
Result<Bytes> encode_xpc_message(std::uint32_t flags, std::uint64_t message_id,
                                 const std::optional<XpcDictionary>& body);
// Writes one message: a body-less message in one write, otherwise the 32-byte
// header and then the body. Nothing is written when the body cannot be encoded.
Result<void> write_xpc_message(Writer& sink, std::uint32_t flags, std::uint64_t message_id,
                               const std::optional<XpcDictionary>& body);
// Reads exactly one message and nothing beyond it.
Result<XpcMessage> read_xpc_message(Reader& source);

}  // namespace tobrin::device::tunnel
