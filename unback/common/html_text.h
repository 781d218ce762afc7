// Text and links that generated HTML documents carry.
#pragma once

#include <string>
#include <string_view>

namespace tobrin::unback::common {

// The five replacements: & ' < > and the double quote.
std::string html_escape(std::string_view text);
// The same appended to `out`, each line feed written as `newline`.
void append_html_escaped(std::string& out, std::string_view text, std::string_view newline = "\n");

// A relative path as an href/src value: each "/"-separated segment
// percent-encoded (unreserved characters kept), then HTML-escaped.
std::string html_link(std::string_view relative_path);

}  // namespace tobrin::unback::common
