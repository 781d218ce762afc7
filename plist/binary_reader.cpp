#include "plist/binary_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/parallel.h"
#include "base/reference_date.h"
#include "plist/binary_format.h"
#include "plist/binary_reader_split.h"
#include "plist/binary_utf.h"
#include "plist/errors.h"
#include "plist/forms.h"

namespace tobrin::plist {

namespace {

using binary_format::kAllOnes;
using binary_format::kHeaderSize;
using binary_format::load_width;
constexpr double kAppleEpochSeconds = static_cast<double>(kReferenceDateUnix);
// Seconds representable as int64 nanoseconds, with margin.
constexpr double kMaxDateSeconds = 9.2e9;
constexpr std::uint64_t kNodeCost = sizeof(Value);

struct SizedInt {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  std::uint64_t next = 0;  // offset after the field
};

struct Counted {
  std::uint64_t count = 0;
  std::uint64_t start = 0;
};

// A split reader draws budget from the shared pool in pieces of this size.
constexpr std::uint64_t kBudgetPiece = 1ull << 20;
constexpr unsigned kMaxSplitWorkers = 4;

// Unset: TOBRIN_PLIST_SPLIT ("never" / "always") decides, for measurements.
std::atomic<int> g_split_mode{-1};
std::atomic<std::uint64_t> g_split_trees{0};

internal::BinarySplit split_mode() {
  int mode = g_split_mode.load(std::memory_order_relaxed);
  if (mode < 0) {
    const char* env = std::getenv("TOBRIN_PLIST_SPLIT");
    const std::string_view v = env != nullptr ? env : "";
    mode = static_cast<int>(v == "never"    ? internal::BinarySplit::kNever
                            : v == "always" ? internal::BinarySplit::kAlways
                                            : internal::BinarySplit::kAuto);
    g_split_mode.store(mode, std::memory_order_relaxed);
  }
  return static_cast<internal::BinarySplit>(mode);
}

Error fault(std::string message) { return Error(std::move(message), ErrorKind::kMalformed); }

class BinaryReader {
 public:
  explicit BinaryReader(ByteView doc) : doc_(doc) {}

  Result<Value> parse() {
    if (auto f = binary_format::frame_fault(doc_); !f.empty()) return fail(fault(std::string(f)));
    const binary_format::Trailer t = binary_format::read_trailer(doc_);
    W_ = t.offset_width;
    R_ = t.ref_width;
    N_ = t.count;
    top_ = t.top;
    O_ = t.table;
    T_ = t.start;
    TRY(validate_trailer());
    const std::uint64_t budget = kBinaryExpansionBase + kBinaryExpansionFactor * doc_.size();
    // The fast pass takes documents whose every part is in order and builds
    // the same tree; at the first doubt it gives up, and the checked pass
    // below reads the document again and names what is wrong.
    if (plain_widths()) {
      if (std::optional<Value> root = split_decode(budget)) return std::move(*root);
      budget_ = granted_ = budget;
      Value root;
      if (fast_push(top_, root)) return root;
      stack_.clear();
    }
    budget_ = budget;
    Value root;
    TRY(value_at(top_, root));
    return root;
  }

 private:
  Result<void> validate_trailer() {
    if (N_ == 0) return fail(fault("no objects"));
    if (W_ == 0) return fail(fault("offset table entry width is 0"));
    if (R_ == 0) return fail(fault("object reference width is 0"));
    if (T_ <= O_) {
      return fail(fault(fmt::format("offset table at 0x{:x} does not start before the trailer at 0x{:x}", O_, T_)));
    }
    if (O_ < kHeaderSize + 1) {
      return fail(fault(fmt::format("offset table at 0x{:x} lies before the first object", O_)));
    }
    // O + N*W against T without overflow: the table must fill [O, T) exactly.
    const std::uint64_t room = T_ - O_;
    if (N_ > room / W_) return fail(fault("offset table runs into the trailer"));
    const std::uint64_t table = N_ * W_;
    if (table > room) return fail(fault("offset table runs into the trailer"));
    if (table < room) return fail(fault("bytes between the offset table and the trailer"));
    if (R_ < 8 && N_ >= (std::uint64_t{1} << (8 * R_))) {
      return fail(fault(fmt::format("{} objects cannot be referenced with {}-byte references", N_, R_)));
    }
    if (W_ < 8 && O_ >= (std::uint64_t{1} << (8 * W_))) {
      return fail(fault("offset table lies beyond the reach of its entry width"));
    }
    if (top_ >= N_) {
      return fail(fault(fmt::format("top object {} out of range ({} objects)", top_, N_)));
    }
    if (!offsets_in_area()) {
      for (std::uint64_t i = 0; i < N_; ++i) {
        SizedInt e = TRY(read_sized(O_ + i * W_, W_));
        if (e.lo > O_ - 1) {
          return fail(fault(fmt::format("object {} offset 0x{:x} past the object area (ends at 0x{:x})", i, e.lo, O_)));
        }
      }
    }
    SizedInt e = TRY(read_sized(O_ + top_ * W_, W_));
    if (e.lo < kHeaderSize || e.lo >= O_) {
      return fail(fault(fmt::format("top object offset 0x{:x} out of range", e.lo)));
    }
    return {};
  }

