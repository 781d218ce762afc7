// GetDropFile: the read-monitor page's entry to a saved monitor record.
#include <filesystem>
#include <system_error>

#include "app/system_service.h"
#include "base/file_util.h"
#include "base/log.h"
#include "services/monitor/record_dirs.h"
#include "services/monitor/record_loader.h"
#include "services/monitor/record_words.h"

namespace tobrin::app {

namespace fs = std::filesystem;
namespace mon = services::monitor;
using core::ApiResult;

namespace {

// An index of screenshots is a short list; anything far larger is not one.
constexpr std::uintmax_t kScreenshotIndexLimit = 16 * 1024 * 1024;

// The decoded screenshot index beside the record, or null (logged when the
// index is there but cannot be read).
nlohmann::json screenshot_index(const fs::path& folder) {
  fs::path index = folder / mon::kScreenshotIndexName;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(index, ec))) return nullptr;
  auto size = fs::file_size(index, ec);
  Result<std::string> text;
  if (ec) {
    text = fail("examine " + index.string() + ": " + ec.message(), ErrorKind::kIo);
  } else if (size > kScreenshotIndexLimit) {
    text = fail("screenshot index " + index.string() + " is too large", ErrorKind::kMalformed);
  } else {
    text = read_file(index);
  }
  if (text) {
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_discarded()) return j;
    text = fail("screenshot index " + index.string() + " is not JSON", ErrorKind::kMalformed);
  }
  log::error("read screenshot index " + index.string() + " fail", {{"error", text.error().text()}});
  return nullptr;
}

}  // namespace

ApiResult SystemService::get_drop_file(const std::string& path, const std::vector<std::int64_t>& pids) {
  auto loaded = mon::load_record_file(path, pids);
  if (!loaded) {
    log::error("load monitor record " + path + " fail", {{"error", loaded.error().text()}});
    return core::error_result(loaded.error());
  }
  auto cache = mon::write_record_cache(loaded->document);
  if (!cache) {
    log::error("write monitor record cache", {{"error", cache.error().text()}});
    return core::error_result(cache.error());
  }
  const auto& info = loaded->info;
  log::info("monitor record loaded", {{"path", path},
                                      {"size", std::to_string(info.fileSize)},
                                      {"pids", nlohmann::json(pids).dump()},
                                      {"total", nlohmann::json(info.totalPoints).dump()},
                                      {"kept", nlohmann::json(info.keptPoints).dump()},
                                      {"sampled", info.sampled ? "true" : "false"}});
  std::string folder = fs::path(path).parent_path().string();
  mon::set_opened_record_path(folder);
  mon::adopt_dropped_record_dir(folder);
  return core::ok({{"dataPath", *cache},
                   {"jsonFileDir", folder},
                   {"screenData", screenshot_index(folder)},
                   {"stats", info.to_json()}});
}

}  // namespace tobrin::app
