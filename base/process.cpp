#include "base/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "base/file_util.h"

namespace tobrin {
namespace {

Result<std::int64_t> boot_time_seconds() {
  auto stat = TRY(read_file("/proc/stat"));
  std::string_view text = stat;
  constexpr std::string_view kKey = "\nbtime ";
  auto at = text.find(kKey);
  if (at == std::string_view::npos) return fail("/proc/stat: no btime line", ErrorKind::kMalformed);
  std::string_view rest = text.substr(at + kKey.size());
  std::int64_t secs = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), secs);
  if (ec != std::errc()) return fail("/proc/stat: bad btime", ErrorKind::kMalformed);
  return secs;
}

// Field 22 of /proc/<pid>/stat; the name in field 2 may hold spaces and
// parentheses, so fields are counted after its last ')'.
Result<std::uint64_t> start_ticks(int pid) {
  auto path = "/proc/" + std::to_string(pid) + "/stat";
  auto stat = read_file(path);
  if (!stat) return fail_wrap("process " + std::to_string(pid), std::move(stat).error());
  std::string_view text = *stat;
  auto close = text.rfind(')');
  if (close == std::string_view::npos) return fail(path + ": no process name", ErrorKind::kMalformed);
  std::string_view rest = text.substr(close + 1);
  // After the name come field 3 (state), 4, ...; field 22 is the 20th.
  std::string_view field;
  for (int n = 3; n <= 22; ++n) {
    auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return fail(path + ": too few fields", ErrorKind::kMalformed);
    rest = rest.substr(start);
    auto space = rest.find(' ');
    field = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space);
  }
  std::uint64_t ticks = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (ec != std::errc()) return fail(path + ": bad start time", ErrorKind::kMalformed);
  return ticks;
}

}  // namespace

int current_process_id() { return static_cast<int>(::getpid()); }

Result<bool> process_exists(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) == 0) return true;
  int err = errno;
  if (err == ESRCH) return false;
  if (err == EPERM) return true;  // there, but someone else's
  return fail(std::string("look up process ") + std::to_string(pid) + ": " + std::strerror(err), ErrorKind::kIo);
}

Result<std::int64_t> process_start_time_ms(int pid) {
  if (pid <= 0) return fail("process " + std::to_string(pid) + ": no such process", ErrorKind::kNotFound);
  std::uint64_t ticks = TRY(start_ticks(pid));
  std::int64_t boot = TRY(boot_time_seconds());
  long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  return boot * 1000 + static_cast<std::int64_t>(ticks * 1000 / static_cast<std::uint64_t>(hz));
}

}  // namespace tobrin
