#include "device/dtx/archive_view.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "device/dtx/archive_decoder.h"
#include "device/dtx/dtx_words.h"
#include "plist/binary_reader.h"
#include "plist/binary_view.h"
#include "plist/value.h"

namespace tobrin::device::dtx {
namespace {

using plist::BinaryObject;
using Type = plist::BinaryObject::Type;

// Thrown at the first doubt; unarchive_plain turns it into nullopt.
struct Decline {};

[[noreturn]] void decline() { throw Decline{}; }

// What the tree reader charges for a node and for a dictionary entry.
constexpr std::uint64_t kNode = sizeof(plist::Value);
constexpr std::uint64_t kEntry = sizeof(plist::Value) + sizeof(std::string);
// Members of an object entry compared pairwise for duplicates.
constexpr std::uint64_t kMaxMembers = 16;
constexpr std::size_t kLinearKeys = 16;

bool is_array_class(std::string_view n) {
  return n == words::kArrayClass || n == words::kMutableArrayClass || n == words::kSetClass ||
         n == words::kMutableSetClass;
}
bool is_dictionary_class(std::string_view n) {
  return n == words::kDictionaryClass || n == words::kMutableDictionaryClass;
}

class PlainArchive {
 public:
  PlainArchive(const plist::BinaryView& view, ByteView doc, ByteView* held)
      : view_(view),
        doc_(doc),
        tree_budget_(plist::kBinaryExpansionBase + plist::kBinaryExpansionFactor * doc.size()),
        held_(held) {}

  List decode() {
    const BinaryObject root = object(view_.top());
    if (root.type != Type::kDictionary || root.count != 4) decline();
    charge(kNode + root.count * kEntry);
    std::optional<BinaryObject> archiver, version, top, objects;
    for (std::uint64_t i = 0; i < root.count; ++i) {
      const BinaryObject key = key_at(root, i);
      const BinaryObject value = object(view_.reference(root, root.count + i));
      const std::string_view name = text_of(key);
      std::optional<BinaryObject>* slot = name == words::kArchiverKey ? &archiver
                                          : name == words::kVersionKey ? &version
                                          : name == words::kTopKey     ? &top
                                          : name == words::kObjectsKey ? &objects
                                                                       : nullptr;
      if (slot == nullptr || slot->has_value()) decline();
      *slot = value;
    }
    if (archiver->type != Type::kText || text_of(*archiver) != words::kArchiverName) decline();
    charge(kNode + archiver->count);
    if (version->type != Type::kInteger || version->negative || version->bits != words::kArchiveVersion) decline();
    charge(kNode);
    if (top->type != Type::kDictionary || top->count != 1) decline();
    const BinaryObject root_key = key_at(*top, 0);
    const BinaryObject root_uid = object(view_.reference(*top, 1));
    if (text_of(root_key) != words::kRootKey || root_uid.type != Type::kUid) decline();
    charge(kNode + kEntry + kNode);
    table_ = *objects;
    if (table_.type != Type::kArray) decline();
    charge(kNode + table_.count * kNode);
    state_.assign(table_.count, 0);
    value_budget_ = std::clamp<std::size_t>(table_.count * kValuesPerEntry, kMinValueBudget, kMaxDecodedValues);
    byte_budget_ = std::clamp<std::size_t>(doc_.size() * kBytesPerInputByte, kMinByteBudget, kMaxDecodedBytes);
    List out;
    hold_next_ = held_ != nullptr;
    out.push_back(resolve(root_uid.bits));
    // The tree reader reads every entry, also those nothing refers to, and
    // the reference lists that no resolution read.
    for (std::uint64_t i = 0; i < table_.count; ++i) {
      // An entry checked on the way holds no unread lists unless it is an
      // object entry no resolution read: no need to read it again.
      if ((state_[i] & kChecked) && !(state_[i] & kObjectEntry)) continue;
      if (state_[i] & kListsRead) continue;
      const BinaryObject o = entry(i);
      if (o.type == Type::kDictionary) {
        check_list(o, words::kElementsKey);
        check_list(o, words::kKeysKey);
      }
    }
    return out;
  }

 private:
  BinaryObject object(std::uint64_t ref) const {
    BinaryObject o;
    if (view_.common_object(ref, o)) return o;
    auto checked = view_.object(ref);
    if (!checked) decline();
    return *checked;
  }

  // A key of a plist dictionary: one-byte text, charged as the tree reader does.
  BinaryObject key_at(const BinaryObject& dict, std::uint64_t i) {
    const BinaryObject key = object(view_.reference(dict, i));
    if (key.type != Type::kText) decline();
    charge(kNode + key.count);
    return key;
  }

