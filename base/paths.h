// Lexical operations on "/"-separated paths; no file system access.
#pragma once

#include <string>
#include <string_view>

namespace tobrin {

// Doubled separators and "." removed, ".." resolved (kept at the front of a
// relative path, dropped at the root), no trailing separator; "" becomes ".".
std::string clean_path(std::string_view path);
// clean_path(a + "/" + b); an empty `a` gives clean_path(b).
std::string join_path(std::string_view a, std::string_view b);
bool is_absolute_path(std::string_view path);
// The path without its last element: "." when it has one element, "/" at the root.
std::string parent_path(std::string_view path);
// The last element of the cleaned path: "c" for "/a/b/c/", "/" at the root.
std::string base_name(std::string_view path);
// The last element as written (nothing cleaned, ".." kept): "c" for "a/b/c//",
// "/" for a path of only "/", "." for "".
std::string last_path_element(std::string_view path);
// The extension of a file name, from the last "." of its last element ("/"
// or a backslash ends an element), dot included; "" when it has no dot.
std::string_view name_extension(std::string_view name);

}  // namespace tobrin
