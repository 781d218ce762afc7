#include "device/tunnel/xpc.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace tobrin::device::tunnel {
namespace {

Error malformed(std::string text) { return Error("xpc: " + std::move(text), ErrorKind::kMalformed); }

std::size_t pad4(std::size_t n) { return (4 - n % 4) % 4; }

void put_u32(Bytes& out, std::uint32_t v) { append_le(out, v); }
void put_u64(Bytes& out, std::uint64_t v) { append_le(out, v); }
void put_zeros(Bytes& out, std::size_t n) { out.insert(out.end(), n, 0); }

void patch_u32(Bytes& out, std::size_t at, std::uint32_t v) { store_le(out.data() + at, v, 4); }

// Text or key: bytes, then zeros up to the next multiple of 4 above the size.
void put_terminated(Bytes& out, std::string_view s) {
  append(out, s);
  put_zeros(out, 4 - s.size() % 4);
}

Result<void> encode_object(Bytes& out, const XpcValue& value);

Result<void> encode_array(Bytes& out, const XpcArray& list) {
  put_u32(out, static_cast<std::uint32_t>(XpcType::kArray));
  const std::size_t length_at = out.size();
  put_u32(out, 0);
  put_u32(out, static_cast<std::uint32_t>(list.size()));
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto r = encode_object(out, list[i]);
    if (!r) return fail_wrap(fmt::format("xpc: array element {}", i), std::move(r).error());
  }
  patch_u32(out, length_at, static_cast<std::uint32_t>(out.size() - start));
  return {};
}

Result<void> encode_dictionary(Bytes& out, const XpcDictionary& dict) {
  put_u32(out, static_cast<std::uint32_t>(XpcType::kDictionary));
  const std::size_t length_at = out.size();
  put_u32(out, 0);
  const std::size_t start = out.size();
  put_u32(out, static_cast<std::uint32_t>(dict.size()));
  for (const auto& [key, value] : dict) {
    put_terminated(out, key);
    auto r = encode_object(out, value);
    if (!r) return fail_wrap(fmt::format("xpc: key \"{}\"", key), std::move(r).error());
  }
  patch_u32(out, length_at, static_cast<std::uint32_t>(out.size() - start));
  return {};
}

