// Test helper: a keyed archive written entry by entry, for decoder fixtures
// that the encoder would never produce. Test code only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "device/dtx/dtx_words.h"
#include "plist/plist.h"

namespace tobrin::device::dtx::testing {

inline plist::Value uid(std::uint64_t n) { return plist::Value(plist::Uid{n}); }
inline plist::Value str(std::string s) { return plist::make_string(std::move(s)); }
inline plist::Value uint(std::uint64_t n) { return plist::make_uint(n); }
inline plist::Value sint(std::int64_t n) { return plist::make_int(n); }
inline plist::Value real(double d) { return plist::make_real(d); }
inline plist::Value real32(float f) { return plist::Value(plist::Real{false, f}); }
inline plist::Value data(Bytes b) { return plist::make_data(std::move(b)); }
inline plist::Value uids(std::initializer_list<std::uint64_t> ns) {
  plist::Array a;
  for (auto n : ns) a.items.push_back(uid(n));
  return plist::Value(std::move(a));
}

class RawArchive {
 public:
  RawArchive() { objects_.items.push_back(str(std::string(words::kNullEntry))); }

  std::uint64_t add(plist::Value entry) {
    objects_.items.push_back(std::move(entry));
    return objects_.items.size() - 1;
  }
  std::uint64_t add_class(std::string name) {
    plist::Dictionary record;
    plist::Array chain;
    chain.items.push_back(str(name));
    chain.items.push_back(str(std::string(words::kBaseClass)));
    record.add(std::string(words::kClassesKey), plist::Value(std::move(chain)));
    record.add(std::string(words::kClassNameKey), str(std::move(name)));
    return add(plist::Value(std::move(record)));
  }
  // An object of class `name` (its class record appended after it).
  std::uint64_t add_object(std::string name, std::vector<std::pair<std::string, plist::Value>> members) {
    const std::uint64_t n = add(plist::Value(plist::Dictionary{}));
    const std::uint64_t cls = add_class(std::move(name));
    set_object(n, cls, std::move(members));
    return n;
  }
  // Fills an entry reserved earlier (for forward references and cycles).
  void set_object(std::uint64_t n, std::uint64_t cls, std::vector<std::pair<std::string, plist::Value>> members) {
    plist::Dictionary object;
    object.add(std::string(words::kClassKey), uid(cls));
    for (auto& [k, v] : members) object.add(k, std::move(v));
    objects_.items[n] = plist::Value(std::move(object));
  }
  std::uint64_t reserve() { return add(str("placeholder")); }

  void set_root(std::uint64_t n) { top_.add(std::string(words::kRootKey), uid(n)); }
  plist::Dictionary& top() { return top_; }
  plist::Dictionary& header() { return header_; }
  std::size_t size() const { return objects_.items.size(); }

  // The archive dictionary: header entries, "$top", "$objects".
  plist::Value value() const {
    plist::Dictionary d = header_;
    d.add(std::string(words::kTopKey), plist::Value(top_));
    d.add(std::string(words::kObjectsKey), plist::Value(objects_));
    return plist::Value(std::move(d));
  }
  Bytes bytes(plist::Format format = plist::Format::kBinary) const {
    return MUST(plist::encode(value(), plist::EncodeOptions{format, format == plist::Format::kXml ? "\t" : ""}));
  }

 private:
  plist::Dictionary header_ = [] {
    plist::Dictionary h;
    h.add(std::string(words::kArchiverKey), str(std::string(words::kArchiverName)));
    h.add(std::string(words::kVersionKey), uint(words::kArchiveVersion));
    return h;
  }();
  plist::Dictionary top_;
  plist::Array objects_;
};

}  // namespace tobrin::device::dtx::testing
