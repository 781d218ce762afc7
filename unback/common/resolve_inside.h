// The one lexical rule for relative paths taken from backup records or
// from the user interface: "/" and "\" both separate elements, and a path
// with a "." or ".." element, or an absolute one (a leading separator or a
// drive such as "C:"), is refused whole. Lexical only: links are not looked
// at; reads and copies below a root reach it through base/confined_dir.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tobrin::unback::common {

// The absolute path of `relative` below `root` (a relative root is taken from
// the current folder), or nullopt when refused. An empty relative path (or
// one of separators only) is the root itself.
std::optional<std::string> resolve_inside(std::string_view root, std::string_view relative);

// The same path kept relative, its elements joined by "/" ("" for the root
// itself), for a ConfinedDir of the root; nullopt when refused.
std::optional<std::string> relative_inside(std::string_view relative);

}  // namespace tobrin::unback::common
