/*
 * Reorders, merges and reinterprets dictionaries in place for the property-list readers and
 * writers. The sorts and the duplicate merge first work out a list of entry indices, then one
 * helper rebuilds the entries from it, so keys stay put while they are compared. The UID
 * conversion replaces a value whole or leaves it alone.
 */
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <numeric>
#include <unordered_map>

#include "plist/forms.h"

namespace tobrin::plist {

namespace {

constexpr std::string_view kUidKey = "CF$UID";

// Keeps the entries at `order` (indices), in that order.
void apply_order(Dictionary& d, const std::vector<std::size_t>& order) {
  std::vector<Dictionary::Entry> entries;
  entries.reserve(order.size());
  // Entries are moved out, so each index must be in range and occur once; an entry whose index is
  // left out is dropped.
  for (std::size_t i : order) entries.push_back(std::move(d.entries[i]));
  d.entries = std::move(entries);
}

std::vector<std::size_t> identity(std::size_t n) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  return order;
}

std::string nfd(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFDInstance(status);
  // On an ICU failure the raw bytes stand in as the sort key, so sorting still goes ahead.
  if (U_FAILURE(status)) return s;
  icu::UnicodeString out = norm->normalize(icu::UnicodeString::fromUTF8(s), status);
  if (U_FAILURE(status)) return s;
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace

void sort_by_key(Dictionary& d) {
  std::vector<std::size_t> order = identity(d.size());
  // std::string compares through char_traits<char>, i.e. as unsigned bytes.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d.entries[a].key < d.entries[b].key; });
  apply_order(d, order);
}

void sort_by_normalized_key(Dictionary& d) {
  std::vector<std::string> normalized;
  normalized.reserve(d.size());
  for (const Dictionary::Entry& e : d) normalized.push_back(nfd(e.key));
  std::vector<std::size_t> order = identity(d.size());
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (normalized[a] != normalized[b]) return normalized[a] < normalized[b];
    // Distinct keys can normalize alike, such as U+00E9 and e followed by U+0301; their raw bytes
    // then settle an order std::sort would leave open.
    return d.entries[a].key < d.entries[b].key;
  });
  apply_order(d, order);
}

void merge_duplicate_keys(Dictionary& d) {
  std::unordered_map<std::string_view, std::size_t> first;
  first.reserve(d.size());
  std::vector<std::size_t> keep;
  keep.reserve(d.size());
  bool dup = false;
  for (std::size_t i = 0; i < d.size(); ++i) {
    // The map holds views of the keys, so no key may move before the loop ends. Entries a=1, b=2,
    // a=3 become a=3, b=2.
    auto [it, fresh] = first.try_emplace(d.entries[i].key, i);
    if (fresh) {
      keep.push_back(i);
    } else {
      // The later value lands in the first occurrence's slot.
      d.entries[it->second].value = std::move(d.entries[i].value);
      dup = true;
    }
  }
  if (dup) apply_order(d, keep);
}

bool dictionary_as_uid(Value& v, bool lax) {
  const Dictionary* d = v.get_if<Dictionary>();
  if (d == nullptr || d->size() != 1 || d->entries[0].key != kUidKey) return false;
  const Value& inner = d->entries[0].value;
  if (const Integer* i = inner.get_if<Integer>()) {
    v = Value(Uid{i->value});
    return true;
  }
  if (const String* s = inner.get_if<String>(); s != nullptr && lax) {
    std::uint64_t n = 0;
    const char* b = s->value.data();
    const char* e = b + s->value.size();
    auto [p, ec] = std::from_chars(b, e, n, 10);
    // The whole text must be digits that fit 64 bits: "42" converts, while "", "-1" and "42x" do
    // not.
    if (ec == std::errc() && p == e && b != e) {
      v = Value(Uid{n});
      return true;
    }
  }
  return false;
}

}  // namespace tobrin::plist
