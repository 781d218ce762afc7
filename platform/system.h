// The user's environment: preferred locale and home folder. Each reads the
// process environment through an injectable lookup so tests need not touch
// the real one.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace tobrin::platform {

// Returns the variable's value, or nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The real environment (getenv).
EnvLookup process_env();

// The user's preferred locale as a language tag ("zh-CN", "en-US", "de"):
// the first entry of LANGUAGE (a colon-separated list), else LC_ALL, else
// LC_MESSAGES, else LANG — the first one set and non-empty decides. The
// encoding (".UTF-8") and modifier ("@euro") are dropped and "_" becomes "-".
// "" when none is set or the deciding one is "C" or "POSIX".
std::string preferred_locale(const EnvLookup& env);

// The home folder: $HOME when set to an absolute path, else the password
// database entry of the real user (getpwuid_r). Fails with
// "home folder: ..." when neither gives one.
Result<std::string> home_folder(const EnvLookup& env);

}  // namespace tobrin::platform
