// Scalar texts shared by the XML and text forms: UTF-8 decoding, reals,
// integers and dates (base64 is in base/base64.h). Everything here is independent of the process
// locale (std::to_chars / std::from_chars only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/utf8.h"
#include "plist/value.h"

namespace tobrin::plist::detail {

// UTF-8 decoding and encoding are base/utf8.h's decode_utf8 and append_utf8.
// Offset of the first byte that starts no valid UTF-8 sequence, or npos.
std::size_t find_invalid_utf8(std::string_view s);
// The character set of XML 1.0 (TAB, LF, CR, U+0020..) or 1.1 (U+0001..),
// both without surrogates, U+FFFE and U+FFFF.
bool in_xml_charset(char32_t c, bool v11);
// "U+001B", for messages.
std::string code_point_text(char32_t c);
// The text in quotation marks for a message, at most `limit` bytes of it,
// with control, non-ASCII, quotation-mark and backslash bytes as \xNN.
std::string quoted_for_message(std::string_view s, std::size_t limit = 256);

// Shortest text that reads back to the same double, general style: plain
// notation for decimal exponents -4..5, otherwise "1e+06". Finite values only.
std::string format_real_shortest(double v);
// printf-style "%.17g" (trailing zeros dropped). Finite values only.
std::string format_real_17(double v);

// Reals as the XML reader takes them: decimal or hexadecimal (with a binary
// exponent), digit-separating underscores, inf/infinity with an optional sign,
// nan, any letter case. Overflow fails; underflow rounds toward zero.
Result<double> parse_xml_real(std::string_view text);
// Reals as the text reader takes them: decimal only, NaN/Inf with a sign.
Result<double> parse_text_real(std::string_view text);

// Strict decimal (or, for the XML reader, "0x" hexadecimal) integers.
Result<Integer> parse_xml_integer(std::string_view text);
Result<Integer> parse_text_integer(std::string_view text);

// Date layouts. XML: "2006-01-02T15:04:05Z"; text: "2006-01-02 15:04:05 +0000".
// Both are written in UTC with whole seconds; the readers also take a decimal
// fraction right after the seconds.
std::string format_xml_date(const Date& d);
Result<Date> parse_xml_date(std::string_view text);
std::string format_text_date(const Date& d);
Result<Date> parse_text_date(std::string_view text);


}  // namespace tobrin::plist::detail
