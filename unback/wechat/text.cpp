#include "unback/wechat/text.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <array>
#include <charconv>

#include "base/utf8.h"
#include "unback/wechat/wechat_words.h"

namespace tobrin::unback::wechat {
namespace {

bool is_printable(char32_t cp) {
  if (cp == U' ') return true;
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

bool is_han(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(cp), &status) == USCRIPT_HAN && U_SUCCESS(status);
}

std::vector<char32_t> runes(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) out.push_back(next_code_point(s, i));
  return out;
}

std::string encode(const std::vector<char32_t>& rs, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) append_utf8(out, rs[i]);
  return out;
}

bool is_quote(char32_t cp) {
  return cp == U'"' || cp == U'\'' || cp == 0x2018 || cp == 0x2019 || cp == 0x201C || cp == 0x201D;
}
bool is_trim_rune(char32_t cp) { return is_unicode_space(cp) || is_quote(cp); }

std::string trim_runes(const std::vector<char32_t>& rs, std::size_t from, std::size_t to) {
  while (from < to && is_trim_rune(rs[from])) ++from;
  while (to > from && is_trim_rune(rs[to - 1])) --to;
  return encode(rs, from, to);
}

}  // namespace

std::string collapse_space(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  bool pending_space = false;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t cp = next_code_point(text, i);
    char32_t valid = 0;
    const bool space = decode_utf8(text, at, valid) != 0 && is_unicode_space(valid);
    if (space) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    if (decode_utf8(text, at, valid) != 0) {
      out.append(text.substr(at, i - at));
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

std::vector<std::string> printable_segments(ByteView bytes) {
  const std::string_view s = as_chars(bytes);
  std::vector<std::string> out;
  std::string segment;
  auto end_segment = [&] {
    auto collapsed = collapse_space(segment);
    if (!collapsed.empty()) out.push_back(std::move(collapsed));
    segment.clear();
  };
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) {  // not a rune: ends the segment, the walk goes on at the next byte
      end_segment();
      ++i;
      continue;
    }
    if (is_printable(cp)) {
      segment.append(s.substr(i, n));
    } else {
      end_segment();
    }
    i += n;
  }
  end_segment();
  return out;
}

std::string printable_text(ByteView bytes) {
  std::string out;
  for (const auto& seg : printable_segments(bytes)) {
    if (!out.empty()) out += ' ';
    out += seg;
  }
  return out;
}

std::string printable_lines(ByteView bytes) {
  // Line feeds, carriage returns and tabs are single bytes in UTF-8: no
  // rune holds them, so splitting the bytes at them splits between runes.
  const std::string_view s = as_chars(bytes);
  std::string out, breaks;
  for (std::size_t at = 0; at <= s.size();) {
    const std::size_t end = std::min(s.find_first_of("\r\n\t", at), s.size());
    std::string piece = printable_text(as_bytes(s.substr(at, end - at)));
    if (!piece.empty()) {
      if (!out.empty()) out += breaks;
      out += piece;
      breaks.clear();
    }
    if (end == s.size()) break;
    std::size_t next = end + 1;
    if (s[end] == '\r' && next < s.size() && s[next] == '\n') ++next;  // CR LF: one break
    breaks += s[end] == '\t' ? '\t' : '\n';
    at = next;
  }
  return out;
}

bool contains_han(std::string_view text) { return count_han(text) > 0; }

std::size_t count_han(std::string_view text) {
  std::size_t n = 0;
  for (char32_t cp : runes(text)) n += is_han(cp) ? 1 : 0;
  return n;
}

std::string longest_han_segment(ByteView bytes) {
  std::string best;
  std::size_t best_runes = 0;
  for (auto& seg : printable_segments(bytes)) {
    if (!contains_han(seg)) continue;
    const std::size_t n = count_code_points(seg);
    if (n > best_runes) {
      best_runes = n;
      best = std::move(seg);
    }
  }
  return best;
}

std::string from_first_han(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (is_han(next_code_point(text, i))) return std::string(trim_unicode_space(text.substr(at)));
  }
  return std::string(text);
}

bool contains_wechat_marker(std::string_view text) {
  for (auto marker : words::kMarkers)
    if (text.find(marker) != std::string_view::npos) return true;
  return false;
}

std::string normalize_wechat_text(std::string_view text) {
  const auto rs = runes(collapse_space(text));
  std::size_t from = 0, to = rs.size();
  while (from < to && is_trim_rune(rs[from])) ++from;
  while (to > from && is_trim_rune(rs[to - 1])) --to;
  if (from == to) return {};
  bool prefix_han = false;
  for (std::size_t i = from; i < to; ++i) {
    const char32_t cp = rs[i];
    // Digits are part of a name ("群友1" and "群友2" are two people).
    if (prefix_han) {
      const bool separator = is_quote(cp) || cp == U':' || cp == U'*' || cp == 0xFF1A;
      bool rest_han = false;
      if (!separator && is_unicode_space(cp)) {
        for (std::size_t j = i + 1; j < to && !rest_han; ++j) rest_han = is_han(rs[j]);
      }
      if (separator || (is_unicode_space(cp) && !rest_han)) return trim_runes(rs, from, i);
    }
    prefix_han = prefix_han || is_han(cp);
  }
  return encode(rs, from, to);
}

std::string html_unescape(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 6> kNamed{{
      {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''}, {"nbsp", 0xA0}}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::size_t semi = text.find(';', i + 1);
    const std::string_view name = semi == std::string_view::npos || semi - i > 10 ? std::string_view()
                                                                                   : text.substr(i + 1, semi - i - 1);
    char32_t cp = 0;
    bool known = false;
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t v = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
      if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
        known = true;
        // As the HTML rules read them: no code point, a surrogate or NUL become U+FFFD.
        cp = (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) ? kReplacementCharacter : v;
      }
    } else {
      for (const auto& [n, c] : kNamed)
        if (n == name) known = true, cp = c;
    }
    if (!known) {
      out += text[i++];
      continue;
    }
    append_utf8(out, cp);
    i = semi + 1;
  }
  return out;
}

}  // namespace tobrin::unback::wechat
