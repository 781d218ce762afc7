// Text and links that generated HTML documents carry.
#pragma once

#include <string>
#include <string_view>

namespace tobrin::unback::common {

// The five replacements: & ' < > and the double quote.
std::string html_escape(std::string_view text);

// A relative path as an href/src value: each "/"-separated segment
// percent-encoded (unreserved characters kept), then HTML-escaped.
std::string html_link(std::string_view relative_path);

}  // namespace tobrin::unback::common