  // One-byte text as it stands; only ASCII compares equal to the words.
  std::string_view text_of(const BinaryObject& text) const {
    return as_chars(view_.bytes(text));
  }

  void charge(std::uint64_t bytes) {
    if (bytes > tree_budget_ - spent_) decline();
    spent_ += bytes;
  }

  void count(std::size_t values, std::size_t bytes) {
    values_ += values;
    bytes_ += bytes;
    if (values_ > value_budget_ || bytes_ > byte_budget_) decline();
  }

  // A scalar as the tree reader charges it; dates and containers decline.
  void check_scalar(const BinaryObject& o) {
    switch (o.type) {
      case Type::kData:
      case Type::kText: charge(kNode + o.count); return;
      case Type::kWideText: charge(kNode + o.count * 3); return;
      case Type::kBoolean:
      case Type::kInteger:
      case Type::kReal:
      case Type::kUid: charge(kNode); return;
      default: decline();
    }
  }

  // The members an object's class and lists are under.
  struct Members {
    std::optional<BinaryObject> cls, elements, keys;
  };

  // Entry `uid` of the object table, checked once: a scalar, or an object
  // whose members (unique one-byte keys) are scalars or lists of scalars.
  // The elements of its reference lists are checked where they are read
  // (resolve_list), or at the end. An object entry's members are kept
  // from its check (checked_members_).
  BinaryObject entry(std::uint64_t uid) {
    if (uid >= table_.count) decline();
    const BinaryObject o = object(view_.reference(table_, uid));
    if (state_[uid] & kChecked) return o;
    if (o.type != Type::kDictionary) {
      check_scalar(o);
      state_[uid] |= kChecked;
    } else {
      check_object(uid, o);
    }
    return o;
  }

  // Out of line: the scalars' path through entry() stays short.
  [[gnu::noinline]] void check_object(std::uint64_t uid, const BinaryObject& o) {
    if (o.count > kMaxMembers) decline();
    charge(kNode + o.count * kEntry);
    bool lists = false;
    checked_ = kNoEntry;
    Members& m = checked_members_;
    m = Members{};
    for (std::uint64_t i = 0; i < o.count; ++i) {
      const std::string_view key = text_of(key_at(o, i));
      for (std::uint64_t j = 0; j < i; ++j) {
        if (text_of(object(view_.reference(o, j))) == key) decline();
      }
      const BinaryObject value = object(view_.reference(o, o.count + i));
      if (value.type == Type::kArray) {
        charge(kNode + value.count * kNode);
        if (is_reference_list(key)) {
          lists = true;
        } else {
          check_elements(value);
        }
      } else {
        check_scalar(value);
      }
      if (std::optional<BinaryObject>* slot = member_slot(m, key)) *slot = value;
    }
    // An object without reference lists has none left to read at the end.
    state_[uid] |= lists ? kChecked | kObjectEntry : kChecked | kObjectEntry | kListsRead;
    checked_ = uid;
  }

  static bool is_reference_list(std::string_view key) { return key == words::kElementsKey || key == words::kKeysKey; }

  void check_elements(const BinaryObject& list) {
    for (std::uint64_t k = 0; k < list.count; ++k) check_scalar(object(view_.reference(list, k)));
  }

  void check_list(const BinaryObject& o, std::string_view name) {
    const auto list = member(o, name);
    if (list && list->type == Type::kArray) check_elements(*list);
  }

  static std::optional<BinaryObject>* member_slot(Members& m, std::string_view key) {
    return key == words::kClassKey      ? &m.cls
           : key == words::kElementsKey ? &m.elements
           : key == words::kKeysKey     ? &m.keys
                                        : nullptr;
  }

  // The members of an object entry, found in one pass (entry() checked that
  // its keys differ).
  Members members(const BinaryObject& o) const {
    Members m;
    for (std::uint64_t i = 0; i < o.count; ++i) {
      if (std::optional<BinaryObject>* slot = member_slot(m, text_of(object(view_.reference(o, i))))) {
        *slot = object(view_.reference(o, o.count + i));
      }
    }
    return m;
  }

  // The member `name` of an object entry, or nullopt.
  std::optional<BinaryObject> member(const BinaryObject& o, std::string_view name) const {
    for (std::uint64_t i = 0; i < o.count; ++i) {
      if (text_of(object(view_.reference(o, i))) == name) return object(view_.reference(o, o.count + i));
    }
    return std::nullopt;
  }

  std::string text(const BinaryObject& t) const {
    std::string out;
    view_.append_text(t, out);
    return out;
  }

  Dynamic resolve(std::uint64_t uid) {
    List one;
    resolve_into(uid, one);
    return std::move(one.front());
  }

