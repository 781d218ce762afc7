// UTF-8 decoding and encoding. Ill-formed input is measured by its maximal
// subpart (the longest start of a valid sequence, at least one byte), so a
// caller that writes one U+FFFD per ill-formed piece gets what Unicode
// recommends and what most decoders produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tobrin {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Length of the well-formed sequence at s[i] with its code point in cp, or 0
// when the bytes at s[i] are ill-formed (overlong forms, encoded surrogates,
// code points past U+10FFFF and cut sequences included). Requires i < size.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp);
// The same at p with n bytes available (0 when n is 0).
std::size_t decode_utf8(const std::uint8_t* p, std::size_t n, char32_t& cp);

// Length of the ill-formed piece at s[i] (decode_utf8 gave 0): its maximal
// subpart, 1 to 3 bytes.
std::size_t ill_formed_utf8_length(std::string_view s, std::size_t i);

// Decodes the code point at s[i] and moves i past it; an ill-formed piece
// gives kReplacementCharacter and moves past the piece.
char32_t next_code_point(std::string_view s, std::size_t& i);

// Appends cp (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Number of code points, each ill-formed piece counting as one.
std::size_t count_code_points(std::string_view s);

// The Unicode White_Space property: tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t cp);
// `s` without leading and trailing Unicode white space (well-formed
// sequences only; an ill-formed piece is never space).
std::string_view trim_unicode_space(std::string_view s);
// `s` with every ill-formed piece replaced by U+FFFD (as it is when valid).
std::string to_valid_utf8(std::string_view s);

}  // namespace tobrin
