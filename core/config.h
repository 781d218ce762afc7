// config.yaml: the program's few persistent settings, in the product folder
// (<home>/tobrin/config.yaml), and the process-wide store that mirrors it.
//
// The store has two layers: what the file says, and what the program set
// during this run; a read takes the run's value first, then the file's, else
// the empty text. write() saves the merged view (temporary file + rename).
// All operations are thread-safe; a set-then-write is not atomic with respect
// to another one (the last write wins).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/log_sink.h"
#include "base/result.h"

namespace tobrin::core {

inline constexpr std::string_view kConfigFileName = "config.yaml";
inline constexpr std::string_view kConfigVersionKey = "version";
inline constexpr std::string_view kDataPathKey = "dataPath";
inline constexpr std::string_view kBackupPathKey = "backupPath";
inline constexpr std::string_view kServerAddressKey = "serverAddress";
// The map services' account keys for locating by address (absent: none).
inline constexpr std::string_view kGeocodePrimaryKey = "geocodePrimaryKey";
inline constexpr std::string_view kGeocodeFallbackKey = "geocodeFallbackKey";
inline constexpr std::int64_t kConfigVersion = 2;

// One setting as read from YAML or set by the program.
struct ConfigValue {
  enum class Kind {
    kText,     // a string set by the program, or a quoted scalar of the file
    kPlain,    // an unquoted scalar of the file (number, boolean, bare word)
    kInteger,  // an integer set by the program
    kComplex,  // a list or mapping of the file, kept as YAML text
  };
  Kind kind = Kind::kText;
  std::string text;
};

using ConfigLayer = std::vector<std::pair<std::string, ConfigValue>>;

// Parses a YAML document into a layer. An empty document gives an empty
// layer; anything else that is not a mapping is an error, and so is a file
// above 1 MiB or nested more than 64 levels deep (by indentation or brackets).
Result<ConfigLayer> parse_config(std::string_view yaml);
std::string emit_config(const ConfigLayer& layer);

class ConfigStore {
 public:
  explicit ConfigStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  // The value as text ("" when absent or a list/mapping).
  std::string get(std::string_view key) const;
  // Present in either layer (an empty text counts as present).
  bool has(std::string_view key) const;
  // The merged value, when present.
  std::optional<ConfigValue> value(std::string_view key) const;
  void set(std::string_view key, std::string value);
  void set_integer(std::string_view key, std::int64_t value);

  void replace_file_layer(ConfigLayer layer);
  // Reads the file into the file layer; the store is unchanged on failure.
  Result<void> reload();
  // Writes the merged view to the file.
  Result<void> write() const;
  // The merged view: file order, then keys set only in this run.
  ConfigLayer merged() const;
  // Counts file-layer replacements (tests wait on it).
  std::uint64_t file_generation() const { return generation_.load(); }

 private:
  std::filesystem::path file_;
  mutable std::mutex mu_;
  ConfigLayer file_layer_;
  ConfigLayer run_layer_;
  std::atomic<std::uint64_t> generation_{0};
};

// Follows the product folder with inotify and reloads the store's file layer
// whenever config.yaml is written, created or renamed into place (editors save
// by rename). A reload that fails leaves the store as it was.
class ConfigWatcher {
 public:
  static Result<std::unique_ptr<ConfigWatcher>> start(std::shared_ptr<ConfigStore> store);
  // Stops and joins the watcher thread.
  ~ConfigWatcher();
  ConfigWatcher(const ConfigWatcher&) = delete;
  ConfigWatcher& operator=(const ConfigWatcher&) = delete;

 private:
  ConfigWatcher(std::shared_ptr<ConfigStore> store, int inotify_fd, int wake_fd);
  void run(std::stop_token st);
  std::shared_ptr<ConfigStore> store_;
  int inotify_fd_;
  int wake_fd_;
  std::jthread thread_;
};

// True when the file at the store's path is current (format 2 with its data
// path). Loads whatever it could read into the file layer first. A file that
// exists but cannot be read or is not a YAML mapping is moved aside to
// "config.yaml.bad-<local time>" before the caller rewrites it; when it cannot
// be moved, an error is returned so that nothing overwrites it.
Result<bool> migrate_config(ConfigStore& store, const WallClock& clock);

// Creates the product folder and a current config.yaml (defaults: an empty
// data path and version 2, other keys of an older file kept).
Result<void> ensure_config_file(ConfigStore& store, const WallClock& clock);

struct Config {
  std::shared_ptr<ConfigStore> store;
  std::unique_ptr<ConfigWatcher> watcher;
};

// The whole start-up step: ensure, read, watch; also installs the store as
// the process-wide one.
Result<Config> setup_config(const std::filesystem::path& home, WallClock clock = {});

// The process-wide store, or null before setup_config().
std::shared_ptr<ConfigStore> config_store();
void set_config_store(std::shared_ptr<ConfigStore> store);

}  // namespace tobrin::core