  // True when the entry width is 1, 2, 4 or 8 and every offset-table entry
  // lies in the object area; false sends the caller down the checked loop.
  bool offsets_in_area() const {
    switch (W_) {
      case 1: return highest_entry<1>() <= O_ - 1;
      case 2: return highest_entry<2>() <= O_ - 1;
      case 4: return highest_entry<4>() <= O_ - 1;
      case 8: return highest_entry<8>() <= O_ - 1;
      default: return false;
    }
  }

  // One loop per width, which the compiler can widen.
  template <std::uint64_t kWidth>
  std::uint64_t highest_entry() const {
    const std::uint8_t* p = doc_.data() + O_;
    std::uint64_t top = 0;
    for (std::uint64_t i = 0; i < N_; ++i, p += kWidth) top = std::max(top, load_width(p, kWidth));
    return top;
  }

  static bool plain_width(std::uint64_t w) { return w == 1 || w == 2 || w == 4 || w == 8; }
  bool plain_widths() const { return plain_width(W_) && plain_width(R_); }

  // The big-endian integer of `width` bytes at `off`. The width alone decides
  // the high half: 8-byte values are two's complement, 16-byte ones carry it.
  // False when the width is unsupported or the bytes leave the document.
  [[gnu::always_inline]] bool sized(std::uint64_t off, std::uint64_t width, SizedInt& r) const {
    if ((width > 8 && width != 16) || width == 0) return false;
    if (off > doc_.size() || width > doc_.size() - off) return false;
    const std::uint8_t* p = doc_.data() + off;
    r.next = off + width;
    if (width == 16) {
      r.hi = load_be(p, 8);
      r.lo = load_be(p + 8, 8);
    } else {
      r.hi = width == 8 && (p[0] & 0x80) ? kAllOnes : 0;
      r.lo = load_width(p, width);
    }
    return true;
  }

  Result<SizedInt> read_sized(std::uint64_t off, std::uint64_t width) const {
    SizedInt r;
    if (sized(off, width, r)) return r;
    if ((width > 8 && width != 16) || width == 0) return fail(fault("unsupported integer width"));
    return fail(fault(fmt::format("integer at 0x{:x} runs past the end of the document", off)));
  }

  Result<SizedInt> read_integer_at(std::uint64_t off) const {
    const unsigned nibble = doc_[off] & 0x0F;
    SizedInt r;
    if (nibble <= 4 && sized(off + 1, std::uint64_t{1} << nibble, r)) return r;
    if (nibble > 4) return fail(fault("unsupported integer width"));
    return read_sized(off + 1, std::uint64_t{1} << nibble);
  }

  Result<Counted> read_count(std::uint64_t off) const {
    const unsigned nibble = doc_[off] & 0x0F;
    if (nibble < 15) return Counted{nibble, off + 1};
    if (off + 1 >= O_) {
      return fail(fault(fmt::format("count of object at 0x{:x} lies past the object area", off)));
    }
    const std::uint8_t marker = doc_[off + 1];
    if ((marker >> 4) != 0x1) {
      return fail(fault(fmt::format("count of object at 0x{:x} is not an integer (marker 0x{:02x})", off, marker)));
    }
    SizedInt c = TRY(read_integer_at(off + 1));
    return Counted{c.lo, c.next};
  }

