#include "unback/common/resolve_inside.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "base/paths.h"
#include "base/sys_call.h"

namespace tobrin::unback::common {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

Result<std::string> resolved(std::string_view path) {
  const std::string p(path);
  char* real = ::realpath(p.c_str(), nullptr);
  if (real == nullptr) return fail(sys_error("resolve " + p, errno));
  std::string out(real);
  ::free(real);
  return out;
}

bool is_drive(std::string_view element) {
  return element.size() >= 2 && element[1] == ':' &&
         ((element[0] >= 'A' && element[0] <= 'Z') || (element[0] >= 'a' && element[0] <= 'z'));
}

}  // namespace

std::optional<std::string> resolve_inside(std::string_view root, std::string_view relative) {
  std::string base(root);
  if (!is_absolute_path(base)) {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    base = join_path(cwd.string(), base);
  }
  base = clean_path(base);
  if (!relative.empty() && is_separator(relative.front())) return std::nullopt;
  std::string joined = base;
  bool first = true;
  for (std::size_t at = 0; at <= relative.size();) {
    std::size_t end = at;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    const std::string_view element = relative.substr(at, end - at);
    at = end + 1;
    if (element.empty()) continue;
    if (element == "." || element == ".." || (first && is_drive(element))) return std::nullopt;
    first = false;
    if (joined.back() != '/') joined += '/';
    joined += element;
  }
  return joined;
}

Result<std::string> real_path_of(std::string_view path) { return resolved(path); }

Result<std::string> real_path_below(std::string_view real_root, std::string_view path) {
  std::string real = TRY(resolved(path));
  const bool inside = real == real_root || (real.size() > real_root.size() && real.starts_with(real_root) &&
                                            (real_root.back() == '/' || real[real_root.size()] == '/'));
  if (!inside) return fail(std::string(path) + " leads outside " + std::string(real_root));
  return real;
}

Result<std::string> real_path_inside(std::string_view root, std::string_view path) {
  return real_path_below(TRY(resolved(root)), path);
}

}  // namespace tobrin::unback::common
