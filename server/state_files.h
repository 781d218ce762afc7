// The server client's state folder (~/tobrin) and its small JSON files. Every
// file is read whole (missing or not JSON: empty) and written atomically: a
// temporary file beside the target, named from the target, the process id
// and 8 random hex digits, renamed over it. Compact JSON, mode 0600.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"
#include "platform/system.h"

namespace tobrin::server {

// The whole file as JSON, or nullopt when it is missing, unreadable or not JSON.
std::optional<nlohmann::json> read_json_document(const std::filesystem::path& path);
// Compact JSON through a temporary file; a failed write leaves the target as
// it was and no temporary behind. Fails on text that is not UTF-8.
Result<void> write_json_file_atomic(const std::filesystem::path& path, const nlohmann::ordered_json& value);

// The state file's record.
struct CachedConfig {
  std::string config;           // the accepted envelope text, as received
  std::int64_t fetched_at = 0;  // Unix seconds
  std::string device;           // installation identifier; left out when empty
  static constexpr auto json_fields() {
    return std::tuple{json_field("config", &CachedConfig::config), json_field("fetchedAt", &CachedConfig::fetched_at),
                      json_field("device", &CachedConfig::device, kJsonOmitEmpty)};
  }
};
nlohmann::ordered_json encode(const CachedConfig& c);
// Members of the wrong type keep their value and make the result false.
bool decode(const nlohmann::json& j, CachedConfig& c);

class StateFiles {
 public:
  // `locate` gives the state folder; it runs once, on first use.
  explicit StateFiles(std::function<std::filesystem::path()> locate) : locate_(std::move(locate)) {}
  // ~/tobrin, created (0777 before the umask) on first use; "." when there is
  // no home folder (then nothing is created).
  static std::function<std::filesystem::path()> in_home(platform::EnvLookup env);

  const std::filesystem::path& dir();
  std::filesystem::path file(std::string_view name) { return dir() / std::string(name); }

  // The lock over read-change-write of the state file.
  std::mutex& state_file_lock() { return state_file_lock_; }
  // No lock: callers that act on what they read hold state_file_lock().
  CachedConfig read_state_file();
  // Under the lock; nullopt when there is no `config`.
  std::optional<CachedConfig> load_cached_config();
  // Under the lock: read, let `mutate` change the members it owns, write.
  Result<void> update_state_file(const std::function<void(CachedConfig&)>& mutate);

 private:
  std::function<std::filesystem::path()> locate_;
  std::once_flag once_;
  std::filesystem::path dir_;
  std::mutex state_file_lock_;
};

}  // namespace tobrin::server
