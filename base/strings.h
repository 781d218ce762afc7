// Small text helpers on bytes (ASCII rules; bytes above 0x7f are left as they are).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin {

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `s` without leading and trailing characters of `chars`.
std::string_view trim(std::string_view s, std::string_view chars = kAsciiSpace);

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// The parts between `sep` (empty ones kept): "a//b" gives "a", "", "b".
std::vector<std::string_view> split(std::string_view s, char sep);

// The parts with `sep` between them.
std::string join(std::span<const std::string> parts, std::string_view sep);

// Equal when ASCII letter case is ignored.
bool iequals(std::string_view a, std::string_view b);
// `s` ends with `suffix`, ASCII letter case ignored.
bool iends_with(std::string_view s, std::string_view suffix);
// `s` without every trailing `c` ("a///" -> "a").
std::string_view strip_trailing(std::string_view s, char c);

// Composite keys join their parts with '|' and '=' (and mark a null with
// '\x01'). A part holding one of them could make two different part lists
// one key ("a|b","c" and "a","b|c"); this rewrites key[from..] so that it
// holds none of them nor the escape byte '\x02'. A part without them (every
// number) is left as it is, so equal parts still give equal keys.
void escape_key_part(std::string& key, std::size_t from);

// A character no file name of ours may hold: the nine the strictest host
// forbids (\ / : * ? " < > |) and every control character below U+0020.
constexpr bool forbidden_in_file_name(char32_t c) {
  return c < 0x20 || std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos;
}

// Byte order, except that runs of ASCII digits compare by their value, so
// "Phone 2" comes before "Phone 10". Texts whose runs are equal in value
// ("a01", "a1") fall back to plain byte order: a strict weak ordering.
bool natural_less(std::string_view a, std::string_view b);

// Lower-case hexadecimal, two digits a byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);
// Every character one of 0-9 and a-f (true for "").
bool is_lower_hex(std::string_view s);

}  // namespace tobrin
