// A map from texts to positions for millions of short keys: the texts are
// copied into large blocks and the table is one flat array probed in place,
// so a key costs no allocation of its own and a lookup touches one slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace tobrin {

// Copies of texts in large blocks; each copy stays put while the pool lives.
class TextPool {
 public:
  std::string_view keep(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
};

class TextIndex {
 public:
  // The value stored for `key`, and whether it was added now with `value`;
  // the pointer holds until the next addition.
  std::pair<std::size_t*, bool> try_emplace(std::string_view key, std::size_t value);
  // The value stored for `key`; nullptr when absent.
  std::size_t* find(std::string_view key);
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    const char* text = nullptr;  // nullptr: empty
    std::size_t length = 0;
    std::size_t value = 0;
  };
  Slot* slot_for(std::string_view key, std::uint64_t hash);
  void grow();

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  TextPool texts_;
};

}  // namespace tobrin
