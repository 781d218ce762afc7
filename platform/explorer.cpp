/*
 * Opens a path's folder in the desktop's file manager by cleaning the path, falling back once to
 * its parent, and handing the result to a replaceable spawner.
 */
#include "platform/explorer.h"

#include "platform/process.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tobrin::platform {
namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<void> spawn_detached(const std::vector<std::string>& argv) {
  return start_detached(argv, {.search_path = true});
}

Result<void> reveal_in_file_manager(const std::string& path, const Spawner& spawn) {
  if (!path.starts_with('/')) return fail("file manager: not an absolute path: " + path, ErrorKind::kMalformed);
  std::string folder = std::filesystem::path(path).lexically_normal().string();
  // The slash must go first: for a missing /a/b/, parent_path would give /a/b again, while for
  // /a/b it gives /a. A lone / is kept.
  if (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  if (!is_folder(folder)) folder = std::filesystem::path(folder).parent_path().string();
  if (!is_folder(folder)) return fail("file manager: no folder to open for " + path, ErrorKind::kNotFound);
  return spawn({"xdg-open", folder});
}

}  // namespace tobrin::platform
