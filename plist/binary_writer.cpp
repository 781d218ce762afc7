#include "plist/binary_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/reference_date.h"
#include "plist/binary_utf.h"
#include "plist/errors.h"
#include "plist/forms.h"

namespace tobrin::plist {

namespace {

constexpr std::uint8_t kVersionByte = '0';
constexpr double kAppleEpochSeconds = static_cast<double>(kReferenceDateUnix);
constexpr std::size_t kFlushAt = 64 * 1024;

// Sharing key: the kind, two payload words, and the bytes of texts and data.
// Keys of different kinds never match.
enum class Share : std::uint8_t { kNone, kText, kData, kSigned, kUnsigned, kWide, kNarrow, kDate };
struct ShareKey {
  Share kind = Share::kNone;
  std::uint64_t a = 0;
  std::int64_t b = 0;
  std::string_view bytes;
};

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// Eight bytes at a time, the tail read with fixed-width loads: most texts are
// keys and short values, for which a general byte hash costs more than the
// lookup. Equal texts hash alike, which is all sharing needs.
std::uint64_t word8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

std::uint64_t word4(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Equality of the short texts that keys and most values are, without a call
// into the library per comparison (a record's keys are compared against the
// last record's).
bool same_text(std::string_view x, std::string_view y) {
  const std::size_t n = x.size();
  if (n != y.size()) return false;
  const char* p = x.data();
  const char* q = y.data();
  if (n >= 8) {
    if (n > 32) return std::memcmp(p, q, n) == 0;
    std::uint64_t diff = 0;
    for (std::size_t at = 0; at + 8 <= n; at += 8) diff |= word8(p + at) ^ word8(q + at);
    return (diff | (word8(p + n - 8) ^ word8(q + n - 8))) == 0;
  }
  if (n >= 4) return ((word4(p) ^ word4(q)) | (word4(p + n - 4) ^ word4(q + n - 4))) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

bool operator==(const ShareKey& x, const ShareKey& y) {
  return x.kind == y.kind && x.a == y.a && x.b == y.b && same_text(x.bytes, y.bytes);
}

std::uint64_t hash_bytes(std::string_view s) {
  const char* p = s.data();
  const std::size_t size = s.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
  std::size_t n = size;
  for (; n >= 8; p += 8, n -= 8) {
    h = (h ^ word8(p)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  if (n == 0) return h;
  std::uint64_t tail;
  if (size >= 8) {
    tail = word8(p + n - 8);  // overlaps bytes already mixed in
  } else if (n >= 4) {
    tail = word4(p) | word4(p + n - 4) << 32;
  } else {
    tail = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) |
           static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
           static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
  }
  return (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
}

std::uint64_t hash_of(const ShareKey& k) {
  const auto kind = static_cast<std::uint64_t>(k.kind);
  if (k.kind == Share::kText || k.kind == Share::kData) return mix(hash_bytes(k.bytes) + kind);
  return mix(k.a ^ mix(static_cast<std::uint64_t>(k.b) + kind));
}

std::uint8_t width_for(std::uint64_t v) {
  if (v <= 0xFF) return 1;
  if (v <= 0xFFFF) return 2;
  if (v <= 0xFFFFFFFF) return 4;
  return 8;
}

// Whole seconds and the fraction are converted apart: dividing the nanosecond
// count as one double would move whole-second dates after 2106 by an ulp,
// which readers see as a microsecond.
double apple_seconds(const Date& d) {
  const std::int64_t ns = d.instant.time_since_epoch().count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  return static_cast<double>(secs - static_cast<std::int64_t>(kAppleEpochSeconds)) + static_cast<double>(frac) / 1e9;
}

class BinaryWriter {
 public:
  // Without a Writer the whole document is kept and handed over by take().
  explicit BinaryWriter(Writer* out) : out_(out) {}

  Bytes take() { return std::move(buf_); }

  Result<void> write(const Value& root) {
    TRY(flatten(root, 0, stamp(share_key(root))));
    if (too_many_) return fail(Error("binary plist: too many objects"));
    const std::uint64_t n = objects_.size();
    ref_size_ = width_for(n);
    if (out_ != nullptr) {
      buf_.reserve(kFlushAt + 1024);
    } else {
      // Every byte is known but the offset table's width: one allocation.
      buf_.reserve(8 + stream_bytes_ + large_bytes_ + child_refs_.size() * ref_size_ + 8 * n + 32);
    }
    static constexpr std::uint8_t kHeader[8] = {'b', 'p', 'l', 'i', 's', 't', '0', kVersionByte};
    TRY(emit(ByteView(kHeader, 8)));
    TRY(write_objects());
    const std::uint64_t table_at = written_ + buf_.size();
    const std::uint8_t off_size = width_for(table_at);
    TRY(put_numbers(offsets_.size(), off_size, [this](std::size_t i) { return offsets_[i]; }));
    std::uint8_t trailer[32] = {};
    trailer[6] = off_size;
    trailer[7] = ref_size_;
    store_be(trailer + 8, n, 8);
    store_be(trailer + 16, 0, 8);  // the root is numbered first
    store_be(trailer + 24, table_at, 8);
    TRY(emit(ByteView(trailer, 32)));
    return flush();
  }

 private:
  // One object of the table: a node, or a dictionary key (a text with no node).
  // Each is encoded when numbered, while their node is at hand, into the
  // stream (`streamed` bytes): scalars whole, containers up to their
  // references, which the second pass writes once their width is known.
  // Large texts and data are written from their node by the second pass.
  struct Object {
    const Value* value = nullptr;
    const Key* key = nullptr;
    std::uint32_t children = 0;  // first slot in child_refs_
    std::uint32_t refs = 0;      // references after the streamed bytes
    std::uint32_t streamed = 0;  // 0: written from the node
  };

  static ShareKey share_key(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kString:
        return ShareKey{Share::kText, 0, 0, v.as<String>().value};
      case Value::Kind::kInteger: {
        const Integer& i = v.as<Integer>();
        return ShareKey{i.is_signed ? Share::kSigned : Share::kUnsigned, i.value, 0, {}};
      }
      case Value::Kind::kReal: {
        // By bit pattern: NaN finds itself, and 0.0 and -0.0 stay apart.
        const Real& r = v.as<Real>();
        if (r.wide) return ShareKey{Share::kWide, std::bit_cast<std::uint64_t>(r.value), 0, {}};
        return ShareKey{Share::kNarrow, std::bit_cast<std::uint32_t>(static_cast<float>(r.value)), 0, {}};
      }
      case Value::Kind::kDate: {
        const Date& d = v.as<Date>();
        return ShareKey{Share::kDate, static_cast<std::uint64_t>(d.instant.time_since_epoch().count()),
                        d.zone_offset_seconds, {}};
      }
      case Value::Kind::kData:
        return ShareKey{Share::kData, 0, 0, as_chars(v.as<Data>().value)};
      default:
        return ShareKey{};
    }
  }

  ShareKey share_key(std::uint32_t number) const {
    const Object& o = objects_[number];
    if (o.key != nullptr) return ShareKey{Share::kText, 0, 0, *o.key};
    return share_key(*o.value);
  }

  std::uint32_t add(const Value* v, const Key* key) {
    const auto number = static_cast<std::uint32_t>(objects_.size());
    if (number >= kLastOfKind) too_many_ = true;
    objects_.push_back(Object{v, key, 0, 0, key != nullptr ? stream_text(*key) : stream_scalar(*v)});
    return number;
  }

  // A slot holds the object's number and its key's stamp: hash bits and a
  // tag (the kind, then the size of a short text or data, 0 for an exact
  // number, or kInexact). Eight bytes a slot keep the table, which every
  // scalar of a document is looked up in at random, half as large as with
  // the first word of the key beside them; a stamp that matches is confirmed
  // from the object, which for the repeated values is one read recently.
  static constexpr std::uint32_t kInexact = 15;

  static std::uint32_t stamp(const ShareKey& key) {
    std::uint32_t low = 0;
    if (key.kind == Share::kText || key.kind == Share::kData) {
      low = key.bytes.size() <= 8 ? static_cast<std::uint32_t>(key.bytes.size()) : kInexact;
    } else if (key.b != 0) {
      low = kInexact;
    }
    const std::uint32_t tag = static_cast<std::uint32_t>(key.kind) << 4 | low;
    return (static_cast<std::uint32_t>(hash_of(key)) & ~0xFFu) | tag;
  }

  // Stamps spread over the table by their high bits, tag bits included.
  std::size_t slot_of(std::uint32_t stamp) const {
    return static_cast<std::size_t>((stamp * 0x9E3779B97F4A7C15ull) >> slot_shift_);
  }

  // The object sharing `key` (whose stamp is s), or a new one (v or, for a
  // dictionary key, text).
  std::uint32_t shared(const ShareKey& key, std::uint32_t s, const Value* v, const Key* text) {
    if (2 * (shared_count_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(s);; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.number == kEmptySlot) {
        slot = Slot{s, add(v, text)};
        ++shared_count_;
        return slot.number;
      }
      if (slot.stamp == s && share_key(slot.number) == key) return slot.number;
    }
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    slot_shift_ = 64 - std::countr_zero(slots_.size());
    const std::size_t mask = slots_.size() - 1;
    // Half the old slots are empty, at random: the used ones of each run are
    // first gathered without a branch, which would be mispredicted every
    // other slot, and then placed.
    constexpr std::size_t kRun = 256;
    Slot used[kRun];
    for (std::size_t at = 0; at < old.size(); at += kRun) {
      const std::size_t end = std::min(old.size(), at + kRun);
      std::size_t n = 0;
      for (std::size_t j = at; j < end; ++j) {
        used[n] = old[j];
        n += old[j].number != kEmptySlot;
      }
      for (std::size_t k = 0; k < n; ++k) {
        std::size_t i = slot_of(used[k].stamp);
        while (slots_[i].number != kEmptySlot) i = (i + 1) & mask;
        slots_[i] = used[k];
      }
    }
  }

  std::uint32_t flatten_text(const Key& s) {
    const ShareKey key{Share::kText, 0, 0, s};
    return shared(key, stamp(key), nullptr, &s);
  }

  // Numbers every object depth-first, pre-order: a container before its
  // contents, a dictionary's keys (sorted) before its values. `hash` is the
  // stamp of a shared kind's key.
  Result<std::uint32_t> flatten(const Value& v, int depth, std::uint32_t hash) {
    switch (v.kind()) {
      case Value::Kind::kString:
      case Value::Kind::kInteger:
      case Value::Kind::kReal:
      case Value::Kind::kDate:
      case Value::Kind::kData:
        return shared(share_key(v), hash, &v, nullptr);
      case Value::Kind::kBoolean: {
        // Never looked up: each occurrence is an object, and references go to
        // the last one with the same value (resolved when writing).
        const std::uint32_t which = v.as<Boolean>().value ? 1 : 0;
        lasts_[which] = add(&v, nullptr);
        return which | kLastOfKind;
      }
      case Value::Kind::kUid: {
        const auto [it, fresh] =
            uid_last_.try_emplace(v.as<Uid>().value, static_cast<std::uint32_t>(lasts_.size()));
        if (fresh) lasts_.push_back(0);
        lasts_[it->second] = add(&v, nullptr);
        return it->second | kLastOfKind;
      }
      case Value::Kind::kArray:
      case Value::Kind::kDictionary:
        return flatten_container(v, depth);
    }
    return fail(Error(fmt::format("binary plist: cannot write node of kind {}", static_cast<int>(v.kind()))));
  }

  Result<std::uint32_t> flatten_container(const Value& v, int depth) {
    if (depth >= kMaxNestingDepth) {
      return fail(Error(fmt::format("binary plist: value nests deeper than {} levels", kMaxNestingDepth)));
    }
    const std::uint32_t number = add(&v, nullptr);
    const auto slots = static_cast<std::uint32_t>(child_refs_.size());
    objects_[number].children = slots;
    const Array* array = v.get_if<Array>();
    const std::size_t refs = array != nullptr ? array->items.size() : 2 * v.as<Dictionary>().size();
    objects_[number].refs = static_cast<std::uint32_t>(refs);
    if (array != nullptr) {
      child_refs_.resize(slots + refs);
      TRY(flatten_children(slots, children_of(v), [](std::size_t i) { return i; }, depth));
      return number;
    }
    const Dictionary& d = v.as<Dictionary>();
    const std::size_t n = d.size();
    // The sorted order lives on a shared stack: nested dictionaries push
    // theirs above it and pop it again.
    const std::size_t base = order_.size();
    order_.resize(base + n);
    child_refs_.resize(slots + 2 * n);
    if (!same_keys_as_last(d, order_.data() + base, child_refs_.data() + slots)) {
      std::iota(order_.begin() + static_cast<std::ptrdiff_t>(base), order_.end(), 0u);
      auto less = [&](std::uint32_t x, std::uint32_t y) { return d.entries[x].key < d.entries[y].key; };
      if (!std::is_sorted(order_.begin() + static_cast<std::ptrdiff_t>(base), order_.end(), less)) {
        std::sort(order_.begin() + static_cast<std::ptrdiff_t>(base), order_.end(), less);
      }
      for (std::size_t i = 0; i < n; ++i) child_refs_[slots + i] = flatten_text(d.entries[order_[base + i]].key);
      remember_keys(d, order_.data() + base, child_refs_.data() + slots);
    }
    TRY(flatten_children(slots + n, children_of(v), [&](std::size_t i) -> std::size_t { return order_[base + i]; }, depth));
    order_.resize(base);
    return number;
  }

  // A container's children in storage order.
  struct Children {
    const Value* items = nullptr;
    const Dictionary::Entry* entries = nullptr;  // set for a dictionary
    std::size_t count = 0;
    const void* storage() const { return entries != nullptr ? static_cast<const void*>(entries) : items; }
    const Value& operator[](std::size_t i) const { return entries != nullptr ? entries[i].value : items[i]; }
  };

  static Children children_of(const Value& v) {
    if (const Dictionary* d = v.get_if<Dictionary>()) return Children{nullptr, d->entries.data(), d->size()};
    if (const Array* a = v.get_if<Array>()) return Children{a->items.data(), nullptr, a->items.size()};
    return {};
  }

  // A container's children, numbered in turn into child_refs_ from `first`,
  // the i-th being kids[index(i)].
  // Their hashes come first, in one pass that also asks for their slots, so
  // that the memory loads of the children and of their slots overlap instead
  // of each lookup waiting for its own; for a container whose previous
  // sibling has just been numbered, that pass ran before it (hash_ahead).
  // The hashes live on a shared stack, as the sorted key orders do.
  template <class Index>
  Result<void> flatten_children(std::size_t first, const Children& kids, const Index& index, int depth) {
    const std::size_t count = kids.count;
    auto at = [&](std::size_t i) -> const Value& { return kids[index(i)]; };
    const std::size_t base = hashes_.size();
    hashes_.resize(base + count);
    // Grown now, so that the slots asked for are the slots probed.
    while (2 * (shared_count_ + count + 1) > slots_.size()) grow();
    const Ahead* ahead = count > 0 ? ahead_of(kids) : nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      if (ahead != nullptr) {
        hashes_[base + i] = ahead->hashes[index(i)];
        continue;
      }
      const ShareKey key = share_key(at(i));
      if (key.kind == Share::kNone) continue;
      const std::uint32_t h = stamp(key);
      hashes_[base + i] = h;
      __builtin_prefetch(&slots_[slot_of(h)]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kContentsAhead < count) fetch_contents(at(i + kContentsAhead));
      if (i + kTextsAhead < count) fetch_texts(at(i + kTextsAhead));
      if (i + 1 < count) hash_ahead(at(i + 1));
      child_refs_[first + i] = TRY(flatten(at(i), depth + 1, hashes_[base + i]));
    }
    hashes_.resize(base);
    return {};
  }

  // The hashes of a container's children in storage order, worked out and
  // their slots asked for while its previous sibling is numbered, so that
  // those loads overlap a whole sibling's work. A few are kept, the oldest
  // replaced first: the containers inside that sibling make their own.
  struct Ahead {
    const void* storage = nullptr;
    std::size_t count = 0;
    std::vector<std::uint32_t> hashes;
  };
  static constexpr std::size_t kAheads = 8;
  static constexpr std::size_t kAheadMost = 64;  // children; larger containers hash their own

  void hash_ahead(const Value& v) {
    const Children items = children_of(v);
    if (items.count == 0 || items.count > kAheadMost) return;
    Ahead& a = aheads_[next_ahead_++ % kAheads];
    a.storage = items.storage();
    a.count = items.count;
    a.hashes.resize(a.count);
    while (2 * (shared_count_ + a.count + 1) > slots_.size()) grow();
    for (std::size_t i = 0; i < a.count; ++i) {
      const ShareKey key = share_key(items[i]);
      a.hashes[i] = key.kind == Share::kNone ? 0 : stamp(key);
      if (key.kind != Share::kNone) __builtin_prefetch(&slots_[slot_of(a.hashes[i])]);
    }
  }

  // The kept hashes of the container with children `kids`.
  const Ahead* ahead_of(const Children& kids) const {
    for (const Ahead& a : aheads_) {
      if (a.count == kids.count && a.storage == kids.storage()) return &a;
    }
    return nullptr;
  }

  // The elements of a container some siblings ahead, asked for while the
  // current one is numbered: a list of records is read without waiting for
  // each record's own allocation.
  static constexpr std::size_t kContentsAhead = 5;
  static constexpr std::size_t kTextsAhead = 2;
  static constexpr std::size_t kLine = 64;
  [[gnu::always_inline]] static void fetch_span(const void* p, std::size_t bytes) {
    const char* c = static_cast<const char*>(p);
    for (std::size_t at = 0; at < std::min<std::size_t>(bytes, 16 * kLine); at += kLine) __builtin_prefetch(c + at);
  }
  // The bytes of the texts and data among a container's elements, which
  // fetch_contents asked for a sibling before: hash_ahead reads them next.
  [[gnu::always_inline]] static void fetch_texts(const Value& v) {
    const Children kids = children_of(v);
    for (std::size_t i = 0; i < kids.count; ++i) {
      const Value& c = kids[i];
      if (const String* t = c.get_if<String>()) {
        __builtin_prefetch(t->value.data());
      } else if (const Data* b = c.get_if<Data>()) {
        fetch_span(b->value.data(), b->value.size());
      }
    }
  }
  [[gnu::always_inline]] static void fetch_contents(const Value& v) {
    if (const Dictionary* d = v.get_if<Dictionary>()) {
      fetch_span(d->entries.data(), d->size() * sizeof(Dictionary::Entry));
    } else if (const Array* a = v.get_if<Array>()) {
      fetch_span(a->items.data(), a->items.size() * sizeof(Value));
    }
  }

  // Dictionaries of one kind of record repeat the same keys in the same order.
  // The last dictionary of each small size is remembered with its sorted order
  // and key objects; one with equal keys reuses both instead of sorting and
  // looking its keys up again (the lookups would find the same objects).
  struct KeyShape {
    const Dictionary* last = nullptr;  // the tree is not changed while writing
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> refs;
  };
  static constexpr std::size_t kShapes = 32;

  bool same_keys_as_last(const Dictionary& d, std::uint32_t* order, std::uint32_t* refs) const {
    const std::size_t n = d.size();
    if (n == 0 || n >= kShapes) return false;
    const KeyShape& shape = shapes_[n];
    if (shape.last == nullptr) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!same_text(shape.last->entries[i].key, d.entries[i].key)) return false;
    }
    std::copy(shape.order.begin(), shape.order.end(), order);
    std::copy(shape.refs.begin(), shape.refs.end(), refs);
    return true;
  }

  void remember_keys(const Dictionary& d, const std::uint32_t* order, const std::uint32_t* refs) {
    const std::size_t n = d.size();
    if (n == 0 || n >= kShapes) return;
    KeyShape& shape = shapes_[n];
    shape.last = &d;
    shape.order.assign(order, order + n);
    shape.refs.assign(refs, refs + n);
  }

  // The number a reference is written as: booleans and UIDs go to the last
  // object of the same value.
  std::uint32_t resolve(std::uint32_t r) const { return r & kLastOfKind ? lasts_[r & ~kLastOfKind] : r; }

  // ---- The stream: scalars' bytes in numbering order, in blocks that each
  // hold whole objects, so the second pass copies runs of them at once.
  static constexpr std::size_t kBlock = 1 << 20;
  // Texts and data from this size on are written in place from their node
  // instead of being copied through the stream.
  static constexpr std::size_t kLargeFrom = 64 * 1024;
  // Marker, count marker and an eight-byte count.
  static constexpr std::size_t kMaxHead = 10;
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t used = 0;
    std::size_t size = 0;
  };

