// The one confinement rule for relative paths taken from backup records or
// from the user interface: "/" and "\" both separate elements, and a path
// with a "." or ".." element, or an absolute one (a leading separator or a
// drive such as "C:"), is refused whole. Lexical: links are not followed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tobrin::unback::common {

// The absolute path of `relative` below `root` (a relative root is taken from
// the current folder), or nullopt when refused. An empty relative path (or
// one of separators only) is the root itself.
std::optional<std::string> resolve_inside(std::string_view root, std::string_view relative);

// The real path of an existing `path` (every link followed) when it lies
// below the real path of `root`; otherwise an error: the system's reason
// when it cannot be resolved, "... leads outside ..." when a link leaves
// the root. For files about to be read or copied out of a tree.
Result<std::string> real_path_inside(std::string_view root, std::string_view path);
// The same against a root already resolved to its real path (real_path_of),
// for many checks below one root.
Result<std::string> real_path_of(std::string_view path);
Result<std::string> real_path_below(std::string_view real_root, std::string_view path);

}  // namespace tobrin::unback::common
