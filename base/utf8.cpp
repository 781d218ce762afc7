/*
 * Decoding and measuring rest on the same two steps: lead_of gives the rules for a first byte, and
 * valid_prefix counts the bytes that follow them. A count equal to the lead's length means a
 * sequence to decode; a smaller one is the length of the ill-formed piece. Loops over a text
 * therefore try decode_utf8 first, ask for the ill-formed length only after a 0, and move at least
 * one byte each time.
 */
#include "base/utf8.h"

namespace tobrin {
namespace {

// The sequence length and the allowed range of the second byte for a lead
// byte; length 0 marks a byte that cannot start a sequence.
struct Lead {
  std::size_t length;
  unsigned char lo, hi;
};

// The narrowed second-byte ranges refuse what the length alone would let through: E0 80 and F0 80
// start overlong forms, ED A0 a surrogate, and F4 90 a value past U+10FFFF. C0 and C1 could only
// encode values below 0x80, so they lead nothing.
Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  // Must be tested before the E1 to EF range, which contains ED.
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes from s[i] follow the lead's rules, at most its length.
std::size_t valid_prefix(std::string_view s, std::size_t i, const Lead& lead) {
  // The lead itself counts, so the result is never 0: E4 B8 before an ASCII letter gives 2.
  std::size_t k = 1;
  for (; k < lead.length && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const bool ok = k == 1 ? (b >= lead.lo && b <= lead.hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
  }
  return k;
}

}  // namespace

std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  const Lead lead = lead_of(b0);
  // On failure cp keeps its old value.
  if (lead.length == 0 || valid_prefix(s, i, lead) != lead.length) return 0;
  // The shift leaves the lead's payload bits: for E4 B8 AD the mask is 0x0F, and v goes from 4 to
  // 0x138 to 0x4E2D.
  char32_t v = b0 & (0x7F >> lead.length);
  for (std::size_t k = 1; k < lead.length; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  cp = v;
  return lead.length;
}

std::size_t decode_utf8(const std::uint8_t* p, std::size_t n, char32_t& cp) {
  if (n == 0) return 0;
  return decode_utf8(std::string_view(reinterpret_cast<const char*>(p), n), 0, cp);
}

std::size_t ill_formed_utf8_length(std::string_view s, std::size_t i) {
  const Lead lead = lead_of(static_cast<unsigned char>(s[i]));
  if (lead.length == 0) return 1;
  return valid_prefix(s, i, lead);
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
  // Read only after a successful decode has set it.
  char32_t cp;
  if (std::size_t n = decode_utf8(s, i, cp)) {
    i += n;
    return cp;
  }
  i += ill_formed_utf8_length(s, i);
  return kReplacementCharacter;
}

// Each continuation byte carries six bits and the lead takes the rest: U+00E9 becomes C3 (0xC0 |
// 3) and A9 (0x80 | 0x29). The range of cp is not checked here.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
  return n;
}

bool is_unicode_space(char32_t cp) {
  if (cp <= 0x7F) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_unicode_space(std::string_view s) {
  // An ASCII byte at either end is its own character: most texts end so.
  std::size_t begin = 0;
  while (begin < s.size()) {
    if (const auto c = static_cast<unsigned char>(s[begin]); c < 0x80) {
      if (!is_unicode_space(c)) break;
      ++begin;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, begin, cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    begin += n;
  }
  std::size_t end = s.size();
  // For a text of nothing but space, begin has already reached the end and this loop does not run.
  while (end > begin) {
    if (const auto c = static_cast<unsigned char>(s[end - 1]); c < 0x80) {
      if (!is_unicode_space(c)) break;
      --end;
      continue;
    }
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, start, cp);
    // The sequence must fill the bytes up to end exactly. For 'a' followed by a stray 80, start
    // steps back to the 'a', which decodes to length 1 instead of 2, so trimming stops.
    if (n != end - start || !is_unicode_space(cp)) break;
    end = start;
  }
  // A view into the caller's bytes, valid only as long as they are.
  return s.substr(begin, end - begin);
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  // Enough for valid input; a replacement takes three bytes, so ill-formed input may need more.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, i, cp);
    if (n != 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      append_utf8(out, kReplacementCharacter);
      i += ill_formed_utf8_length(s, i);
    }
  }
  return out;
}

}  // namespace tobrin
