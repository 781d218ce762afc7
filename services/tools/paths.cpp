#include "services/tools/paths.h"

#include <algorithm>

#include "base/paths.h"
#include "base/strings.h"

namespace tobrin::services::tools {
namespace {

std::string slashed(std::string_view path) {
  std::string s(trim(path));
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool is_root_form(std::string_view s) { return s.empty() || s == "." || s == "/" || s == "./"; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string clean_device_path(std::string_view path) {
  std::string s = slashed(path);
  if (is_root_form(s)) return ".";
  if (s.starts_with('/')) return "." + s;
  if (s.starts_with("./")) return s;
  return "./" + s;
}

std::string clean_container_path(std::string_view path) {
  std::string s = slashed(path);
  if (is_root_form(s)) return "/";
  if (s.starts_with("./")) return s.substr(1);
  if (s.starts_with('/')) return s;
  return "/" + s;
}

std::string windows_last_element(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !is_separator(path[begin - 1])) --begin;
  return std::string(path.substr(begin, end - begin));
}

std::string windows_folder_part(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && !is_separator(path[end - 1])) --end;
  return std::string(path.substr(0, end));
}

Result<std::string> pc_target_in(std::string_view folder, std::string_view source) {
  std::string name = windows_last_element(source);
  if (name.empty() || name == "." || name == ".." || name.find(':') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return fail("copy target is not a file name inside the folder: \"" + name + "\"", ErrorKind::kMalformed);
  }
  if (folder.empty()) return name;
  return join_path(folder, name);
}

std::string child_path(std::string_view dir, std::string_view name) {
  if (dir.empty() || dir == ".") return "./" + std::string(name);
  if (dir == "/") return "/" + std::string(name);
  std::size_t end = dir.size();
  while (end > 0 && dir[end - 1] == '/') --end;
  return std::string(dir.substr(0, end)) + "/" + std::string(name);
}

}  // namespace tobrin::services::tools
