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

// Reorders keys and values together by `order` (a permutation of indices).
void apply_order(Dictionary& d, const std::vector<std::size_t>& order) {
  std::vector<std::string> keys;
  std::vector<Value> values;
  keys.reserve(order.size());
  values.reserve(order.size());
  for (std::size_t i : order) {
    keys.push_back(std::move(d.keys[i]));
    values.push_back(std::move(d.values[i]));
  }
  d.keys = std::move(keys);
  d.values = std::move(values);
}

std::vector<std::size_t> identity(std::size_t n) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  return order;
}

std::string nfd(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFDInstance(status);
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
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d.keys[a] < d.keys[b]; });
  apply_order(d, order);
}

void sort_by_normalized_key(Dictionary& d) {
  std::vector<std::string> normalized;
  normalized.reserve(d.size());
  for (const std::string& k : d.keys) normalized.push_back(nfd(k));
  std::vector<std::size_t> order = identity(d.size());
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (normalized[a] != normalized[b]) return normalized[a] < normalized[b];
    return d.keys[a] < d.keys[b];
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
    auto [it, fresh] = first.try_emplace(d.keys[i], i);
    if (fresh) {
      keep.push_back(i);
    } else {
      // The later value lands in the first occurrence's slot.
      d.values[it->second] = std::move(d.values[i]);
      dup = true;
    }
  }
  if (dup) apply_order(d, keep);
}

bool dictionary_as_uid(Value& v, bool lax) {
  const Dictionary* d = v.get_if<Dictionary>();
  if (d == nullptr || d->keys.size() != 1 || d->values.size() != 1 || d->keys[0] != kUidKey) return false;
  const Value& inner = d->values[0];
  if (const Integer* i = inner.get_if<Integer>()) {
    v = Value(Uid{i->value});
    return true;
  }
  if (const String* s = inner.get_if<String>(); s != nullptr && lax) {
    std::uint64_t n = 0;
    const char* b = s->value.data();
    const char* e = b + s->value.size();
    auto [p, ec] = std::from_chars(b, e, n, 10);
    if (ec == std::errc() && p == e && b != e) {
      v = Value(Uid{n});
      return true;
    }
  }
  return false;
}

}  // namespace tobrin::plist