  // Count and start of the object at off when all is in order and `count`
  // items of `unit` bytes fit before the offset table; false sends the caller
  // down the checked path, which names the failure.
  [[gnu::always_inline]] bool counted_fast(std::uint64_t off, std::uint64_t unit, Counted& c) const {
    const unsigned nibble = doc_[off] & 0x0F;
    if (nibble < 15) {
      c = Counted{nibble, off + 1};
    } else {
      if (off + 1 >= O_) return false;
      const std::uint8_t m = doc_[off + 1];
      if ((m >> 4) != 0x1 || (m & 0x0F) > 3) return false;
      const std::uint64_t w = std::uint64_t{1} << (m & 0x0F);
      if (w > O_ - off - 2) return false;
      c = Counted{load_width(doc_.data() + off + 2, w), off + 2 + w};
    }
    return c.start <= O_ && c.count <= (O_ - c.start) / unit;
  }

  // Checks that `count` items of `unit` bytes fit between start and the
  // offset table; `what` names the failure.
  Result<void> check_span(std::uint64_t off, const Counted& c, std::uint64_t unit, std::string_view what) const {
    const bool fits = c.start <= O_ && c.count <= (O_ - c.start) / unit;
    if (fits) return {};
    const std::int64_t avail = static_cast<std::int64_t>(O_ - c.start);
    if (unit == 2) {
      std::string twice = c.count > kAllOnes / 2 ? fmt::format("2*{}", c.count) : std::to_string(c.count * 2);
      return fail(fault(fmt::format("{} at 0x{:x} of {} bytes exceeds the {} bytes available", what, off, twice, avail)));
    }
    return fail(fault(fmt::format("{} at 0x{:x} of {} bytes exceeds the {} bytes available", what, off, c.count, avail)));
  }

  Result<void> charge(std::uint64_t bytes) {
    if (bytes > budget_) return fail(fault("document expands beyond the decoding limit"));
    budget_ -= bytes;
    return {};
  }

  Result<void> value_at(std::uint64_t ref, Value& out) {
    if (ref >= N_) return fail(fault(fmt::format("reference {} out of range ({} objects)", ref, N_)));
    const std::uint64_t off = entry(ref);
    if (off < kHeaderSize || off > O_ - 1) {
      return fail(fault(fmt::format("object {} offset 0x{:x} out of range (object area ends at 0x{:x})", ref, off, O_)));
    }
    TRY(charge(kNodeCost));
    return parse_object_at(off, out);
  }

  // Offset-table entry of a reference below N; validate_trailer has read
  // every entry, so the width is supported and the bytes are in the document.
  [[gnu::always_inline]] std::uint64_t entry(std::uint64_t ref) const {
    const std::uint8_t* p = doc_.data() + O_ + ref * W_;
    return W_ == 16 ? load_width(p + 8, 8) : load_width(p, W_);
  }

  Result<void> parse_object_at(std::uint64_t off, Value& out) {
    const std::uint8_t marker = doc_[off];
    const unsigned nibble = marker & 0x0F;
    switch (marker >> 4) {
      case 0x0:
        if (nibble == 0x8 || nibble == 0x9) {
          out.variant().emplace<Boolean>(Boolean{nibble == 0x9});
          return {};
        }
        break;
      case 0x1: {
        SizedInt v = TRY(read_integer_at(off));
        out.variant().emplace<Integer>(Integer{v.hi == kAllOnes, v.lo});
        return {};
      }
      case 0x2:
        return read_real(off, nibble, out);
      case 0x3:
        return read_date(off, out);
      case 0x4: {
        Counted c;
        if (!counted_fast(off, 1, c)) {
          c = TRY(read_count(off));
          TRY(check_span(off, c, 1, "data"));
        }
        TRY(charge(c.count));
        const std::uint8_t* p = doc_.data() + c.start;
        out.variant().emplace<Data>().value.assign(p, p + c.count);
        return {};
      }
      case 0x5: {
        Counted c;
        if (!counted_fast(off, 1, c)) {
          c = TRY(read_count(off));
          TRY(check_span(off, c, 1, "string"));
        }
        TRY(charge(c.count));
        latin1_to_utf8(as_chars(doc_.subspan(c.start, c.count)), out.variant().emplace<String>().value);
        return {};
      }
      case 0x6: {
        Counted c;
        if (!counted_fast(off, 2, c)) {
          c = TRY(read_count(off));
          TRY(check_span(off, c, 2, "UTF-16 string"));
        }
        TRY(charge(c.count * 3));
        utf16be_to_utf8(doc_.data() + c.start, c.count, out.variant().emplace<String>().value);
        return {};
      }
      case 0x8: {
        SizedInt v = TRY(read_sized(off + 1, nibble + 1));
        out.variant().emplace<Uid>(Uid{v.lo});
        return {};
      }
      case 0xA:
        return read_container(off, false, out);
      case 0xD:
        return read_container(off, true, out);
      default:
        break;
    }
    return fail(fault(fmt::format("unknown marker 0x{:02x} at 0x{:x}", marker, off)));
  }

