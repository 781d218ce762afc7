// Text escaping for the workbook's XML parts, and the width measure of cell
// texts. Every output is well-formed UTF-8: an ill-formed piece of the input
// becomes U+FFFD, so a caller's bad bytes cannot make a part unreadable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tobrin::unback::xlsx {

// Removes the code points XML cannot carry (below U+0020 except tab, line
// feed and carriage return; U+FFFE and U+FFFF). A text with nothing to
// change comes back as it was.
std::string xml_strip_invalid(std::string_view text);

// Replaces the five markup characters with their entities (&quot; &amp;
// &apos; &lt; &gt;); everything else is kept.
std::string xml_escape(std::string_view text);

// xml_strip_invalid, then xml_escape: the form of a cell text.
std::string xml_escape_cell(std::string_view text);

// The same as appends to `out`, without an intermediate copy.
void append_xml_escaped(std::string& out, std::string_view text);
void append_xml_escaped_cell(std::string& out, std::string_view text);

// The display width of a text in character cells: 1 for each code point
// below U+2E80, 2 for each one at or above it (CJK, kana, Hangul, full-width
// forms, emoji) and for each ill-formed piece. Stops counting once the
// width passes `enough`.
std::size_t text_display_width(std::string_view text, std::size_t enough = static_cast<std::size_t>(-1));

}  // namespace tobrin::unback::xlsx
