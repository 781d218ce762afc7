#include "plist/binary_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plist/binary_utf.h"
#include "plist/errors.h"
#include "plist/forms.h"

namespace tobrin::plist {

namespace {

constexpr std::uint8_t kVersionByte = '0';
constexpr double kAppleEpochSeconds = 978307200.0;
constexpr std::size_t kFlushAt = 64 * 1024;

// Sharing key of a scalar that is neither text nor bytes: kind, then payload.
struct ScalarKey {
  std::uint8_t kind;
  std::uint64_t a;
  std::int64_t b;
  friend bool operator==(const ScalarKey&, const ScalarKey&) = default;
};
struct ScalarKeyHash {
  std::size_t operator()(const ScalarKey& k) const {
    std::uint64_t h = k.a * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(k.b) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h ^ (h >> 29) ^ k.kind);
  }
};
enum : std::uint8_t { kKeySigned, kKeyUnsigned, kKeyWide, kKeyNarrow, kKeyDate };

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
  explicit BinaryWriter(Writer& out) : out_(out) {}

  Result<void> write(const Value& root) {
    TRY(flatten(root, 0));
    const std::uint64_t n = objects_.size();
    ref_size_ = width_for(n);
    buf_.reserve(kFlushAt + 1024);
    static constexpr std::uint8_t kHeader[8] = {'b', 'p', 'l', 'i', 's', 't', '0', kVersionByte};
    TRY(emit(ByteView(kHeader, 8)));
    offsets_.reserve(n);
    for (const Object& o : objects_) {
      offsets_.push_back(written_ + buf_.size());
      TRY(write_object(o));
    }
    const std::uint64_t table_at = written_ + buf_.size();
    const std::uint8_t off_size = width_for(table_at);
    for (std::uint64_t off : offsets_) {
      put_sized(off, off_size);
      TRY(maybe_flush());
    }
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
  struct Object {
    const Value* value = nullptr;
    const std::string* key = nullptr;
    std::uint32_t children = 0;  // first slot in child_refs_
  };

  std::uint32_t add(const Value* v, const std::string* key) {
    const auto number = static_cast<std::uint32_t>(objects_.size());
    objects_.push_back(Object{v, key, 0});
    return number;
  }

  std::uint32_t flatten_text(const std::string& s, const Value* v) {
    auto [it, fresh] = strings_.try_emplace(std::string_view(s), 0);
    if (!fresh) return it->second;
    it->second = add(v, v ? nullptr : &s);
    return it->second;
  }

  template <class Map, class Key>
  std::uint32_t flatten_shared(Map& map, const Key& key, const Value& v) {
    auto [it, fresh] = map.try_emplace(key, 0);
    if (!fresh) return it->second;
    it->second = add(&v, nullptr);
    return it->second;
  }

  // Numbers every object depth-first, pre-order: a container before its
  // contents, a dictionary's keys (sorted) before its values.
  Result<std::uint32_t> flatten(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::kString:
        return flatten_text(v.as<String>().value, &v);
      case Value::Kind::kInteger: {
        const Integer& i = v.as<Integer>();
        return flatten_shared(scalars_, ScalarKey{i.is_signed ? kKeySigned : kKeyUnsigned, i.value, 0}, v);
      }
      case Value::Kind::kReal: {
        // By bit pattern: NaN finds itself, and 0.0 and -0.0 stay apart.
        const Real& r = v.as<Real>();
        if (r.wide) return flatten_shared(scalars_, ScalarKey{kKeyWide, std::bit_cast<std::uint64_t>(r.value), 0}, v);
        const auto f = static_cast<float>(r.value);
        return flatten_shared(scalars_, ScalarKey{kKeyNarrow, std::bit_cast<std::uint32_t>(f), 0}, v);
      }
      case Value::Kind::kDate: {
        const Date& d = v.as<Date>();
        return flatten_shared(
            scalars_,
            ScalarKey{kKeyDate, static_cast<std::uint64_t>(d.instant.time_since_epoch().count()), d.zone_offset_seconds},
            v);
      }
      case Value::Kind::kData: {
        const Bytes& b = v.as<Data>().value;
        return flatten_shared(data_, as_chars(b), v);
      }
      case Value::Kind::kBoolean: {
        // Never looked up: each occurrence is an object, and references go to
        // the last one with the same value.
        const std::uint32_t n = add(&v, nullptr);
        last_bool_[v.as<Boolean>().value ? 1 : 0] = n;
        return n;
      }
      case Value::Kind::kUid: {
        const std::uint32_t n = add(&v, nullptr);
        last_uid_[v.as<Uid>().value] = n;
        return n;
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
    if (const Array* a = v.get_if<Array>()) {
      child_refs_.resize(slots + a->items.size());
      for (std::size_t i = 0; i < a->items.size(); ++i) {
        child_refs_[slots + i] = TRY(flatten(a->items[i], depth + 1));
      }
      return number;
    }
    const Dictionary& d = v.as<Dictionary>();
    const std::size_t n = d.size();
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) { return d.keys[x] < d.keys[y]; });
    child_refs_.resize(slots + 2 * n);
    for (std::size_t i = 0; i < n; ++i) child_refs_[slots + i] = flatten_text(d.keys[order[i]], nullptr);
    for (std::size_t i = 0; i < n; ++i) {
      child_refs_[slots + n + i] = TRY(flatten(d.values[order[i]], depth + 1));
    }
    return number;
  }