  Result<void> read_real(std::uint64_t off, unsigned nibble, Value& out) const {
    if (nibble != 2 && nibble != 3) return fail(fault("unsupported real width"));
    SizedInt v = TRY(read_sized(off + 1, std::uint64_t{1} << nibble));
    out.variant().emplace<Real>(real_of(nibble, v.lo));
    return {};
  }

  Result<void> read_date(std::uint64_t off, Value& out) const {
    SizedInt v = TRY(read_sized(off + 1, 8));
    Date date;
    if (!date_of(v.lo, date)) return fail(fault(fmt::format("date at 0x{:x} out of the representable range", off)));
    out.variant().emplace<Date>(date);
    return {};
  }

  // The date whose seconds since the reference date have the bit pattern
  // `bits`; false when the instant has no node form.
  static bool date_of(std::uint64_t bits, Date& date) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    const double t = d + kAppleEpochSeconds;
    // Instants beyond int64 nanoseconds (about 1678..2262) have no node form.
    if (!(std::fabs(t) < kMaxDateSeconds)) return false;
    const double whole = std::trunc(t);
    std::int64_t secs = static_cast<std::int64_t>(whole);
    std::int64_t nanos = static_cast<std::int64_t>((t - whole) * 1e9);
    if (nanos < 0) {
      nanos += 1'000'000'000;
      secs -= 1;
    }
    date.instant = std::chrono::sys_time<std::chrono::nanoseconds>(
        std::chrono::nanoseconds(secs * 1'000'000'000 + nanos));
    return true;
  }

  static Real real_of(unsigned nibble, std::uint64_t bits) {
    if (nibble == 2) {
      const auto narrow = static_cast<std::uint32_t>(bits);
      float f;
      std::memcpy(&f, &narrow, sizeof f);
      return Real{false, static_cast<double>(f)};
    }
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return Real{true, d};
  }

  // Arrays and dictionaries: cycle and depth checks, then the reference list.
  Result<void> read_container(std::uint64_t off, bool dict, Value& out) {
    if (std::find(stack_.begin(), stack_.end(), off) != stack_.end()) return fail(cycle_error(off));
    if (stack_.size() >= static_cast<std::size_t>(kMaxNestingDepth)) {
      return fail(fault(fmt::format("object at 0x{:x} nests deeper than {} levels", off, kMaxNestingDepth)));
    }
    stack_.push_back(off);
    Result<void> r = dict ? read_dictionary(off, out) : read_array(off, out);
    stack_.pop_back();
    return r;
  }

  // Bounds of a list of `count` references at start; allocation only after it.
  Result<void> check_refs(std::uint64_t start, std::uint64_t count) const {
    if (start > O_ || count > (O_ - start) / R_) {
      return fail(fault(fmt::format("references at 0x{:x} ({} of them) run past the object area at 0x{:x}", start, count, O_)));
    }
    return {};
  }

  [[gnu::always_inline]] std::uint64_t ref_at(std::uint64_t start, std::uint64_t i) const {
    // check_refs guaranteed start + count*R <= O, so a plain load is in bounds.
    const std::uint8_t* p = doc_.data() + start + i * R_;
    return R_ == 16 ? load_width(p + 8, 8) : load_width(p, R_);
  }

  Result<void> check_ref_width() const {
    if (R_ > 8 && R_ != 16) return fail(fault("unsupported integer width"));
    return {};
  }

  Result<void> read_array(std::uint64_t off, Value& out) {
    Counted c;
    if (!counted_fast(off, R_, c)) {
      c = TRY(read_count(off));
      TRY(check_refs(c.start, c.count));
    }
    if (c.count > 0) TRY(check_ref_width());
    TRY(charge(c.count * kNodeCost));
    std::vector<Value>& items = out.variant().emplace<Array>().items;
    items.resize(c.count);
    for (std::uint64_t i = 0; i < c.count; ++i) TRY(value_at(ref_at(c.start, i), items[i]));
    return {};
  }

  Result<void> read_dictionary(std::uint64_t off, Value& out) {
    Counted c;
    if (!counted_fast(off, 2 * R_, c)) {
      c = TRY(read_count(off));
      if (c.count > kAllOnes / 2) {
        return fail(fault(fmt::format("references at 0x{:x} ({} of them) run past the object area at 0x{:x}", c.start, c.count, O_)));
      }
      TRY(check_refs(c.start, 2 * c.count));
    }
    const std::uint64_t n = c.count;
    if (n > 0) TRY(check_ref_width());
    TRY(charge(n * (kNodeCost + sizeof(std::string))));
    Dictionary& d = out.variant().emplace<Dictionary>();
    d.entries.resize(n);
    // Every key and value is decoded before any pair is formed, so a broken
    // object in a dropped pair still fails the document.
    std::uint64_t bad_key = kAllOnes;
    Value key;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t ref = ref_at(c.start, i);
      if (short_ascii_key(ref, d.entries[i].key)) continue;
      TRY(value_at(ref, key));
      if (String* s = key.get_if<String>()) {
        d.entries[i].key = std::move(s->value);
      } else if (bad_key == kAllOnes) {
        bad_key = i;
      }
    }
    for (std::uint64_t i = 0; i < n; ++i) TRY(value_at(ref_at(c.start, n + i), d.entries[i].value));
    if (bad_key != kAllOnes) {
      return fail(fault(fmt::format("dictionary at 0x{:x}: key {} is not a string", off, bad_key)));
    }
    drop_duplicate_keys(d);
    return {};
  }