  // The value of entry `uid` made in place at the end of `out`.
  void resolve_into(std::uint64_t uid, List& out) {
    const bool hold = std::exchange(hold_next_, false);
    const BinaryObject o = entry(uid);
    switch (o.type) {
      case Type::kInteger:
      case Type::kReal:
        count(1, 0);
        emplace_number(o, out);
        return;
      case Type::kBoolean: count(1, 0); out.emplace_back(o.bits != 0); return;
      case Type::kText:
      case Type::kWideText: {
        std::string s = text(o);
        count(1, s.size());
        out.emplace_back(std::move(s));
        return;
      }
      case Type::kData: {
        count(1, o.count);
        const ByteView b = view_.bytes(o);
        if (hold && b.size() >= kMovedDataBytes) {
          *held_ = b;
          out.emplace_back(Bytes{});
          return;
        }
        out.emplace_back(Bytes(b.begin(), b.end()));
        return;
      }
      case Type::kDictionary: resolve_object_entry(uid, o, out); return;
      default: decline();
    }
  }

  [[gnu::noinline]] void resolve_object_entry(std::uint64_t uid, const BinaryObject& o, List& out) {
    if ((state_[uid] & kInProgress) || depth_ >= kMaxArchiveDepth) decline();
    count(1, 0);
    // The first resolution checks the reference lists it reads.
    const bool first = !(state_[uid] & kListsRead);
    state_[uid] |= kInProgress | kListsRead;
    ++depth_;
    out.push_back(resolve_object(checked_ == uid ? checked_members_ : members(o), first));
    --depth_;
    state_[uid] &= static_cast<std::uint8_t>(~kInProgress);
  }

  // `m` by value: the reads below check other entries, which overwrite checked_members_.
  Dynamic resolve_object(const Members m, bool first) {
    if (!m.cls || m.cls->type != Type::kUid) decline();
    if (class_of(m.cls->bits) == kArrayRecord) {
      if (first && m.keys && m.keys->type == Type::kArray) check_elements(*m.keys);
      return Dynamic(resolve_list(m.elements, first));
    }
    List keys = resolve_list(m.keys, first);
    List values = resolve_list(m.elements, first);
    if (values.size() < keys.size()) decline();
    std::vector<std::string> names;
    names.reserve(keys.size());
    for (Dynamic& k : keys) {
      std::string* s = k.get_if<std::string>();
      if (s == nullptr) decline();
      names.push_back(std::move(*s));
    }
    if (!all_different(names)) decline();
    return Dynamic(Dict::of_unique(std::move(names), std::move(values)));
  }

  // The kind of class record `uid` (kArrayRecord or kDictionaryRecord),
  // read once: the objects of one class share their record. A device
  // writes a record of its own for every object, each with a list of its
  // own that holds the same texts: a record with the members of the last
  // one read reads the same, with the same charges.
  std::uint8_t class_of(std::uint64_t uid) {
    if (uid >= table_.count) decline();
    if (const std::uint8_t kind = state_[uid] & (kArrayRecord | kDictionaryRecord)) return kind;
    const BinaryObject record = object(view_.reference(table_, uid));
    const bool fresh = !(state_[uid] & kChecked);
    if (fresh && last_record_.state != 0 && same_members(record, last_record_.object)) {
      charge(last_record_.charged);
      state_[uid] |= last_record_.state;
      return last_record_.state & (kArrayRecord | kDictionaryRecord);
    }
    const std::uint64_t before = spent_;
    entry(uid);
    if (record.type != Type::kDictionary) decline();
    const auto name = member(record, words::kClassNameKey);
    if (!name || name->type != Type::kText) decline();
    const std::string_view class_name = text_of(*name);
    const std::uint8_t kind = is_array_class(class_name)        ? kArrayRecord
                              : is_dictionary_class(class_name) ? kDictionaryRecord
                                                                : 0;
    if (kind == 0) decline();
    state_[uid] |= kind;
    if (fresh) last_record_ = {record, spent_ - before, state_[uid]};
    return kind;
  }

  // `n` references from a container's start, as bytes.
  ByteView references(const BinaryObject& container, std::uint64_t n) const {
    return doc_.subspan(container.start, n * view_.reference_width());
  }
  bool same_references(const BinaryObject& a, const BinaryObject& b, std::uint64_t n) const {
    const ByteView x = references(a, n);
    return std::equal(x.begin(), x.end(), references(b, n).begin());
  }

