// Pieces of the text writer that tests and the reader's tests look at.
#pragma once

#include <string>
#include <string_view>

#include "plist/value.h"

namespace tobrin::plist::detail {

// The written form of a text: bare, or quoted with escapes when a character
// of the format's quote set (or an escape) needs it, or when the text opens
// with "//" or "/*", which a reader would take for a comment. U+0000 is
// written as "\000" (a raw one could make the document look like UTF-16).
// Characters above U+FFFF go out as two "\U" surrogate escapes; bytes that
// are not UTF-8 go out as they stand, inside quotation marks.
std::string quote_text_string(std::string_view text, Format format);
// Shortest real text; "NaN", "+Inf", "-Inf".
std::string text_real(double v);

}  // namespace tobrin::plist::detail
