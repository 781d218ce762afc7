// The list and the text-keyed dictionary of dynamic values. Declared apart
// from Dynamic (dynamic.h) because the archived records hold them by value.
#pragma once

#include <cstddef>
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

  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  const std::vector<std::string>& keys() const { return keys_; }
  const List& values() const { return values_; }

  // Keys the caller knows to be different, value i under key i (the
  // shorter list decides how many).
  static Dict of_unique(std::vector<std::string> keys, List values);

  // Appends without looking for the key: the caller knows it is new.
  void add(std::string key, Dynamic value);
  // Replaces the value of an existing key, else appends.
  void set(std::string key, Dynamic value);
  const Dynamic* find(std::string_view key) const;
  void reserve(std::size_t n);

  friend bool operator==(const Dict& a, const Dict& b);

 private:
  std::vector<std::string> keys_;
  List values_;
};

}  // namespace tobrin::device::dtx
