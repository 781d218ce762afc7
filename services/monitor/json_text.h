// JSON text in the standard form the monitor's files use: no spaces, object
// keys in byte order, the characters "<", ">" and "&" and the separators
// U+2028 and U+2029 escaped as \u sequences (so a file is safe to embed in a
// page), invalid UTF-8 written as \ufffd, numbers in their shortest form that
// reads back the same. Floats that JSON cannot hold (NaN, infinities) are
// written as null, so encoding a sample never fails on them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tobrin::services::monitor {

// Appends `s` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view s);
// The length append_json_string() would add, without building it.
std::size_t json_string_size(std::string_view s);
// Appends a float: fixed notation for 1e-6 <= |v| < 1e21, else exponent
// notation ("1e-7", "1e+21"); "-0" for negative zero; null when not finite.
void append_json_float(std::string& out, double v);

// Appends the whole value. Fails (and appends nothing useful) for binary
// values, which have no JSON form.
Result<void> append_json(std::string& out, const nlohmann::json& v);
// The value as one line of text with its line feed.
Result<std::string> json_line(const nlohmann::json& v);

}  // namespace tobrin::services::monitor