  // The common key: a one-byte string with a short count, all ASCII. Decoded
  // straight into the key; anything else takes the general path.
  bool short_ascii_key(std::uint64_t ref, Key& key) {
    if (ref >= N_) return false;
    const std::uint64_t off = entry(ref);
    if (off < kHeaderSize || off > O_ - 1) return false;
    const std::uint8_t marker = doc_[off];
    const std::uint64_t count = marker & 0x0F;
    if ((marker >> 4) != 0x5 || count == 15 || count > O_ - off - 1) return false;
    const std::string_view text = as_chars(doc_.subspan(off + 1, count));
    if (!is_ascii(text) || kNodeCost + count > budget_) return false;
    budget_ -= kNodeCost + count;
    key.assign(text);
    return true;
  }

  // Marks in `drop` (sized then) every key equal to an earlier one; false,
  // leaving `drop` empty, when the keys are unique.
  static bool find_duplicates(const std::vector<Dictionary::Entry>& entries, std::vector<bool>& drop) {
    const std::size_t n = entries.size();
    auto key = [&](std::size_t i) { return entries[i].key.view(); };
    if (n < 2) return false;
    // Writers sort their keys: strictly ascending keys have no duplicates.
    bool ascending = true;
    for (std::size_t i = 1; i < n && ascending; ++i) ascending = key(i - 1) < key(i);
    if (ascending) return false;
    bool any = false;
    if (n <= 24) {
      for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if ((drop.empty() || !drop[j]) && key(j) == key(i)) {
            if (drop.empty()) drop.assign(n, false);
            drop[i] = any = true;
            break;
          }
        }
      }
    } else {
      drop.assign(n, false);
      std::unordered_set<std::string_view> seen;
      seen.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        if (!seen.insert(key(i)).second) drop[i] = any = true;
      }
    }
    return any;
  }

  // First occurrence wins; later pairs with the same key are dropped.
  static void drop_duplicate_keys(Dictionary& d) {
    std::vector<bool> drop;
    if (!find_duplicates(d.entries, drop)) return;
    const std::size_t n = d.size();
    std::size_t w = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (drop[i]) continue;
      if (w != i) d.entries[w] = std::move(d.entries[i]);
      ++w;
    }
    d.entries.resize(w);
  }

  // ---- Fast pass. Accepts a subset of what the checked pass accepts (plain
  // widths, short counts, string keys) and charges the same budget at the
  // same points, so it never takes a document the checked pass refuses.
  // Builds the value of `ref` in `out`; false at the first doubt.

  std::uint64_t spent() const { return granted_ - budget_; }

  // A T node in `slot`, which holds a default node (an empty dictionary):
  // that owns nothing, so its storage is reused without running its
  // destructor, which would cost a call per node.
  template <class T, class... Args>
  [[gnu::always_inline]] static T& build(Value& slot, Args&&... args) {
    return *std::get_if<T>(std::construct_at(&slot.variant(), std::in_place_type<T>, std::forward<Args>(args)...));
  }

  [[gnu::always_inline]] bool take(std::uint64_t bytes) {
    if (bytes > budget_ && !refill(bytes)) return false;
    budget_ -= bytes;
    return true;
  }

  // A reader of a split decode draws what it lacks from the shared pool, so
  // all of them together never take more than one reader would be allowed.
  bool refill(std::uint64_t bytes) {
    if (pool_ == nullptr) return false;
    const std::uint64_t need = bytes - budget_;
    std::uint64_t left = pool_->load(std::memory_order_relaxed);
    std::uint64_t grant;
    do {
      if (left < need) return false;
      grant = std::min(left, std::max(need, kBudgetPiece));
    } while (!pool_->compare_exchange_weak(left, left - grant, std::memory_order_relaxed));
    budget_ += grant;
    granted_ += grant;
    return true;
  }

  // The offset of object `ref` when it lies in the object area.
  [[gnu::always_inline]] bool object_offset(std::uint64_t ref, std::uint64_t& off) const {
    if (ref >= N_) return false;
    off = load_width(doc_.data() + O_ + ref * W_, W_);
    return off >= kHeaderSize && off <= O_ - 1;
  }

  // Inline in the children loops; only a container is a call.
  [[gnu::always_inline]] bool fast_push(std::uint64_t ref, Value& out) {
    std::uint64_t off;
    if (!object_offset(ref, off) || !take(kNodeCost)) return false;
    const std::uint8_t marker = doc_[off];
    const unsigned nibble = marker & 0x0F;
    SizedInt v;
    Counted c;
    switch (marker >> 4) {
      case 0x0:
        if (nibble != 0x8 && nibble != 0x9) return false;
        build<Boolean>(out, Boolean{nibble == 0x9});
        return true;
      case 0x1:
        if (nibble > 4 || !sized(off + 1, std::uint64_t{1} << nibble, v)) return false;
        build<Integer>(out, Integer{v.hi == kAllOnes, v.lo});
        return true;
      case 0x2:
        if ((nibble != 2 && nibble != 3) || !sized(off + 1, std::uint64_t{1} << nibble, v)) return false;
        build<Real>(out, real_of(nibble, v.lo));
        return true;
      case 0x3: {
        Date date;
        if (!sized(off + 1, 8, v) || !date_of(v.lo, date)) return false;
        build<Date>(out, date);
        return true;
      }
      case 0x4: {
        if (!counted_fast(off, 1, c) || !take(c.count)) return false;
        const std::uint8_t* p = doc_.data() + c.start;
        build<Data>(out).value.assign(p, p + c.count);
        return true;
      }
      case 0x5:
      case 0x6: {
        return fast_text(off, 0, build<String>(out).value);
      }
      case 0x8:
        if ((nibble >= 8 && nibble != 15) || !sized(off + 1, nibble + 1, v)) return false;
        build<Uid>(out, Uid{v.lo});
        return true;
      case 0xA:
      case 0xD:
        return fast_container(off, marker >> 4 == 0xD, out);
      default:
        return false;
    }
  }

  // The text of the string object at off, after `extra` more bytes of
  // budget, into the empty `text`.
  bool fast_text(std::uint64_t off, std::uint64_t extra, std::string& text) {
    Counted c;
    if ((doc_[off] >> 4) == 0x5) {
      if (!counted_fast(off, 1, c) || !take(extra + c.count)) return false;
      latin1_to_utf8(as_chars(doc_.subspan(c.start, c.count)), text);
      return true;
    }
    if (!counted_fast(off, 2, c) || !take(extra + c.count * 3)) return false;
    utf16be_to_utf8(doc_.data() + c.start, c.count, text);
    return true;
  }

  bool fast_text(std::uint64_t off, std::uint64_t extra, Key& key) {
    text_.clear();
    if (!fast_text(off, extra, text_)) return false;
    key.assign(text_);
    return true;
  }

  [[gnu::noinline]] bool fast_container(std::uint64_t off, bool dict, Value& out) {
    if (std::find(stack_.begin(), stack_.end(), off) != stack_.end()) return false;
    if (stack_.size() >= static_cast<std::size_t>(kMaxNestingDepth)) return false;
    stack_.push_back(off);
    const bool ok = dict ? fast_dictionary(off, out) : fast_array(off, out);
    stack_.pop_back();
    return ok;
  }

  bool fast_array(std::uint64_t off, Value& out) {
    Counted c;
    if (!counted_fast(off, R_, c) || !take(c.count * kNodeCost)) return false;
    std::vector<Value>& items = build<Array>(out).items;
    items.resize(c.count);
    for (std::uint64_t i = 0; i < c.count; ++i) {
      if (!fast_push(ref_at(c.start, i), items[i])) return false;
    }
    return true;
  }

  bool fast_dictionary(std::uint64_t off, Value& out) {
    Counted c;
    if (!counted_fast(off, 2 * R_, c) || !take(c.count * (kNodeCost + sizeof(std::string)))) return false;
    const std::uint64_t n = c.count;
    Dictionary& d = build<Dictionary>(out);
    if (!fast_keys(c, d)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (!fast_push(ref_at(c.start, n + i), d.entries[i].value)) return false;
    }
    return true;
  }

  // Dictionaries of one kind of record reference the same key objects in the
  // same order. The last duplicate-free dictionary of each small size is
  // remembered; one whose key references are byte-equal copies its keys and
  // is charged what they cost, instead of decoding and comparing them again.
  // Built nodes do not move during the pass (every list is reserved whole).
  struct KeyShape {
    const Dictionary* last = nullptr;
    std::uint64_t refs = 0;    // offset of its key references
    std::uint64_t charge = 0;  // budget its keys took
  };
  static constexpr std::uint64_t kShapes = 32;

  bool fast_keys(const Counted& c, Dictionary& d) {
    const std::uint64_t n = c.count;
    KeyShape* shape = n > 0 && n < kShapes ? &shapes_[n] : nullptr;
    if (shape != nullptr && shape->last != nullptr &&
        std::memcmp(doc_.data() + shape->refs, doc_.data() + c.start, n * R_) == 0) {
      if (!take(shape->charge)) return false;
      // Each key made as a copy, not made empty and then assigned.
      d.entries.reserve(n);
      for (const Dictionary::Entry& e : shape->last->entries) d.entries.emplace_back(e.key);
      return true;
    }
    const std::uint64_t before = spent();
    d.entries.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint64_t key_off;
      if (!object_offset(ref_at(c.start, i), key_off)) return false;
      const unsigned kind = doc_[key_off] >> 4;
      if ((kind != 0x5 && kind != 0x6) || !fast_text(key_off, kNodeCost, d.entries[i].key)) return false;
    }
    // Repeated keys are rare; the checked pass drops them.
    std::vector<bool> drop;
    if (find_duplicates(d.entries, drop)) return false;
    if (shape != nullptr) *shape = KeyShape{&d, c.start, spent() - before};
    return true;
  }

  // ---- Split decode: the fast pass over a large document with the children
  // of one big container (the root's, or a root child's) read by several
  // threads, a reader for each of its contiguous ranges. Every
  // reader starts from the same path (cycle and depth state) and draws from
  // one shared budget, and the tree is built from the doc bytes alone, so
  // when every reader succeeds the tree equals the one-thread pass's. At any
  // doubt the whole result is dropped and the caller reads the document
  // alone, which also gives the canonical error.

  std::optional<Value> split_decode(std::uint64_t budget) {
    const internal::BinarySplit mode = split_mode();
    if (mode == internal::BinarySplit::kNever) return std::nullopt;
    if (mode == internal::BinarySplit::kAlways) {
      workers_ = kMaxSplitWorkers;
      min_split_ = 2;
    } else {
      const unsigned hw = processor_count();
      if (doc_.size() < internal::kSplitMinBytes || hw < 2) return std::nullopt;
      workers_ = std::min(hw, kMaxSplitWorkers);
      min_split_ = internal::kSplitMinChildren;
    }
    std::atomic<std::uint64_t> pool{budget};
    BinaryReader lead = *this;
    lead.pool_ = &pool;
    lead.budget_ = lead.granted_ = 0;
    Value root;
    if (!lead.split_child(top_, root, true)) return std::nullopt;
    if (lead.split_) g_split_trees.fetch_add(1, std::memory_order_relaxed);
    return root;
  }

  // fast_push of `ref`; a container is read by split_container, which
  // splits its children or, when `descend`, looks one level deeper.
  bool split_child(std::uint64_t ref, Value& out, bool descend) {
    std::uint64_t off;
    if (!object_offset(ref, off)) return false;
    const unsigned kind = doc_[off] >> 4;
    if (kind != 0xA && kind != 0xD) return fast_push(ref, out);
    if (!take(kNodeCost)) return false;
    if (std::find(stack_.begin(), stack_.end(), off) != stack_.end()) return false;
    if (stack_.size() >= static_cast<std::size_t>(kMaxNestingDepth)) return false;
    stack_.push_back(off);
    const bool ok = split_container(off, kind == 0xD, out, descend);
    stack_.pop_back();
    return ok;
  }

  // fast_array / fast_dictionary with the children read by split_children.
  bool split_container(std::uint64_t off, bool dict, Value& out, bool descend) {
    Counted c;
    if (!counted_fast(off, dict ? 2 * R_ : R_, c)) return false;
    if (!take(c.count * (dict ? kNodeCost + sizeof(std::string) : kNodeCost))) return false;
    Slots children;
    std::uint64_t first = c.start;
    if (dict) {
      Dictionary& d = build<Dictionary>(out);
      if (!fast_keys(c, d)) return false;
      children.entries = d.entries.data();
      first += c.count * R_;
    } else {
      std::vector<Value>& items = build<Array>(out).items;
      items.resize(c.count);
      children.items = items.data();
    }
    if (c.count >= min_split_) return split_children(first, c.count, children);
    for (std::uint64_t i = 0; i < c.count; ++i) {
      const std::uint64_t ref = ref_at(first, i);
      if (!(descend ? split_child(ref, children[i], false) : fast_push(ref, children[i]))) return false;
    }
    return true;
  }

  // Where a container's children go: an array's items or a dictionary's values.
  struct Slots {
    Value* items = nullptr;
    Dictionary::Entry* entries = nullptr;
    Value& operator[](std::uint64_t i) const { return entries != nullptr ? entries[i].value : items[i]; }
  };

  // The `count` children whose references start at `first`, built in `out`
  // in order. Threads share only the document (read-only), the budget pool
  // and the failure flag; each range has its own reader and its own part of
  // `out`, and every range is done before the tree is used.
  bool split_children(std::uint64_t first, std::uint64_t count, const Slots& out) {
    const unsigned n = workers_;
    std::vector<BinaryReader> readers(n, *this);
    for (BinaryReader& r : readers) {
      r.budget_ = r.granted_ = 0;
      std::fill(std::begin(r.shapes_), std::end(r.shapes_), KeyShape{});
    }
    split_ = true;
    std::atomic<bool> failed{false};
    for_each_index(n, n, [&](std::size_t w) {
      const std::uint64_t begin = count * w / n, end = count * (w + 1) / n;
      try {
        for (std::uint64_t i = begin; i < end; ++i) {
          if (failed.load(std::memory_order_relaxed) || !readers[w].fast_push(ref_at(first, i), out[i])) {
            failed.store(true, std::memory_order_relaxed);
            return;
          }
        }
      } catch (...) {
        failed.store(true, std::memory_order_relaxed);
      }
    });
    return !failed.load(std::memory_order_relaxed);
  }

  Error cycle_error(std::uint64_t off) const {
    std::string chain;
    for (std::uint64_t o : stack_) chain += fmt::format("0x{:x} > ", o);
    return fault(fmt::format("object at 0x{:x} contains itself: {}0x{:x}", off, chain, off));
  }

  ByteView doc_;
  std::uint64_t N_ = 0, W_ = 0, R_ = 0, O_ = 0, T_ = 0, top_ = 0;
  std::uint64_t budget_ = 0;
  // All the budget given to the fast pass, so that what take() has charged
  // (for KeyShape) is known without a second counter to update per node.
  std::uint64_t granted_ = 0;
  std::atomic<std::uint64_t>* pool_ = nullptr;  // split decode only
  unsigned workers_ = 0;
  bool split_ = false;  // some container's children were read by threads
  std::uint64_t min_split_ = 0;
  std::vector<std::uint64_t> stack_;
  KeyShape shapes_[kShapes];
  std::string text_;  // a key's text on its way into the key
};

}  // namespace

namespace internal {
void set_binary_split_ForTesting(BinarySplit mode) {
  g_split_mode.store(static_cast<int>(mode), std::memory_order_relaxed);
}
std::uint64_t binary_split_trees_ForTesting() { return g_split_trees.load(std::memory_order_relaxed); }
}  // namespace internal

Result<Value> read_binary(ByteView data) {
  BinaryReader reader(data);
  auto root = reader.parse();
  if (!root) return fail(malformed_error("binary", std::move(root).error()));
  return std::move(*root);
}

}  // namespace tobrin::plist
