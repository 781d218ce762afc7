#include "device/services/path_match.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tobrin::device::services {
namespace {

// Decodes UTF-8 leniently: a byte that starts no valid sequence stands for itself.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out.push_back(b);
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

struct Token {
  enum class Kind { kLiteral, kAnyOne, kAnyRun, kClass } kind;
  char32_t literal = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool matches(char32_t c) const {
    switch (kind) {
      case Kind::kLiteral: return c == literal;
      case Kind::kAnyOne: return c != U'/';
      case Kind::kClass: {
        if (c == U'/') return false;
        bool in = false;
        for (auto [lo, hi] : ranges) in = in || (lo <= c && c <= hi);
        return in != negated;
      }
      case Kind::kAnyRun: return false;
    }
    return false;
  }
};

Error bad_pattern(std::string_view why) {
  return Error("syntax error in pattern: " + std::string(why), ErrorKind::kMalformed);
}

Result<std::vector<Token>> compile(const std::vector<char32_t>& p) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    if (c == U'*') {
      if (out.empty() || out.back().kind != Token::Kind::kAnyRun) out.push_back({Token::Kind::kAnyRun});
    } else if (c == U'?') {
      out.push_back({Token::Kind::kAnyOne});
    } else if (c == U'\\') {
      if (++i >= p.size()) return fail(bad_pattern("trailing backslash"));
      out.push_back({Token::Kind::kLiteral, p[i]});
    } else if (c == U'[') {
      Token t{Token::Kind::kClass};
      ++i;
      if (i < p.size() && (p[i] == U'^' || p[i] == U'!')) {
        t.negated = true;
        ++i;
      }
      // Reads one class character (escapes allowed).
      auto one = [&](char32_t& v) -> bool {
        if (i >= p.size() || p[i] == U']') return false;
        if (p[i] == U'\\') {
          if (++i >= p.size()) return false;
        }
        v = p[i++];
        return true;
      };
      while (i < p.size() && p[i] != U']') {
        char32_t lo = 0, hi = 0;
        if (!one(lo)) return fail(bad_pattern("unterminated character class"));
        hi = lo;
        if (i < p.size() && p[i] == U'-') {
          ++i;
          if (!one(hi)) return fail(bad_pattern("open range in character class"));
          if (hi < lo) return fail(bad_pattern("reversed range in character class"));
        }
        t.ranges.emplace_back(lo, hi);
      }
      if (i >= p.size()) return fail(bad_pattern("unterminated character class"));
      if (t.ranges.empty()) return fail(bad_pattern("empty character class"));
      out.push_back(std::move(t));
    } else {
      out.push_back({Token::Kind::kLiteral, c});
    }
  }
  return out;
}

}  // namespace

Result<bool> path_match(std::string_view pattern, std::string_view name) {
  std::vector<Token> tokens = TRY(compile(code_points(pattern)));
  std::vector<char32_t> s = code_points(name);
  // Greedy match with backtracking to the last star; a star never spans "/",
  // so no earlier star could either and one backtrack point suffices.
  std::size_t ti = 0, si = 0;
  std::size_t star_t = SIZE_MAX, star_s = 0;
  while (si < s.size()) {
    if (ti < tokens.size() && tokens[ti].kind == Token::Kind::kAnyRun) {
      star_t = ti++;
      star_s = si;
    } else if (ti < tokens.size() && tokens[ti].matches(s[si])) {
      ++ti;
      ++si;
    } else if (star_t != SIZE_MAX && s[star_s] != U'/') {
      ti = star_t + 1;
      si = ++star_s;
    } else {
      return false;
    }
  }
  while (ti < tokens.size() && tokens[ti].kind == Token::Kind::kAnyRun) ++ti;
  return ti == tokens.size();
}

}  // namespace tobrin::device::services
