// Shell-style matching of one path element: "*" matches any run of
// characters other than "/", "?" any one character other than "/",
// "[...]" a class of characters and ranges ("[^...]" or "[!...]" negated),
// and a backslash makes the next character literal. Characters are UTF-8
// code points.
#pragma once

#include <string_view>

#include "base/result.h"

namespace tobrin::device::services {

// True when `name` matches; an error (kMalformed) when the pattern is
// malformed (unterminated or empty class, reversed or open range, trailing
// backslash), whatever the name.
Result<bool> path_match(std::string_view pattern, std::string_view name);

}  // namespace tobrin::device::services
