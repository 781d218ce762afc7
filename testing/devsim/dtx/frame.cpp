/*
 * Builds the byte streams a device puts on the wire, from single values up to fragments. Values
 * become keyed archives or typed auxiliary entries; frame_head then lays a 32-byte message header,
 * a 16-byte payload header and the auxiliary section in front of the payload. frame joins that
 * head to its payload, while Fragmenter cuts the same bytes into pieces and patches header fields
 * at fixed offsets, so those offsets and the layout in frame_head must change together. compress
 * works on plain bytes and shares no state with the rest.
 */
#include "testing/devsim/dtx/frame.h"

#include <lz4.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "device/dtx/archive_encoder.h"
#include "device/dtx/dtx_words.h"

namespace tobrin::devsim::dtx {

namespace ddtx = device::dtx;

// The number in these pairs picks the branch of aux_entries that reads the value back with as<>,
// so number and held type must agree.
AuxValue aux_text(std::string s) { return {1, ddtx::Dynamic(std::move(s))}; }
AuxValue aux_bytes(Bytes b) { return {2, ddtx::Dynamic(std::move(b))}; }
AuxValue aux_u32(std::uint32_t v) { return {3, ddtx::Dynamic(v)}; }
AuxValue aux_u64(std::uint64_t v) { return {6, ddtx::Dynamic(v)}; }
AuxValue aux_archived(const ddtx::Dynamic& v) { return aux_bytes(MUST(device_archive(v))); }

namespace {

// What the host's archiver refuses but a device writes: error and date
// objects, also inside lists and dictionaries.
bool needs_device_encoder(const ddtx::Dynamic& v) {
  if (v.is<ddtx::NSError>() || v.is<ddtx::NSDate>()) return true;
  // An empty list or dictionary holds nothing to refuse, so it stays with the host's archiver.
  if (const auto* l = v.get_if<ddtx::List>()) return std::any_of(l->begin(), l->end(), needs_device_encoder);
  if (const auto* d = v.get_if<ddtx::Dict>()) {
    return std::any_of(d->values().begin(), d->values().end(), needs_device_encoder);
  }
  return false;
}

Result<ddtx::PlistUID> device_value(const ddtx::Dynamic& v, ddtx::ObjectTable& table);

// The dictionary's UID is obtained before its contents are encoded, and its slot is filled by
// table.set once the children's UIDs are known. A failing value returns through TRY before that,
// so the table must be dropped after an error.
Result<ddtx::PlistUID> device_dict(const ddtx::Dict& d, ddtx::ObjectTable& table) {
  static constexpr std::array<std::string_view, 2> kChain = {"NSDictionary", "NSObject"};
  const ddtx::PlistUID n = ddtx::begin_object(table, kChain);
  plist::Array keys, values;
  // Keys and values land in two parallel arrays: the i-th key belongs to the i-th object, so
  // neither loop may skip an entry.
  for (const std::string& k : d.keys()) keys.items.push_back(plist::Value(table.append(plist::make_string(k))));
  for (const ddtx::Dynamic& value : d.values()) values.items.push_back(plist::Value(TRY(device_value(value, table))));
  plist::Dictionary object = ddtx::object_start(n);
  object.add("NS.keys", plist::Value(std::move(keys)));
  object.add("NS.objects", plist::Value(std::move(values)));
  table.set(n, plist::Value(std::move(object)));
  return n;
}

Result<ddtx::PlistUID> device_list(const ddtx::List& items, ddtx::ObjectTable& table) {
  static constexpr std::array<std::string_view, 2> kChain = {"NSArray", "NSObject"};
  const ddtx::PlistUID n = ddtx::begin_object(table, kChain);
  plist::Array uids;
  for (const ddtx::Dynamic& item : items) uids.items.push_back(plist::Value(TRY(device_value(item, table))));
  plist::Dictionary object = ddtx::object_start(n);
  object.add("NS.objects", plist::Value(std::move(uids)));
  table.set(n, plist::Value(std::move(object)));
  return n;
}

Result<ddtx::PlistUID> device_error(const ddtx::NSError& error, ddtx::ObjectTable& table) {
  static constexpr std::array<std::string_view, 2> kChain = {"NSError", "NSObject"};
  const ddtx::PlistUID n = ddtx::begin_object(table, kChain);
  plist::Dictionary object = ddtx::object_start(n);
  object.add("NSCode", plist::make_uint(error.ErrorCode));
  object.add("NSDomain", plist::Value(table.append(plist::make_string(error.Domain))));
  // UserInfo goes straight to device_dict, even when nothing in it needs this encoder; its values
  // still pass through device_value and may hold further errors.
  object.add("NSUserInfo", plist::Value(TRY(device_dict(error.UserInfo, table))));
  table.set(n, plist::Value(std::move(object)));
  return n;
}

Result<ddtx::PlistUID> device_date(const ddtx::NSDate& date, ddtx::ObjectTable& table) {
  static constexpr std::array<std::string_view, 2> kChain = {"NSDate", "NSObject"};
  const ddtx::PlistUID n = ddtx::begin_object(table, kChain);
  plist::Dictionary object = ddtx::object_start(n);
  // Counted from the reference date, not the Unix epoch, in fractional seconds: a date 1500 ms
  // after the reference becomes 1.5, an earlier one is negative.
  const auto since_2001 = date.Timestamp.time_since_epoch() - std::chrono::milliseconds(device::dtx::words::kReferenceDateUnixMillis);
  object.add("NS.time", plist::make_real(std::chrono::duration<double>(since_2001).count()));
  table.set(n, plist::Value(std::move(object)));
  return n;
}

// Plain subtrees go to the host's encoder with the same table, so UIDs from both encoders refer to
// one object list. For a list of a string and a date, the list and the date are written here, the
// string by encode_archive_value.
Result<ddtx::PlistUID> device_value(const ddtx::Dynamic& v, ddtx::ObjectTable& table) {
  if (!needs_device_encoder(v)) return ddtx::encode_archive_value(v, table);
  if (const auto* e = v.get_if<ddtx::NSError>()) return device_error(*e, table);
  if (const auto* d = v.get_if<ddtx::NSDate>()) return device_date(*d, table);
  if (const auto* l = v.get_if<ddtx::List>()) return device_list(*l, table);
  // needs_device_encoder accepts only four kinds, and three are ruled out above, so this is a
  // dictionary.
  return device_dict(v.as<ddtx::Dict>(), table);
}

}  // namespace

Result<Bytes> device_archive(const ddtx::Dynamic& v) {
  if (!needs_device_encoder(v)) return ddtx::archive(v);
  ddtx::ObjectTable table;
  const ddtx::PlistUID root = TRY(device_value(v, table));
  plist::Dictionary top;
  top.add("root", plist::Value(root));
  plist::Dictionary archive;
  archive.add("$archiver", plist::make_string("NSKeyedArchiver"));
  archive.add("$version", plist::make_uint(100000));
  archive.add("$top", plist::Value(std::move(top)));
  archive.add("$objects", plist::Value(table.release()));
  return ddtx::encode_binary_plist(plist::Value(std::move(archive)));
}

// Entries follow one another without a count; a reader finds the next one from the type and, for
// text and bytes, the length. The 32-bit value 7 takes 12 bytes (10, 3, 7), the text "ab" takes 14
// (10, 1, 2, then two characters).
Bytes aux_entries(const std::vector<AuxValue>& values) {
  Bytes out;
  for (const AuxValue& a : values) {
    append_le<std::uint32_t>(out, 10);
    append_le<std::uint32_t>(out, a.type);
    switch (a.type) {
      case 1: {
        const auto& s = a.value.as<std::string>();
        append_le<std::uint32_t>(out, static_cast<std::uint32_t>(s.size()));
        append(out, std::string_view(s));
        break;
      }
      case 2: {
        const auto& b = a.value.as<Bytes>();
        append_le<std::uint32_t>(out, static_cast<std::uint32_t>(b.size()));
        append(out, b);
        break;
      }
      case 3: append_le<std::uint32_t>(out, a.value.as<std::uint32_t>()); break;
      case 6: append_le<std::uint64_t>(out, a.value.as<std::uint64_t>()); break;
      default: break;
    }
  }
  return out;
}

namespace {

// The message's header and body up to its payload, its lengths counting
// `payload_size` payload bytes.
Bytes frame_head(const Frame& f, std::size_t payload_size) {
  // Without entries the section's own 16-byte header is left out too. With 12 entry bytes and a
  // 100-byte payload, aux_length is 28, total is 128 and the header's length field 144, which
  // makes 176 bytes with the header.
  const std::uint32_t aux_length = f.aux.empty() ? 0 : static_cast<std::uint32_t>(16 + f.aux.size());
  const std::uint32_t total = aux_length + static_cast<std::uint32_t>(payload_size);
  Bytes out;
  out.reserve(48 + total);
  append_le<std::uint32_t>(out, 0x1F3D5B79);
  append_le<std::uint32_t>(out, 32);
  // Fragment index and count, at offsets 8 and 10, with the length at 12: a message starts as
  // fragment 0 of 1, and Fragmenter rewrites these fields.
  append_le<std::uint16_t>(out, 0);
  append_le<std::uint16_t>(out, 1);
  append_le<std::uint32_t>(out, 16 + total);
  append_le<std::uint32_t>(out, f.identifier);
  append_le<std::uint32_t>(out, f.conversation_index);
  append_le<std::uint32_t>(out, f.channel_code);
  append_le<std::uint32_t>(out, f.expects_reply ? 1 : 0);
  append_le<std::uint32_t>(out, f.type);
  append_le<std::uint32_t>(out, aux_length);
  append_le<std::uint32_t>(out, total);
  append_le<std::uint32_t>(out, 0);
  if (!f.aux.empty()) {
    append_le<std::uint32_t>(out, 0x1F0);
    append_le<std::uint32_t>(out, 0);
    append_le<std::uint32_t>(out, static_cast<std::uint32_t>(f.aux.size()));
    append_le<std::uint32_t>(out, 0);
    append(out, f.aux);
  }
  return out;
}

}  // namespace

Bytes frame(const Frame& f) { return frame(f, f.payload); }

Bytes frame(const Frame& f, ByteView payload) {
  Bytes out = frame_head(f, payload.size());
  append(out, payload);
  return out;
}

Fragmenter::Fragmenter(const Frame& f, ByteView payload, std::size_t piece_size)
    : Fragmenter(frame_head(f, payload.size()), payload, piece_size) {}

// head must hold at least the 32 header bytes, and piece_size must not be zero. The division
// rounds up: a body of 144 in pieces of 100 gives 2 pieces, and the header's count becomes 3
// because the bare first header is a fragment too.
Fragmenter::Fragmenter(Bytes head, ByteView rest, std::size_t piece_size)
    : head_(std::move(head)), rest_(rest), piece_size_(piece_size) {
  const std::size_t body = head_.size() - 32 + rest_.size();
  pieces_ = (body + piece_size - 1) / piece_size;
  store_le(head_.data() + 10, pieces_ + 1, 2);
}

void Fragmenter::make(std::size_t index, Bytes& out) const {
  Header header;
  out.clear();
  for (ByteView part : parts(index, header)) append(out, part);
}

// index must be below count(). The views point into header, head_ and the payload, so they are
// valid only while all three live.
std::array<ByteView, 3> Fragmenter::parts(std::size_t index, Header& header) const {
  std::copy_n(head_.begin(), header.size(), header.begin());  // the first fragment's length stays the whole body's
  if (index == 0) return {ByteView(header), {}, {}};
  const std::size_t in_head = head_.size() - 32;
  const std::size_t from = (index - 1) * piece_size_;
  const std::size_t to = std::min(from + piece_size_, in_head + rest_.size());
  store_le(header.data() + 8, index, 2);
  store_le(header.data() + 12, to - from, 4);
  ByteView from_head, from_rest;
  // A piece may straddle both buffers. With 44 body bytes in head_, 100 in rest_ and pieces of 50,
  // piece 1 takes 44 from head_ and 6 from rest_, piece 2 takes rest_ from 6 on, and piece 3 is
  // the last 44 bytes.
  if (from < in_head) from_head = ByteView(head_).subspan(32 + from, std::min(to, in_head) - from);
  if (to > in_head) {
    const std::size_t start = std::max(from, in_head) - in_head;
    from_rest = rest_.subspan(start, to - in_head - start);
  }
  return {ByteView(header), from_head, from_rest};
}

// whole must contain at least a full header. Only the header is copied into the Fragmenter; the
// body stays a view of whole, which outlives it.
std::vector<Bytes> fragments(const Bytes& whole, std::size_t piece_size) {
  const Fragmenter pieces(Bytes(whole.begin(), whole.begin() + 32), ByteView(whole).subspan(32), piece_size);
  std::vector<Bytes> out(pieces.count());
  for (std::size_t i = 0; i < out.size(); ++i) pieces.make(i, out[i]);
  return out;
}

// 150000 bytes become blocks of 65536, 65536 and 18928. Empty input gives no bytes when stored,
// and only the closing tag (after the prefix, if any) with LZ4.
Bytes compress(ByteView plain, Compression mode) {
  constexpr std::size_t kBlock = 64 * 1024;
  Bytes out;
  if (mode == Compression::kLz4Prefixed) append_le<std::uint32_t>(out, static_cast<std::uint32_t>(plain.size()));
  if (mode == Compression::kStored) {
    for (std::size_t at = 0; at < plain.size(); at += kBlock) {
      const std::size_t n = std::min(kBlock, plain.size() - at);
      append(out, std::string_view("bv4-"));
      append_le<std::uint32_t>(out, static_cast<std::uint32_t>(n));
      append(out, plain.subspan(at, n));
    }
    return out;
  }
  std::unique_ptr<LZ4_stream_t, decltype(&LZ4_freeStream)> stream(LZ4_createStream(), LZ4_freeStream);
  // Sized to LZ4's worst case, so data that does not shrink still fits; each block is copied out
  // before the buffer is reused.
  std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(kBlock))), '\0');
  // Every block stays in `plain`, so later blocks may refer back into it.
  for (std::size_t at = 0; at < plain.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, plain.size() - at);
    const int encoded = LZ4_compress_fast_continue(stream.get(), reinterpret_cast<const char*>(plain.data() + at),
                                                   block.data(), static_cast<int>(n), static_cast<int>(block.size()), 1);
    append(out, std::string_view("bv41"));
    // Decoded size first, then encoded size, which a reader needs to find the next block. Stored
    // blocks carry one size because the two are equal.
    append_le<std::uint32_t>(out, static_cast<std::uint32_t>(n));
    append_le<std::uint32_t>(out, static_cast<std::uint32_t>(encoded));
    append(out, std::string_view(block.data(), static_cast<std::size_t>(encoded)));
  }
  append(out, std::string_view("bv4$"));
  return out;
}

}  // namespace tobrin::devsim::dtx
