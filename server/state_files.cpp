#include "server/state_files.h"

#include <unistd.h>

#include "base/file_util.h"
#include "base/random.h"
#include "server/words.h"

namespace tobrin::server {

namespace fs = std::filesystem;

std::optional<nlohmann::json> read_json_document(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

Result<void> write_json_file_atomic(const fs::path& path, const nlohmann::ordered_json& value) {
  std::string bytes;
  try {
    bytes = value.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("encode ") + path.string() + ": " + e.what(), ErrorKind::kMalformed);
  }
  std::string suffix = TRY(random_hex(4));
  fs::path temp = path;
  temp += "." + std::to_string(::getpid()) + "." + suffix + std::string(words::kTempSuffix);
  return write_file_atomic_through(path, temp, as_bytes(bytes), {.bits = 0600, .exact = true});
}

nlohmann::ordered_json encode(const CachedConfig& c) { return to_json_record(c); }

bool decode(const nlohmann::json& j, CachedConfig& c) { return read_json_record(j, c); }

std::function<fs::path()> StateFiles::in_home(platform::EnvLookup env) {
  return [env = std::move(env)]() -> fs::path {
    auto home = platform::home_folder(env);
    if (!home) return ".";
    fs::path dir = fs::path(*home) / std::string(words::kStateFolder);
    std::error_code ec;
    // A failure shows later, as the error of each write into it.
    fs::create_directories(dir, ec);
    return dir;
  };
}

const fs::path& StateFiles::dir() {
  std::call_once(once_, [this] { dir_ = locate_(); });
  return dir_;
}

CachedConfig StateFiles::read_state_file() {
  CachedConfig c;
  // A partly decodable record is used for what it holds.
  if (auto j = read_json_document(file(words::kStateFile))) decode(*j, c);
  return c;
}

std::optional<CachedConfig> StateFiles::load_cached_config() {
  std::lock_guard lock(state_file_lock_);
  CachedConfig c = read_state_file();
  if (c.config.empty()) return std::nullopt;
  return c;
}

Result<void> StateFiles::update_state_file(const std::function<void(CachedConfig&)>& mutate) {
  std::lock_guard lock(state_file_lock_);
  CachedConfig c = read_state_file();
  mutate(c);
  return write_json_file_atomic(file(words::kStateFile), encode(c));
}

}  // namespace tobrin::server