  // Room for `need` bytes at the end of the stream.
  std::uint8_t* room(std::size_t need) {
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < need) {
      const std::size_t size = std::max(kBlock, need);
      blocks_.push_back(Block{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size]), 0, size});
    }
    Block& b = blocks_.back();
    return b.bytes.get() + b.used;
  }

  // Ends the object that room() began at `end`; its size in the stream.
  std::uint32_t commit(std::uint8_t* end) {
    Block& b = blocks_.back();
    const auto size = static_cast<std::uint32_t>(end - (b.bytes.get() + b.used));
    b.used += size;
    stream_bytes_ += size;
    return size;
  }

  std::uint32_t stream_text(std::string_view s) {
    if (s.size() >= kLargeFrom) return large(kMaxHead + 2 * s.size());
    if (is_ascii(s)) {
      std::uint8_t* p = put_marker_count(room(kMaxHead + s.size()), 0x50, s.size());
      std::memcpy(p, s.data(), s.size());
      return commit(p + s.size());
    }
    utf8_to_utf16(s, units_);
    return commit(put_units(put_marker_count(room(kMaxHead + 2 * units_.size()), 0x60, units_.size())));
  }

  // units_ big-endian.
  std::uint8_t* put_units(std::uint8_t* p) const {
    for (std::uint16_t u : units_) {
      *p++ = static_cast<std::uint8_t>(u >> 8);
      *p++ = static_cast<std::uint8_t>(u);
    }
    return p;
  }

  // The bytes of a scalar or a container's head, or 0 for a large text or
  // data (counted for the second pass).
  std::uint32_t stream_scalar(const Value& v) {
    std::uint8_t* p;
    switch (v.kind()) {
      case Value::Kind::kString:
        return stream_text(v.as<String>().value);
      case Value::Kind::kData: {
        const Bytes& b = v.as<Data>().value;
        if (b.size() >= kLargeFrom) return large(kMaxHead + b.size());
        p = put_marker_count(room(kMaxHead + b.size()), 0x40, b.size());
        if (!b.empty()) std::memcpy(p, b.data(), b.size());
        return commit(p + b.size());
      }
      case Value::Kind::kBoolean:
        p = room(1);
        *p = v.as<Boolean>().value ? 0x09 : 0x08;
        return commit(p + 1);
      case Value::Kind::kInteger: {
        const Integer& i = v.as<Integer>();
        return commit(put_integer(room(17), i.is_signed, i.value));
      }
      case Value::Kind::kReal: {
        const Real& r = v.as<Real>();
        p = room(9);
        if (r.wide) {
          *p = 0x23;
          store_be(p + 1, std::bit_cast<std::uint64_t>(r.value), 8);
          return commit(p + 9);
        }
        *p = 0x22;
        store_be(p + 1, std::bit_cast<std::uint32_t>(static_cast<float>(r.value)), 4);
        return commit(p + 5);
      }
      case Value::Kind::kDate:
        p = room(9);
        *p = 0x33;
        store_be(p + 1, std::bit_cast<std::uint64_t>(apple_seconds(v.as<Date>())), 8);
        return commit(p + 9);
      case Value::Kind::kUid: {
        const std::uint64_t u = v.as<Uid>().value;
        const std::uint8_t w = width_for(u);
        p = room(9);
        *p = static_cast<std::uint8_t>(0x80 | (w - 1));
        store_be(p + 1, u, w);
        return commit(p + 1 + w);
      }
      case Value::Kind::kArray:
        return commit(put_marker_count(room(kMaxHead), 0xA0, v.as<Array>().items.size()));
      case Value::Kind::kDictionary:
        return commit(put_marker_count(room(kMaxHead), 0xD0, v.as<Dictionary>().size()));
    }
    return 0;
  }

  std::uint32_t large(std::size_t at_most) {
    large_bytes_ += at_most;
    return 0;
  }

  // Every object in numbering order: runs of streamed ones copied whole,
  // the others written from their node.
  Result<void> write_objects() {
    offsets_.reserve(objects_.size());
    std::size_t block = 0;
    const std::uint8_t* at = blocks_.empty() ? nullptr : blocks_[0].bytes.get();
    const std::uint8_t* run = at;
    for (const Object& o : objects_) {
      if (o.streamed == 0) {
        TRY(emit(ByteView(run, static_cast<std::size_t>(at - run))));
        run = at;
        offsets_.push_back(written_ + buf_.size());
        TRY(write_large(o));
        continue;
      }
      // An object never straddles two blocks.
      if (at == blocks_[block].bytes.get() + blocks_[block].used) {
        TRY(emit(ByteView(run, static_cast<std::size_t>(at - run))));
        run = at = blocks_[++block].bytes.get();
      }
      offsets_.push_back(written_ + buf_.size() + static_cast<std::uint64_t>(at - run));
      at += o.streamed;
      if (o.refs > 0) {
        TRY(emit(ByteView(run, static_cast<std::size_t>(at - run))));
        run = at;
        TRY(put_refs(o.children, o.refs));
      }
    }
    return emit(ByteView(run, static_cast<std::size_t>(at - run)));
  }

  Result<void> write_large(const Object& o) {
    if (o.key != nullptr) return write_large_text(*o.key);
    if (const String* t = o.value->get_if<String>()) return write_large_text(t->value);
    const Bytes& b = o.value->as<Data>().value;
    put_count(0x40, b.size());
    return emit(b);
  }

  Result<void> write_large_text(std::string_view s) {
    if (is_ascii(s)) {
      put_count(0x50, s.size());
      return emit(as_bytes(s));
    }
    utf8_to_utf16(s, units_);
    put_count(0x60, units_.size());
    const std::size_t at = buf_.size();
    buf_.resize(at + 2 * units_.size());
    put_units(buf_.data() + at);
    return maybe_flush();
  }

  Result<void> put_refs(std::uint32_t first, std::size_t count) {
    const std::uint32_t* refs = child_refs_.data() + first;
    return put_numbers(count, ref_size_, [this, refs](std::size_t i) { return resolve(refs[i]); });
  }

  // number(0) .. number(count - 1), each big-endian in `width` bytes, in
  // batches with one loop per common width.
  template <class Number>
  Result<void> put_numbers(std::size_t count, std::uint8_t width, const Number& number) {
    for (std::size_t done = 0; done < count;) {
      const std::size_t batch = std::min<std::size_t>(count - done, 4096);
      const std::size_t at = buf_.size();
      buf_.resize(at + batch * width);
      std::uint8_t* p = buf_.data() + at;
      switch (width) {
        case 1:
          for (std::size_t i = 0; i < batch; ++i) p[i] = static_cast<std::uint8_t>(number(done + i));
          break;
        case 2:
          for (std::size_t i = 0; i < batch; ++i, p += 2) store_be(p, number(done + i), 2);
          break;
        case 4:
          for (std::size_t i = 0; i < batch; ++i, p += 4) store_be(p, number(done + i), 4);
          break;
        default:
          for (std::size_t i = 0; i < batch; ++i, p += width) store_be(p, number(done + i), width);
      }
      done += batch;
      TRY(maybe_flush());
    }
    return {};
  }

  // Marker and count of a large text or data, into buf_.
  void put_count(std::uint8_t marker, std::uint64_t count) {
    const std::size_t at = buf_.size();
    buf_.resize(at + kMaxHead);
    buf_.resize(static_cast<std::size_t>(put_marker_count(buf_.data() + at, marker, count) - buf_.data()));
  }

  static std::uint8_t* put_marker_count(std::uint8_t* p, std::uint8_t marker, std::uint64_t count) {
    if (count < 15) {
      *p = static_cast<std::uint8_t>(marker | count);
      return p + 1;
    }
    *p = static_cast<std::uint8_t>(marker | 0x0F);
    return put_integer(p + 1, false, count);
  }

  static std::uint8_t* put_integer(std::uint8_t* p, bool is_signed, std::uint64_t v) {
    if (v <= 0xFF) {
      p[0] = 0x10;
      p[1] = static_cast<std::uint8_t>(v);
      return p + 2;
    }
    if (v <= 0xFFFF) {
      p[0] = 0x11;
      store_be(p + 1, v, 2);
      return p + 3;
    }
    if (v <= 0xFFFFFFFF) {
      p[0] = 0x12;
      store_be(p + 1, v, 4);
      return p + 5;
    }
    if (v <= 0x7FFFFFFFFFFFFFFFull || is_signed) {
      p[0] = 0x13;
      store_be(p + 1, v, 8);
      return p + 9;
    }
    p[0] = 0x14;
    store_be(p + 1, 0, 8);
    store_be(p + 9, v, 8);
    return p + 17;
  }

  Result<void> emit(ByteView bytes) {
    if (bytes.size() >= kFlushAt && out_ != nullptr) {
      TRY(flush());
      written_ += bytes.size();
      return out_->write(bytes);
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return maybe_flush();
  }

  Result<void> maybe_flush() {
    if (buf_.size() < kFlushAt || out_ == nullptr) return {};
    return flush();
  }

  Result<void> flush() {
    if (buf_.empty() || out_ == nullptr) return {};
    written_ += buf_.size();
    auto r = out_->write(buf_);
    buf_.clear();
    return r;
  }

  Writer* out_;  // null: keep the document in buf_
  std::vector<Block> blocks_;
  std::uint64_t stream_bytes_ = 0;
  std::uint64_t large_bytes_ = 0;  // at most, of the objects written from their node
  std::vector<Object> objects_;
  std::vector<std::uint32_t> child_refs_;
  struct Slot {
    std::uint32_t stamp = 0;  // also picks the slot
    std::uint32_t number = kEmptySlot;
  };
  static constexpr std::uint32_t kEmptySlot = ~std::uint32_t{0};
  std::vector<Slot> slots_;  // open addressing, power-of-two size
  int slot_shift_ = 63;  // set by grow()
  std::size_t shared_count_ = 0;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> hashes_;  // children's stamps, a stack like order_
  KeyShape shapes_[kShapes];
  Ahead aheads_[kAheads];
  std::size_t next_ahead_ = 0;
  // Marks a child reference to a boolean or UID, whose low bits pick its
  // value's entry in lasts_; object numbers stay below.
  static constexpr std::uint32_t kLastOfKind = 0x80000000u;
  bool too_many_ = false;
  // The last object of each value: false, true, then one per UID value.
  std::vector<std::uint32_t> lasts_ = {0, 0};
  std::unordered_map<std::uint64_t, std::uint32_t> uid_last_;  // UID value -> its entry in lasts_
  std::uint8_t ref_size_ = 1;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint16_t> units_;
  Bytes buf_;
  std::uint64_t written_ = 0;  // bytes handed to out_
};

}  // namespace

Result<void> write_binary(const Value& root, Writer& out) {
  BinaryWriter w(&out);
  return w.write(root);
}

Result<Bytes> encode_binary(const Value& root) {
  BinaryWriter w(nullptr);
  TRY(w.write(root));
  return w.take();
}

}  // namespace tobrin::plist
