// The content type of a file from its name, for HTTP answers.
#pragma once

#include <string_view>

namespace tobrin {

// From the extension of the last element of `path` (letter case ignored);
// "application/octet-stream" when it has none or an unknown one. Text types
// carry "; charset=utf-8".
std::string_view content_type_for(std::string_view path);

}  // namespace tobrin
