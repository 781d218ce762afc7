/*
 * Turns the two path settings into concrete folders and picks a first data folder by free disk
 * space. The path functions come in pairs: the one taking a store does the work, and the one
 * without looks up the process-wide store through with_store() and forwards to it. Nothing is
 * cached, so a changed setting shows at the next call. The selected device comes from a
 * replaceable callback guarded by its own mutex.
 */
#include "core/data_folders.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "base/paths.h"

namespace tobrin::core {
namespace {

std::mutex g_provider_mu;
SelectedDeviceProvider g_provider;

// Runs f on the process-wide store, or on an empty one before start-up.
template <class F>
auto with_store(F f) {
  // The local shared_ptr keeps the store alive until f returns, even if another thread installs a
  // different one meanwhile.
  std::shared_ptr<ConfigStore> s = config_store();
  if (s) return f(*s);
  static const ConfigStore empty{std::filesystem::path()};
  return f(empty);
}

// The saved data path; until the settings are first saved, the product
// folder that holds config.yaml, never the process's working folder.
std::string data_root(const ConfigStore& s) {
  std::string p = s.get(kDataPathKey);
  return p.empty() ? s.file().parent_path().string() : p;
}

}  // namespace

std::string data_dir(const ConfigStore& s) { return join_path(data_root(s), kWorkFolderName); }

std::string backup_root_dir(const ConfigStore& s) {
  std::string b = s.get(kBackupPathKey);
  // An absolute setting is returned untouched, so "/e/Backups/" keeps its trailing slash. A
  // relative one such as "Backups" is ignored, not joined, and gives the backup folder under the
  // data root.
  if (!b.empty() && is_absolute_path(b)) return b;
  return join_path(data_root(s), kBackupFolderName);
}

std::string screenshot_dir(const ConfigStore& s) { return join_path(data_root(s), kScreenshotFolderName); }
std::string mounted_images_dir(const ConfigStore& s) { return join_path(data_root(s), kImagesFolderName); }
std::string report_dir(const ConfigStore& s) { return join_path(data_root(s), kReportFolderName); }
std::string powerlog_dir(const ConfigStore& s) { return join_path(data_root(s), kDeviceDataFolderName); }

Result<std::string> screenshot_folder_for(const ConfigStore& s, std::string_view name) {
  if (name.empty()) return fail("screenshot folder: the device name is empty");
  // The name must stay one path element: join_path resolves "..", which would lead out of the
  // screenshot folder. Only a name that is exactly ".." is refused; "a..b" passes.
  if (name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos) {
    return fail("screenshot folder: the device name \"" + std::string(name) + "\" is not a valid folder name");
  }
  return join_path(screenshot_dir(s), name);
}

std::string data_dir() {
  return with_store([](const ConfigStore& s) { return data_dir(s); });
}
std::string backup_root_dir() {
  return with_store([](const ConfigStore& s) { return backup_root_dir(s); });
}
std::string screenshot_dir() {
  return with_store([](const ConfigStore& s) { return screenshot_dir(s); });
}
std::string mounted_images_dir() {
  return with_store([](const ConfigStore& s) { return mounted_images_dir(s); });
}
std::string report_dir() {
  return with_store([](const ConfigStore& s) { return report_dir(s); });
}
std::string powerlog_dir() {
  return with_store([](const ConfigStore& s) { return powerlog_dir(s); });
}
Result<std::string> screenshot_folder_for(std::string_view name) {
  return with_store([name](const ConfigStore& s) { return screenshot_folder_for(s, name); });
}

void set_selected_device_provider(SelectedDeviceProvider provider) {
  std::lock_guard lock(g_provider_mu);
  g_provider = std::move(provider);
}

Result<std::string> selected_device_screenshot_folder() {
  SelectedDeviceProvider provider;
  {
    // Copies the callback under the lock and calls it after release, so a slow provider blocks
    // nobody and one that calls set_selected_device_provider() does not deadlock.
    std::lock_guard lock(g_provider_mu);
    provider = g_provider;
  }
  std::optional<std::string> udid = provider ? provider() : std::nullopt;
  if (!udid) return fail("no device selected");
  return screenshot_folder_for(*udid);
}

Result<std::string> pick_default_data_dir(DiskLayer& disks) {
  auto candidates = TRY(disks.data_folder_candidates());
  if (candidates.empty()) return fail("default data folder: no disk to put it on");
  struct Entry {
    std::string name;
    std::uint64_t size;
  };
  std::vector<Entry> entries;
  // Integer division drops the remainder: 5'000'999 and 5'000'000 bytes both become 5000 and count
  // as equal.
  for (const auto& c : candidates) entries.push_back({c.path, c.free_bytes / 1000});
  // Largest first; the stable sort leaves equal sizes in the order of the listing, which is the
  // order of preference.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.size > b.size; });
  std::string dir = join_path(entries.front().name, kDefaultDataFolderName);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Tests ec and not the return value, because create_directories returns false without an error
  // when the folder already exists.
  if (ec) return fail("default data folder: create " + dir + ": " + ec.message(), ErrorKind::kIo);
  return dir;
}

}  // namespace tobrin::core
