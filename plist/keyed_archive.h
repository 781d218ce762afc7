// Keyed archives: a dictionary whose "$objects" array is the object table and
// whose "$top" dictionary names the roots, every other value referring to a
// table entry by UID. Here are the archive's fixed words and the one way to
// reach its table, its roots and the entry a UID names; what the entries
// mean (classes, members) is each reader's.
//
// A view: it points into the value it was made from, which must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "plist/value.h"

namespace tobrin::plist {

namespace archive_words {
inline constexpr std::string_view kArchiverKey = "$archiver";
inline constexpr std::string_view kArchiverName = "NSKeyedArchiver";
inline constexpr std::string_view kVersionKey = "$version";
inline constexpr std::uint64_t kArchiveVersion = 100000;
inline constexpr std::string_view kTopKey = "$top";
inline constexpr std::string_view kRootKey = "root";
inline constexpr std::string_view kObjectsKey = "$objects";
inline constexpr std::string_view kNullEntry = "$null";
inline constexpr std::string_view kClassKey = "$class";
inline constexpr std::string_view kClassesKey = "$classes";
inline constexpr std::string_view kClassNameKey = "$classname";
}  // namespace archive_words

class KeyedArchive {
 public:
  // The archive in `archive`; nullopt unless it is a dictionary with an
  // "$objects" array. A "$top" that is missing or no dictionary has no roots.
  static std::optional<KeyedArchive> of(const Value& archive);
  static std::optional<KeyedArchive> of(const Dictionary& archive);
  // The view of a table (and top) the caller has found itself.
  explicit KeyedArchive(const Array& objects, const Dictionary* top = nullptr) : objects_(&objects), top_(top) {}

  const Array& objects() const { return *objects_; }
  // "$top", or nullptr.
  const Dictionary* top() const { return top_; }
  // The top's member `key` ("root" for most archives) as stored, unresolved;
  // nullptr when there is none.
  const Value* top_member(std::string_view key = archive_words::kRootKey) const;

  // The entry UID `uid` names; nullptr past the table.
  const Value* entry(std::uint64_t uid) const {
    return uid < objects_->items.size() ? &objects_->items[uid] : nullptr;
  }
  // The entry `ref` names; nullptr unless it is a UID inside the table.
  const Value* referenced(const Value* ref) const {
    const Uid* uid = ref ? ref->get_if<Uid>() : nullptr;
    return uid ? entry(uid->value) : nullptr;
  }
  // The same, when that entry is a dictionary.
  const Dictionary* dictionary(const Value* ref) const {
    const Value* v = referenced(ref);
    return v ? v->get_if<Dictionary>() : nullptr;
  }

 private:
  const Array* objects_;
  const Dictionary* top_;
};

}  // namespace tobrin::plist
