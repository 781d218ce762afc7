#include "unback/common/resolve_inside.h"

#include <filesystem>
#include <system_error>

#include "base/paths.h"

namespace tobrin::unback::common {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view element) {
  return element.size() >= 2 && element[1] == ':' &&
         ((element[0] >= 'A' && element[0] <= 'Z') || (element[0] >= 'a' && element[0] <= 'z'));
}

}  // namespace

std::optional<std::string> relative_inside(std::string_view relative) {
  if (!relative.empty() && is_separator(relative.front())) return std::nullopt;
  std::string joined;
  for (std::size_t at = 0; at <= relative.size();) {
    std::size_t end = at;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    const std::string_view element = relative.substr(at, end - at);
    at = end + 1;
    if (element.empty()) continue;
    if (element == "." || element == ".." || (joined.empty() && is_drive(element))) return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  return joined;
}

std::optional<std::string> resolve_inside(std::string_view root, std::string_view relative) {
  const auto rel = relative_inside(relative);
  if (!rel) return std::nullopt;
  std::string base(root);
  if (!is_absolute_path(base)) {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    base = join_path(cwd.string(), base);
  }
  base = clean_path(base);
  if (rel->empty()) return base;
  if (base.back() != '/') base += '/';
  return base + *rel;
}

}  // namespace tobrin::unback::common
