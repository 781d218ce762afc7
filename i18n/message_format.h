// printf-style filling of catalogue texts. The catalogue's texts carry "%s",
// "%d", "%%" and the indexed form "%[n]s" / "%[n]d" (1-based), after which
// the next plain verb continues with argument n+1.
//
// Never fails: a verb without its argument is written as "%!s(MISSING)", an
// unknown verb as "%!x(bad verb)", arguments left over as
// "%!(EXTRA <value>, ...)", a %d given text as "%!d(string=<text>)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tobrin::i18n {

using FormatArg = std::variant<std::string, std::int64_t>;

std::string format_message(std::string_view format, const std::vector<FormatArg>& args);

// The verbs of a format in order ("s", "d", "[1]s", ...); for checking that
// two languages of one text take the same values.
std::vector<std::string> format_verbs(std::string_view format);

}  // namespace tobrin::i18n