  // Dictionary `a` has the keys of dictionary `b` (read in full before),
  // each with the same value or a list of the same elements.
  bool same_members(const BinaryObject& a, const BinaryObject& b) const {
    if (a.type != Type::kDictionary || a.count != b.count || !same_references(a, b, a.count)) return false;
    for (std::uint64_t i = a.count; i < 2 * a.count; ++i) {
      const std::uint64_t x = view_.reference(a, i), y = view_.reference(b, i);
      if (x == y) continue;
      const BinaryObject lx = object(x), ly = object(y);
      if (lx.type != Type::kArray || ly.type != Type::kArray || lx.count != ly.count ||
          !same_references(lx, ly, lx.count)) {
        return false;
      }
    }
    return true;
  }

  // `first`: the elements are charged as the tree reader charges them.
  List resolve_list(const std::optional<BinaryObject>& uids, bool first) {
    if (!uids || uids->type != Type::kArray) decline();
    // The elements charged at once: only the sum of the charges decides.
    if (first) charge(uids->count * kNode);
    List out;
    out.reserve(uids->count);
    for (std::uint64_t i = 0; i < uids->count; ++i) {
      const std::uint64_t ref = view_.reference(*uids, i);
      std::uint64_t uid;
      if (!view_.common_uid(ref, uid)) {
        const BinaryObject o = object(ref);
        if (o.type != Type::kUid) decline();
        uid = o.bits;
      }
      if (!take_number(uid, out)) resolve_into(uid, out);
    }
    return out;
  }

  // A number entry not read before, most of a sample's values: what
  // entry() and resolve_into() do for it, in one step. False, with nothing
  // done, for any other entry.
  bool take_number(std::uint64_t uid, List& out) {
    if (uid >= table_.count || state_[uid] != 0) return false;
    BinaryObject o;
    if (!view_.common_object(view_.reference(table_, uid), o)) return false;
    if (o.type != Type::kInteger && o.type != Type::kReal) return false;
    charge(kNode);
    state_[uid] = kChecked;
    count(1, 0);
    emplace_number(o, out);
    return true;
  }

  // An integer or real as the tree reader makes it: signed only when
  // negative, a four-byte real as a float.
  static void emplace_number(const BinaryObject& o, List& out) {
    if (o.type == Type::kReal) {
      if (o.wide) {
        out.emplace_back(o.real());
      } else {
        out.emplace_back(static_cast<float>(o.real()));
      }
    } else if (o.negative) {
      out.emplace_back(static_cast<std::int64_t>(o.bits));
    } else {
      out.emplace_back(o.bits);
    }
  }

  static bool all_different(const std::vector<std::string>& names) {
    if (names.size() <= kLinearKeys) {
      for (std::size_t i = 1; i < names.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (names[i] == names[j]) return false;
        }
      }
      return true;
    }
    bool ascending = true;  // as writers that sort their keys leave them
    for (std::size_t i = 1; i < names.size() && ascending; ++i) ascending = names[i - 1] < names[i];
    if (ascending) return true;
    std::vector<std::string_view> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  }

  const plist::BinaryView view_;  // a copy: one load less on every object read
  const ByteView doc_;
  const std::uint64_t tree_budget_;
  std::uint64_t spent_ = 0;
  BinaryObject table_;
  // By entry: kChecked, kInProgress (on the resolution path), kListsRead
  // (its reference lists were checked), kObjectEntry (checked, a dictionary),
  // kArrayRecord / kDictionaryRecord (a class record, its kind read).
  static constexpr std::uint8_t kChecked = 1, kInProgress = 2, kListsRead = 4, kObjectEntry = 8, kArrayRecord = 16,
                                kDictionaryRecord = 32;
  std::vector<std::uint8_t> state_;
  // The last class record read in full: its object, what reading it
  // charged and the state it left (0: none yet).
  struct Record {
    BinaryObject object;
    std::uint64_t charged = 0;
    std::uint8_t state = 0;
  };
  Record last_record_;
  static constexpr std::uint64_t kNoEntry = ~std::uint64_t{0};
  std::uint64_t checked_ = kNoEntry;  // the object entry checked last, its members in checked_members_
  Members checked_members_;
  std::size_t depth_ = 0;
  std::size_t values_ = 0;
  std::size_t bytes_ = 0;
  std::size_t value_budget_ = 0;
  std::size_t byte_budget_ = 0;
  ByteView* const held_;    // where a large root data value is reported instead of copied
  bool hold_next_ = false;  // the next value resolved is the root
};

}  // namespace

std::optional<List> unarchive_plain(ByteView bytes, ByteView* held) {
  auto view = plist::BinaryView::open(bytes);
  if (!view) return std::nullopt;
  ByteView root;
  if (held != nullptr) *held = {};
  try {
    List out = PlainArchive(*view, bytes, held != nullptr ? &root : nullptr).decode();
    if (held != nullptr) *held = root;
    return out;
  } catch (const Decline&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace tobrin::device::dtx
