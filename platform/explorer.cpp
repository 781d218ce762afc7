#include "platform/explorer.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace tobrin::platform {
namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<void> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return fail("spawn: no program", ErrorKind::kMalformed);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return fail("spawn " + argv[0] + ": " + std::strerror(rc), ErrorKind::kIo);
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Result<void> reveal_in_file_manager(const std::string& path, const Spawner& spawn) {
  if (!path.starts_with('/')) return fail("file manager: not an absolute path: " + path, ErrorKind::kMalformed);
  std::string folder = std::filesystem::path(path).lexically_normal().string();
  if (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  if (!is_folder(folder)) folder = std::filesystem::path(folder).parent_path().string();
  if (!is_folder(folder)) return fail("file manager: no folder to open for " + path, ErrorKind::kNotFound);
  return spawn({"xdg-open", folder});
}

}  // namespace tobrin::platform
