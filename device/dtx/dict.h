// The list and the text-keyed dictionary of dynamic values. Declared apart
// from Dynamic (dynamic.h) because the archived records hold them by value.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::device::dtx {

class Dynamic;
using List = std::vector<Dynamic>;

// Keys keep insertion order (the encoder writes them in that order); each key
// is unique once set() or a decoder built the dictionary.
class Dict {
 public:
  Dict() = default;

  using Keys = std::vector<std::string>;

  std::size_t size() const { return keys().size(); }
  bool empty() const { return keys().empty(); }
  const Keys& keys() const;
  const List& values() const { return values_; }

  // Keys the caller knows to be different, value i under key i (the
  // shorter list decides how many).
  static Dict of_unique(Keys keys, List values);
  // The same with keys that several dictionaries share (rows of one table):
  // they are copied only when one of them changes its keys.
  static Dict of_unique(std::shared_ptr<const Keys> keys, List values);

  // Appends without looking for the key: the caller knows it is new.
  void add(std::string key, Dynamic value);
  // Replaces the value of an existing key, else appends.
  void set(std::string key, Dynamic value);
  const Dynamic* find(std::string_view key) const;
  void reserve(std::size_t n);

  friend bool operator==(const Dict& a, const Dict& b);

 private:
  Keys& own_keys();

  std::shared_ptr<const Keys> keys_;  // null: none
  List values_;
  bool own_ = false;  // keys_ was made here (not const) and may change when not shared
};

}  // namespace tobrin::device::dtx
