#include "device/backup/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/strings.h"
#include "device/backup/backup_words.h"

namespace tobrin::device::backup {
namespace {

std::atomic<int> g_fd{-1};
std::once_flag g_env_once;

}  // namespace

DebugLogTarget open_backup_debug_log_from(std::string_view value) {
  std::string path(trim(value));
  std::string word = ascii_lower(path);
  int old = g_fd.exchange(-1);
  if (old > STDERR_FILENO) ::close(old);
  if (path.empty()) return DebugLogTarget::kOff;
  if (word == "1" || word == "true" || word == "stderr") {
    g_fd.store(STDERR_FILENO);
    return DebugLogTarget::kStderr;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    g_fd.store(STDERR_FILENO);
    return DebugLogTarget::kStderr;
  }
  g_fd.store(fd);
  return DebugLogTarget::kFile;
}

void open_backup_debug_log() {
  std::call_once(g_env_once, [] {
    const char* v = std::getenv(std::string(words::kDebugLogEnv).c_str());
    open_backup_debug_log_from(v == nullptr ? "" : v);
  });
}

bool backup_debug_log_on() { return g_fd.load() >= 0; }

void backup_debug_logf(std::string_view text) {
  int fd = g_fd.load();
  if (fd < 0) return;
  std::string line = "backup: ";
  line.append(text);
  line += '\n';
  (void)!::write(fd, line.data(), line.size());  // a lost log line is no failure of the backup
}

}  // namespace tobrin::device::backup
