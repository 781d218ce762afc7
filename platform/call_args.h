// The argument array of a bound call, decoded from the request body.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tobrin::platform {

// The tree of `body` when it is exactly one JSON array, by the rules of
// nlohmann::json::parse (strict, no comments, a leading byte order mark
// skipped); nullopt otherwise. A text at the top of the array (the page's
// large arguments: rows, archives) is unescaped straight into a buffer of
// its final size, so decoding costs the body and one copy of it at most.
std::optional<nlohmann::json> parse_call_args(std::string_view body);

}  // namespace tobrin::platform