Result<void> encode_object(Bytes& out, const XpcValue& value) {
  auto tag = [&](XpcType t) { put_u32(out, static_cast<std::uint32_t>(t)); };
  return std::visit(
      [&]<class T>(const T& x) -> Result<void> {
        if constexpr (std::is_same_v<T, std::monostate>) {
          tag(XpcType::kNull);
        } else if constexpr (std::is_same_v<T, bool>) {
          tag(XpcType::kBool);
          put_u32(out, x ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          tag(XpcType::kInt64);
          put_u64(out, static_cast<std::uint64_t>(x));
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          tag(XpcType::kUint64);
          put_u64(out, x);
        } else if constexpr (std::is_same_v<T, double>) {
          tag(XpcType::kDouble);
          put_u64(out, std::bit_cast<std::uint64_t>(x));
        } else if constexpr (std::is_same_v<T, XpcDate>) {
          tag(XpcType::kDate);
          put_u64(out, static_cast<std::uint64_t>(x.nanos));
        } else if constexpr (std::is_same_v<T, Bytes>) {
          tag(XpcType::kData);
          put_u32(out, static_cast<std::uint32_t>(x.size()));
          append(out, ByteView(x));
          put_zeros(out, pad4(x.size()));
        } else if constexpr (std::is_same_v<T, std::string>) {
          tag(XpcType::kString);
          put_u32(out, static_cast<std::uint32_t>(x.size() + 1));
          put_terminated(out, x);
        } else if constexpr (std::is_same_v<T, XpcUuid>) {
          tag(XpcType::kUuid);
          append(out, ByteView(x.bytes));
        } else if constexpr (std::is_same_v<T, XpcArray>) {
          return encode_array(out, x);
        } else if constexpr (std::is_same_v<T, XpcDictionary>) {
          return encode_dictionary(out, x);
        } else {
          return fail(Error(std::string(kXpcUnsupportedValue.name) + ": " + xpc_type_name(value),
                            ErrorKind::kUnsupported)
                          .with_id(kXpcUnsupportedValue));
        }
        return {};
      },
      value.v);
}

// Reads objects out of one in-memory body. Every length and count is held
// against what is left before anything is reserved.
class Decoder {
 public:
  explicit Decoder(ByteView data) : data_(data) {}

  std::size_t used() const { return pos_; }

  Result<XpcValue> object(int depth) {
    const std::uint32_t tag = TRY(u32("type tag"));
    switch (static_cast<XpcType>(tag)) {
      case XpcType::kNull:
        return XpcValue();
      case XpcType::kBool: {
        const ByteView b = TRY(take(1, "bool"));
        skip(3);
        return XpcValue(b[0] != 0);
      }
      case XpcType::kInt64:
        return XpcValue(static_cast<std::int64_t>(TRY(u64("int64"))));
      case XpcType::kUint64:
        return XpcValue(TRY(u64("uint64")));
      case XpcType::kDouble:
        return XpcValue(std::bit_cast<double>(TRY(u64("double"))));
      case XpcType::kDate:
        return XpcValue(XpcDate{static_cast<std::int64_t>(TRY(u64("date")))});
      case XpcType::kData: {
        const ByteView b = TRY(sized("data"));
        return XpcValue(Bytes(b.begin(), b.end()));
      }
      case XpcType::kString: {
        std::string_view s = as_chars(TRY(sized("string")));
        while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
        while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
        return XpcValue(std::string(s));
      }
      case XpcType::kUuid: {
        XpcUuid u;
        const ByteView b = TRY(take(16, "uuid"));
        std::memcpy(u.bytes.data(), b.data(), 16);
        return XpcValue(u);
      }
      case XpcType::kArray:
        return array(depth + 1);
      case XpcType::kDictionary:
        return XpcValue(TRY(dictionary(depth + 1)));
      case XpcType::kFileTransfer:
        return file_transfer(depth + 1);
    }
    return fail(Error(fmt::format("{} 0x{:x}", kXpcUnknownType.name, tag), ErrorKind::kMalformed)
                    .with_id(kXpcUnknownType));
  }

  // Entered after the tag.
  Result<XpcDictionary> dictionary(int depth) {
    TRY(enter(depth));
    TRY(u32("dictionary length"));
    const std::uint32_t count = TRY(u32("dictionary count"));
    // A key and a tag take at least 8 bytes.
    if (count > left() / 8) return fail(malformed(fmt::format("dictionary count {} past end", count)));
    XpcDictionary dict;
    for (std::uint32_t i = 0; i < count; ++i) {
      auto key = read_key();
      if (!key) return fail_wrap(fmt::format("xpc: dictionary entry {}", i), std::move(key).error());
      auto value = object(depth);
      if (!value) return fail_wrap(fmt::format("xpc: key \"{}\"", *key), std::move(value).error());
      dict[std::move(*key)] = std::move(*value);
    }
    return dict;
  }

 private:
  Result<XpcValue> array(int depth) {
    TRY(enter(depth));
    TRY(u32("array length"));
    const std::uint32_t count = TRY(u32("array count"));
    if (count > left() / 4) return fail(malformed(fmt::format("array count {} past end", count)));
    XpcArray list;
    list.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      auto value = object(depth);
      if (!value) return fail_wrap(fmt::format("xpc: array element {}", i), std::move(value).error());
      list.push_back(std::move(*value));
    }
    return XpcValue(std::move(list));
  }

  Result<XpcValue> file_transfer(int depth) {
    TRY(enter(depth));
    XpcFileTransfer ft;
    ft.transfer_id = TRY(u64("file transfer id"));
    XpcValue inner = TRY(object(depth));
    const auto* dict = inner.get<XpcDictionary>();
    if (dict == nullptr) {
      return fail(malformed("file transfer holds " + xpc_type_name(inner) + ", not a dictionary"));
    }
    if (auto it = dict->find("s"); it != dict->end()) {
      if (const auto* s = it->second.get<std::uint64_t>()) ft.size = *s;
    }
    return XpcValue(ft);
  }

  Result<void> enter(int depth) {
    if (depth > kXpcMaxDepth) {
      return fail(malformed(fmt::format("nesting deeper than {} levels", kXpcMaxDepth)));
    }
    return {};
  }

  std::size_t left() const { return data_.size() - pos_; }

  Result<ByteView> take(std::size_t n, const char* what) {
    if (n > left()) {
      return fail(Error(fmt::format("xpc: {} at offset {} needs {} bytes, {} left", what, pos_, n,
                                    left()),
                        ErrorKind::kUnexpectedEnd));
    }
    ByteView b = data_.subspan(pos_, n);
    pos_ += n;
    return b;
  }
  // Fill bytes: a body that ends inside them is not an error.
  void skip(std::size_t n) { pos_ += std::min(n, left()); }

  Result<std::uint32_t> u32(const char* what) {
    return static_cast<std::uint32_t>(load_le(TRY(take(4, what)).data(), 4));
  }
  Result<std::uint64_t> u64(const char* what) { return load_le(TRY(take(8, what)).data(), 8); }

  Result<ByteView> sized(const char* what) {
    const std::uint32_t n = TRY(u32(what));
    const ByteView b = TRY(take(n, what));
    skip(pad4(n));
    return b;
  }

  Result<std::string> read_key() {
    const auto rest = data_.subspan(pos_);
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
    if (nul == nullptr) {
      pos_ = data_.size();
      return fail(Error(fmt::format("xpc: key at offset {} has no terminator", pos_),
                        ErrorKind::kUnexpectedEnd));
    }
    const std::size_t n = static_cast<std::size_t>(nul - rest.data());
    std::string key(as_chars(rest.first(n)));
    pos_ += n + 1;
    skip(pad4(n + 1));
    return key;
  }

  ByteView data_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string xpc_type_name(const XpcValue& value) {
  static constexpr const char* kNames[] = {"null", "bool",   "int64", "uint64", "double",
                                           "date", "data",   "string", "uuid",  "array",
                                           "dictionary", "file transfer"};
  static_assert(std::size(kNames) == std::variant_size_v<XpcValue::Variant>);
  return kNames[value.v.index()];
}

Result<void> encode_xpc_object(Bytes& out, const XpcValue& value) {
  Bytes scratch;
  TRY(encode_object(scratch, value));
  append(out, ByteView(scratch));
  return {};
}

Result<XpcValue> decode_xpc_object(ByteView data, std::size_t* used) {
  Decoder d(data);
  XpcValue v = TRY(d.object(0));
  if (used != nullptr) *used = d.used();
  return v;
}

Result<Bytes> encode_xpc_message(std::uint32_t flags, std::uint64_t message_id,
                                 const std::optional<XpcDictionary>& body) {
  Bytes out;
  put_u32(out, kXpcWrapperMagic);
  put_u32(out, flags);
  put_u64(out, 0);
  put_u64(out, message_id);
  if (!body) return out;
  put_u32(out, kXpcPayloadMagic);
  put_u32(out, kXpcPayloadVersion);
  TRY(encode_dictionary(out, *body));
  store_le(out.data() + 8, out.size() - kXpcWrapperSize, 8);
  return out;
}

Result<void> write_xpc_message(Writer& sink, std::uint32_t flags, std::uint64_t message_id,
                               const std::optional<XpcDictionary>& body) {
  const Bytes msg = TRY(encode_xpc_message(flags, message_id, body));
  if (!body) return sink.write(msg);
  const std::size_t head = kXpcWrapperSize + kXpcPayloadHeaderSize;
  TRY(sink.write(ByteView(msg).first(head)));
  return sink.write(ByteView(msg).subspan(head));
}

Result<XpcMessage> read_xpc_message(Reader& source) {
  std::uint8_t wrapper[kXpcWrapperSize];
  TRY_WRAP(read_full(source, wrapper), "xpc: read message header");
  const auto magic = static_cast<std::uint32_t>(load_le(wrapper, 4));
  if (magic != kXpcWrapperMagic) {
    return fail(Error(fmt::format("{} 0x{:08x}", kXpcBadMagic.name, magic), ErrorKind::kMalformed)
                    .with_id(kXpcBadMagic));
  }
  XpcMessage msg;
  msg.flags = static_cast<std::uint32_t>(load_le(wrapper + 4, 4));
  const std::uint64_t body_length = load_le(wrapper + 8, 8);
  msg.message_id = load_le(wrapper + 16, 8);
  if (body_length == 0) return msg;
  if (body_length < kXpcPayloadHeaderSize) {
    return fail(malformed(fmt::format("body length {} too small for the payload header", body_length)));
  }
  if (body_length > kXpcMaxBodyLength) {
    return fail(malformed(fmt::format("body length {} over the limit of {}", body_length,
                                      kXpcMaxBodyLength)));
  }
  std::uint8_t payload_header[kXpcPayloadHeaderSize];
  TRY_WRAP(read_full(source, payload_header), "xpc: read payload header");
  const auto payload_magic = static_cast<std::uint32_t>(load_le(payload_header, 4));
  if (payload_magic != kXpcPayloadMagic) {
    return fail(Error(fmt::format("{} 0x{:08x} in payload header", kXpcBadMagic.name, payload_magic),
                      ErrorKind::kMalformed)
                    .with_id(kXpcBadMagic));
  }
  const auto version = static_cast<std::uint32_t>(load_le(payload_header + 4, 4));
  if (version != kXpcPayloadVersion) {
    return fail(Error(fmt::format("{} {}", kXpcBadVersion.name, version), ErrorKind::kMalformed)
                    .with_id(kXpcBadVersion));
  }
  // Read in bounded steps so a body that never comes costs no more memory
  // than what actually arrived.
  const std::size_t size = static_cast<std::size_t>(body_length - kXpcPayloadHeaderSize);
  Bytes body;
  constexpr std::size_t kStep = 256 * 1024;
  while (body.size() < size) {
    const std::size_t at = body.size();
    body.resize(at + std::min(kStep, size - at));
    TRY_WRAP(read_full(source, std::span(body).subspan(at)), "xpc: read message body");
  }
  XpcValue root = TRY(decode_xpc_object(body));
  auto* dict = std::get_if<XpcDictionary>(&root.v);
  if (dict == nullptr) return fail(malformed("root object is " + xpc_type_name(root) + ", not a dictionary"));
  msg.body = std::move(*dict);
  return msg;
}

}  // namespace tobrin::device::tunnel
