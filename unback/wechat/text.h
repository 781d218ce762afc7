// Text functions of the message display: printable segments of stored
// bytes, the Han-script helpers, the group-nickname cleaner and the HTML
// character references of stored markup. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace tobrin::unback::wechat {

// Runs of printable runes (letters, marks, numbers, punctuation, symbols,
// U+0020); anything else ends a run. Each run has its white space collapsed
// to single spaces and trimmed; empty runs are left out.
std::vector<std::string> printable_segments(ByteView bytes);
// printable_segments joined with " ".
std::string printable_text(ByteView bytes);
// printable_text of each line and tab-separated field of a message's text,
// the line feeds and tabs between them kept (CR LF and a lone CR read as a
// line feed); breaks at either end are dropped.
std::string printable_lines(ByteView bytes);

bool contains_han(std::string_view text);
std::size_t count_han(std::string_view text);
// The printable segment with a Han rune and the most runes (the first of equals).
std::string longest_han_segment(ByteView bytes);
// From the first Han rune on, trimmed; the text unchanged without one.
std::string from_first_han(std::string_view text);

bool contains_wechat_marker(std::string_view text);
// The group-nickname cleaner: a nickname that begins in Han script loses
// what follows it (a quoted or colon-separated remark, trailing non-Han
// words); digits stay part of it.
std::string normalize_wechat_text(std::string_view text);

// The text split at Unicode white space, joined with one space.
std::string collapse_space(std::string_view text);

// Numeric character references and the common named ones ("&amp;",
// "&lt;", "&gt;", "&quot;", "&apos;", "&nbsp;"); others stay as written.
std::string html_unescape(std::string_view text);

}  // namespace tobrin::unback::wechat