  // The number a reference to object `r` is written as.
  std::uint32_t resolve(std::uint32_t r) const {
    const Value* v = objects_[r].value;
    if (v == nullptr) return r;
    if (const Boolean* b = v->get_if<Boolean>()) return last_bool_[b->value ? 1 : 0];
    if (const Uid* u = v->get_if<Uid>()) return last_uid_.at(u->value);
    return r;
  }

  Result<void> write_object(const Object& o) {
    if (o.key != nullptr) {
      write_text(*o.key);
      return maybe_flush();
    }
    const Value& v = *o.value;
    switch (v.kind()) {
      case Value::Kind::kBoolean:
        buf_.push_back(v.as<Boolean>().value ? 0x09 : 0x08);
        break;
      case Value::Kind::kInteger: {
        const Integer& i = v.as<Integer>();
        put_integer(i.is_signed, i.value);
        break;
      }
      case Value::Kind::kReal: {
        const Real& r = v.as<Real>();
        if (r.wide) {
          buf_.push_back(0x23);
          put_sized(std::bit_cast<std::uint64_t>(r.value), 8);
        } else {
          buf_.push_back(0x22);
          put_sized(std::bit_cast<std::uint32_t>(static_cast<float>(r.value)), 4);
        }
        break;
      }
      case Value::Kind::kDate:
        buf_.push_back(0x33);
        put_sized(std::bit_cast<std::uint64_t>(apple_seconds(v.as<Date>())), 8);
        break;
      case Value::Kind::kData: {
        const Bytes& b = v.as<Data>().value;
        put_marker_count(0x40, b.size());
        TRY(emit(b));
        break;
      }
      case Value::Kind::kString:
        write_text(v.as<String>().value);
        break;
      case Value::Kind::kUid: {
        const std::uint64_t u = v.as<Uid>().value;
        const std::uint8_t w = width_for(u);
        buf_.push_back(static_cast<std::uint8_t>(0x80 | (w - 1)));
        put_sized(u, w);
        break;
      }
      case Value::Kind::kArray: {
        const std::size_t n = v.as<Array>().items.size();
        put_marker_count(0xA0, n);
        TRY(put_refs(o.children, n));
        break;
      }
      case Value::Kind::kDictionary: {
        const std::size_t n = v.as<Dictionary>().size();
        put_marker_count(0xD0, n);
        TRY(put_refs(o.children, 2 * n));
        break;
      }
    }
    return maybe_flush();
  }

  Result<void> put_refs(std::uint32_t first, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      put_sized(resolve(child_refs_[first + i]), ref_size_);
      if ((i & 1023) == 1023) TRY(maybe_flush());
    }
    return {};
  }

  void write_text(const std::string& s) {
    if (is_ascii(s)) {
      put_marker_count(0x50, s.size());
      buf_.insert(buf_.end(), s.begin(), s.end());
      return;
    }
    utf8_to_utf16(s, units_);
    put_marker_count(0x60, units_.size());
    for (std::uint16_t u : units_) {
      buf_.push_back(static_cast<std::uint8_t>(u >> 8));
      buf_.push_back(static_cast<std::uint8_t>(u));
    }
  }

  void put_marker_count(std::uint8_t marker, std::uint64_t count) {
    if (count < 15) {
      buf_.push_back(static_cast<std::uint8_t>(marker | count));
      return;
    }
    buf_.push_back(static_cast<std::uint8_t>(marker | 0x0F));
    put_integer(false, count);
  }

  void put_integer(bool is_signed, std::uint64_t v) {
    if (v <= 0xFF) {
      buf_.push_back(0x10);
      put_sized(v, 1);
    } else if (v <= 0xFFFF) {
      buf_.push_back(0x11);
      put_sized(v, 2);
    } else if (v <= 0xFFFFFFFF) {
      buf_.push_back(0x12);
      put_sized(v, 4);
    } else if (v <= 0x7FFFFFFFFFFFFFFFull || is_signed) {
      buf_.push_back(0x13);
      put_sized(v, 8);
    } else {
      buf_.push_back(0x14);
      put_sized(0, 8);
      put_sized(v, 8);
    }
  }

  void put_sized(std::uint64_t v, std::uint8_t width) {
    std::uint8_t b[8];
    store_be(b, v, width);
    buf_.insert(buf_.end(), b, b + width);
  }

  Result<void> emit(ByteView bytes) {
    if (bytes.size() >= kFlushAt) {
      TRY(flush());
      written_ += bytes.size();
      return out_.write(bytes);
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return maybe_flush();
  }

  Result<void> maybe_flush() {
    if (buf_.size() < kFlushAt) return {};
    return flush();
  }

  Result<void> flush() {
    if (buf_.empty()) return {};
    written_ += buf_.size();
    auto r = out_.write(buf_);
    buf_.clear();
    return r;
  }

  Writer& out_;
  std::vector<Object> objects_;
  std::vector<std::uint32_t> child_refs_;
  std::unordered_map<std::string_view, std::uint32_t> strings_;
  std::unordered_map<std::string_view, std::uint32_t> data_;
  std::unordered_map<ScalarKey, std::uint32_t, ScalarKeyHash> scalars_;
  std::uint32_t last_bool_[2] = {0, 0};
  std::unordered_map<std::uint64_t, std::uint32_t> last_uid_;
  std::uint8_t ref_size_ = 1;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint16_t> units_;
  Bytes buf_;
  std::uint64_t written_ = 0;  // bytes handed to out_
};

}  // namespace

Result<void> write_binary(const Value& root, Writer& out) {
  BinaryWriter w(out);
  return w.write(root);
}

}  // namespace tobrin::plist
