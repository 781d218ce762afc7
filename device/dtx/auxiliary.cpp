/*
 * Builds, parses and writes the argument entries of a message. The add methods append to entries_,
 * which to_bytes() turns into wire form; an argument that cannot be archived leaves no entry but
 * an error, which to_bytes() returns before writing anything. parse() fills entries_ and, in step
 * with it, values_ and value_types_, which text() reads by a common index. Reading accepts more
 * types than writing, so a parsed dictionary cannot always be written back.
 */
#include "device/dtx/auxiliary.h"

#include "device/dtx/archive_encoder.h"
#include "device/dtx/dtx_words.h"
#include "device/dtx/value_text.h"

namespace tobrin::device::dtx {
namespace {

struct TypedValue {
  std::uint32_t type;
  Dynamic value;
  std::size_t size;  // bytes consumed, type word included
};

// One typed value at the front of `b`, or nullopt when it is truncated or of
// an unknown type.
std::optional<TypedValue> read_typed_value(ByteView b) {
  if (b.size() < 4) return std::nullopt;
  const auto type = load_le<std::uint32_t>(b.data());
  switch (type) {
    case words::kAuxText:
    case words::kAuxBytes: {
      if (b.size() < 8) return std::nullopt;
      // The length counts the body only, without the eight bytes before it. With 10 bytes in b, a
      // length of 2 fits and 3 is truncated; the size check above keeps the subtraction from
      // wrapping.
      const std::uint64_t n = load_le<std::uint32_t>(b.data() + 4);
      if (n > b.size() - 8) return std::nullopt;  // also a length near 2^32
      ByteView body = b.subspan(8, n);
      if (type == words::kAuxText) return TypedValue{type, Dynamic(std::string(as_chars(body))), 8 + n};
      return TypedValue{type, Dynamic(Bytes(body.begin(), body.end())), 8 + n};
    }
    case words::kAuxUint32:
      if (b.size() < 8) return std::nullopt;
      return TypedValue{type, Dynamic(load_le<std::uint32_t>(b.data() + 4)), 8};
    case words::kAuxUint64:
      if (b.size() < 12) return std::nullopt;
      return TypedValue{type, Dynamic(load_le<std::uint64_t>(b.data() + 4)), 12};
    // Nothing follows the type word, so four bytes are consumed and the value stays absent.
    case words::kAuxEmptyKey: return TypedValue{type, Dynamic(), 4};
    default: return std::nullopt;
  }
}

// The type word decides how the value is read, so value must hold the matching alternative. The
// add methods and read_typed_value() always pair the two that way.
Result<void> write_value(Bytes& out, std::uint32_t type, const Dynamic& value) {
  switch (type) {
    case words::kAuxBytes: {
      const Bytes& b = value.as<Bytes>();
      append_le<std::uint32_t>(out, type);
      append_le<std::uint32_t>(out, static_cast<std::uint32_t>(b.size()));
      append(out, b);
      return {};
    }
    case words::kAuxUint32:
      append_le<std::uint32_t>(out, type);
      append_le<std::uint32_t>(out, value.as<std::uint32_t>());
      return {};
    case words::kAuxEmptyKey:
      append_le<std::uint32_t>(out, type);
      return {};
    default:
      return fail("dtx: auxiliary value type " + std::to_string(type) + " cannot be written", ErrorKind::kUnsupported);
  }
}

}  // namespace

void PrimitiveDictionary::add_int32(std::int64_t v) {
  // Going through the unsigned 64-bit type keeps the low 32 bits of a negative number: -1 is sent
  // as 4294967295.
  entries_.push_back({words::kAuxEmptyKey, Dynamic(), words::kAuxUint32,
                      Dynamic(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)))});
}

void PrimitiveDictionary::add_bytes(Bytes b) {
  entries_.push_back({words::kAuxEmptyKey, Dynamic(), words::kAuxBytes, Dynamic(std::move(b))});
}

void PrimitiveDictionary::add_archived_object(const Dynamic& v) {
  auto bytes = archive(v);
  if (!bytes) {
    // Only the first refusal is kept. A refused argument adds no entry, so the number is one past
    // those accepted so far: after two good arguments the message names argument 3.
    if (!error_) error_ = Error::wrap("dtx: argument " + std::to_string(entries_.size() + 1), std::move(bytes).error());
    return;
  }
  add_bytes(std::move(*bytes));
}

PrimitiveDictionary PrimitiveDictionary::parse(ByteView bytes) {
  PrimitiveDictionary d;
  while (bytes.size() >= 4) {
    auto key = read_typed_value(bytes);
    if (!key) break;
    bytes = bytes.subspan(key->size);
    // A key with no room for a value's type word is dropped, so each stored entry is a full pair.
    if (bytes.size() < 4) break;
    auto value = read_typed_value(bytes);
    if (!value) break;
    bytes = bytes.subspan(value->size);
    // The value is copied here and moved on the next line; the order matters, as the entry would
    // otherwise receive a moved-from value.
    d.entries_.push_back({key->type, std::move(key->value), value->type, value->value});
    d.values_.push_back(std::move(value->value));
    d.value_types_.push_back(value->type);
  }
  return d;
}

Result<Bytes> PrimitiveDictionary::to_bytes() const {
  if (error_) return fail(*error_);
  Bytes out;
  std::size_t size = 0;
  // Twelve bytes cover the key's type word, the value's type word and a length or a 32-bit number;
  // five bytes of data make 17. An empty value needs only 8, so the sum may be slightly high,
  // which is harmless for a reservation.
  for (const auto& e : entries_) size += 12 + (e.value.is<Bytes>() ? e.value.as<Bytes>().size() : 0);
  out.reserve(size);
  for (const auto& e : entries_) {
    if (e.keyType != words::kAuxEmptyKey) {
      return fail("dtx: auxiliary key of type " + std::to_string(e.keyType) + " is not the empty key",
                  ErrorKind::kUnsupported);
    }
    append_le<std::uint32_t>(out, words::kAuxEmptyKey);
    TRY(write_value(out, e.valueType, e.value));
  }
  return out;
}

std::string PrimitiveDictionary::text() const {
  std::string out = "[";
  for (std::size_t i = 0; i < values_.size(); ++i) {
    const Dynamic& v = values_[i];
    switch (value_types_[i]) {
      case words::kAuxBytes: out += "{bytes " + std::to_string(v.as<Bytes>().size()) + "}"; break;
      case words::kAuxUint32: out += "{u32 " + std::to_string(v.as<std::uint32_t>()) + "}"; break;
      default: out += "{type " + std::to_string(value_types_[i]) + ": " + general_text(v) + "}"; break;
    }
  }
  out += "]";
  return out;
}

}  // namespace tobrin::device::dtx
