/*
 * The table uses open addressing with linear probing: a hash picks the first slot, and a search
 * walks forward to the key or to an empty slot. try_emplace grows the table before it probes, then
 * copies a new key into the pool, so slots can move while the bytes they point to stay put. No key
 * is ever removed, so an empty slot proves a key absent.
 */
#include "base/text_index.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace tobrin {

namespace {
constexpr std::size_t kFirstSlots = 1024;
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
}  // namespace

TextIndex::Slot* TextIndex::slot_for(std::string_view key, std::uint64_t hash) {
  // The size is 1024 doubled some number of times, a power of two, so the mask wraps the index:
  // hash 1030 starts at slot 6 of 1024.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& s = slots_[at];
    if (!s.text) return &s;
    if (s.hash == hash && s.length == key.size() && std::memcmp(s.text, key.data(), key.size()) == 0) return &s;
  }
}

void TextIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? kFirstSlots : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.text) continue;
    // Old keys are distinct, so the first free slot will do without comparing texts.
    std::size_t at = s.hash & mask;
    while (slots_[at].text) at = (at + 1) & mask;
    slots_[at] = s;
  }
}

std::string_view TextPool::keep(std::string_view key) {
  // A key that does not fit leaves the rest of the block unused.
  if (key.size() > room_) {
    std::size_t n = std::max(kBlockBytes, key.size());
    blocks_.push_back(std::make_unique<char[]>(n));
    next_ = blocks_.back().get();
    room_ = n;
  }
  // An empty key may come before any block exists, while next_ is null.
  if (!key.empty()) std::memcpy(next_, key.data(), key.size());
  std::string_view out(next_, key.size());
  next_ += key.size();
  room_ -= key.size();
  return out;
}

std::pair<std::size_t*, bool> TextIndex::try_emplace(std::string_view key, std::size_t value) {
  // At most half full: probes stay short.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const std::uint64_t hash = std::hash<std::string_view>{}(key);
  Slot* s = slot_for(key, hash);
  if (s->text) return {&s->value, false};
  std::string_view kept = texts_.keep(key);
  // An empty key still needs a non-null text to mark its slot taken.
  static const char kEmpty = 0;
  *s = Slot{hash, kept.empty() ? &kEmpty : kept.data(), kept.size(), value};
  ++size_;
  return {&s->value, true};
}

std::size_t* TextIndex::find(std::string_view key) {
  // Before the first addition there is no slot to probe.
  if (slots_.empty()) return nullptr;
  Slot* s = slot_for(key, std::hash<std::string_view>{}(key));
  return s->text ? &s->value : nullptr;
}

}  // namespace tobrin
