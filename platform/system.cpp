/*
 * Works out the user's locale tag and home folder from variables first, and for the home folder
 * from the password database after that. Variables come only through the lookup passed in, so
 * process_env and a fixed map are interchangeable, while the password query goes to the system
 * directly. No state is kept between calls.
 */
#include "platform/system.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tobrin::platform {
namespace {

std::string to_tag(std::string value) {
  if (auto at = value.find('@'); at != std::string::npos) value.resize(at);
  if (auto dot = value.find('.'); dot != std::string::npos) value.resize(dot);
  for (char& c : value) {
    if (c == '_') c = '-';
  }
  // Compared after the cuts above, so "C.UTF-8" has become "C" and also counts as no locale.
  if (value == "C" || value == "POSIX") return "";
  return value;
}

}  // namespace

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

std::string preferred_locale(const EnvLookup& env) {
  if (auto language = env("LANGUAGE")) {
    std::string_view list = *language;
    while (!list.empty()) {
      std::size_t colon = list.find(':');
      std::string_view first = list.substr(0, colon);
      // Empty entries are skipped: ":de" gives "de".
      if (!first.empty()) return to_tag(std::string(first));
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = env(name);
    if (v && !v->empty()) return to_tag(*v);
  }
  return "";
}

Result<std::string> home_folder(const EnvLookup& env) {
  if (auto home = env("HOME"); home && home->starts_with('/')) return *home;
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit.
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (true) {
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    // ERANGE means the buffer was too small. From 16384 bytes, six doublings reach the 1 MiB cap,
    // where ERANGE becomes an error.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) return fail(std::string("home folder: user lookup: ") + std::strerror(rc), ErrorKind::kIo);
    break;
  }
  if (found == nullptr) return fail("home folder: no user entry for uid " + std::to_string(::getuid()), ErrorKind::kNotFound);
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return fail("home folder: the user entry has no home folder", ErrorKind::kNotFound);
  }
  // pw_dir points into buf, so it is copied before buf goes away.
  return std::string(found->pw_dir);
}

}  // namespace tobrin::platform
