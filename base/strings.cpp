/*
 * Implements byte-wise text helpers: trimming, ASCII case folding, splitting and joining, hex,
 * natural ordering and key escaping. The functions that return string_views point into the
 * caller's text, which must outlive them; the others build new strings or, for key escaping, edit
 * one in place.
 */
#include "base/strings.h"

namespace tobrin {

std::string_view trim(std::string_view s, std::string_view chars) {
  std::size_t b = s.find_first_not_of(chars);
  // Text made up wholly of `chars` ends here, so the search from the back below is sure to find
  // something.
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  // Besides being quick, this keeps b[i] in range in the loop.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool iends_with(std::string_view s, std::string_view suffix) {
  // The size check must come first: with a longer suffix the subtraction would wrap around.
  return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

std::string_view strip_trailing(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

bool is_lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string join(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Yields one part more than there are separators. After a trailing separator `start` equals
// s.size(), where substr() is still valid and gives the last, empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Compares the digit runs starting at a[i] and b[j] by value and moves both
// past them: <0, 0 or >0.
int compare_digit_runs(std::string_view a, std::size_t& i, std::string_view b, std::size_t& j) {
  auto run = [](std::string_view s, std::size_t& at) {
    while (at < s.size() && s[at] == '0') ++at;
    // Leading zeros are already skipped, so a run of zeros alone becomes empty and compares as the
    // smallest value.
    std::size_t begin = at;
    while (at < s.size() && is_digit(s[at])) ++at;
    return s.substr(begin, at - begin);
  };
  std::string_view x = run(a, i), y = run(b, j);
  // Without leading zeros the longer run is the larger number; equal lengths compare digit by
  // digit. "02" and "10" become "2" and "10", so 1 < 2 decides. No integer is formed, so long runs
  // cannot overflow.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x.compare(y);
}

}  // namespace

bool natural_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      if (int c = compare_digit_runs(a, i, b, j); c != 0) return c < 0;
      // Both indexes already stand past their runs.
      continue;
    }
    // Compared as unsigned so that bytes above 0x7f sort after ASCII even where char is signed.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return i >= a.size();  // the one used up first is the smaller
  // Reached when both are used up with no difference but leading zeros: "a01" against "a1" is
  // settled by '0' < '1'.
  return a < b;
}

void escape_key_part(std::string& key, std::size_t from) {
  constexpr std::string_view kSpecial("|=\x01\x02", 4);
  std::size_t at = key.find_first_of(kSpecial, from);
  if (at == std::string::npos) return;
  std::string tail;
  tail.reserve(2 * (key.size() - at));
  for (std::size_t i = at; i < key.size(); ++i) {
    const std::size_t k = kSpecial.find(key[i]);
    if (k == std::string_view::npos) {
      tail += key[i];
    } else {
      tail += '\x02';
      // The letter is the character's place in kSpecial: '|' gives 'a', '=' gives 'b', '\x01'
      // gives 'c' and '\x02' gives 'd'. So "a|b" becomes 'a', '\x02', 'a', 'b'.
      tail += static_cast<char>('a' + k);
    }
  }
  key.resize(at);
  key += tail;
}

}  // namespace tobrin
