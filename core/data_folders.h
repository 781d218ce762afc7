// Where the program keeps its files, derived from the two path settings of
// config.yaml at the moment of each call (a changed setting counts at the next
// call; nothing moves). These only compute paths; callers create what they
// write into.
//
// Paths are Linux paths: "join" puts one "/" between elements, collapses
// repeated separators, resolves "." and ".." and drops a trailing "/". Until
// a data path is saved, the folders lie in the product folder beside
// config.yaml (~/tobrin). A backup path counts as absolute when it begins
// with "/".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "base/result.h"

namespace tobrin::core {

inline constexpr std::string_view kWorkFolderName = "temp";
inline constexpr std::string_view kBackupFolderName = "backup";
inline constexpr std::string_view kScreenshotFolderName = "screenshots";
inline constexpr std::string_view kImagesFolderName = "dev";
inline constexpr std::string_view kReportFolderName = "crash-reports";
inline constexpr std::string_view kDeviceDataFolderName = "device-data";
inline constexpr std::string_view kDefaultDataFolderName = "tobrin";


// Each reads the process-wide store (absent settings read as "").
std::string data_dir();
std::string backup_root_dir();
std::string screenshot_dir();
std::string mounted_images_dir();
std::string report_dir();
std::string powerlog_dir();
// Fails for an empty name, ".", "..", or a name holding "/", "\" or ":".
Result<std::string> screenshot_folder_for(std::string_view name);
// The screenshot folder of the selected device; fails when none is selected.
Result<std::string> selected_device_screenshot_folder();

// The same, on a given store.
std::string data_dir(const ConfigStore& store);
std::string backup_root_dir(const ConfigStore& store);
std::string screenshot_dir(const ConfigStore& store);
std::string mounted_images_dir(const ConfigStore& store);
std::string report_dir(const ConfigStore& store);
std::string powerlog_dir(const ConfigStore& store);
Result<std::string> screenshot_folder_for(const ConfigStore& store, std::string_view name);

// Who is selected is the device session's business (a later layer); it
// installs this provider. Without one, no device is selected.
using SelectedDeviceProvider = std::function<std::optional<std::string>()>;  // the UDID
void set_selected_device_provider(SelectedDeviceProvider provider);

// --- the default data folder ---

struct DataFolderCandidate {
  std::string path;
  std::uint64_t free_bytes = 0;
};

// The disk facts the choice needs; the program passes the platform's
// (platform::data_folder_candidates: the home folder, then the writable
// mounts at or under /media, /mnt and /run/media), tests their own.
class DiskLayer {
 public:
  virtual ~DiskLayer() = default;
  // Where the data folder may go, in order of preference, each with its free
  // space; a failed query fails the whole listing.
  virtual Result<std::vector<DataFolderCandidate>> data_folder_candidates() = 0;
};

// The candidate with the most free space (counted in units of 1000 bytes,
// ties keep the candidate order), joined with "tobrin" and created. Fails
// when the listing fails or there is no candidate.
Result<std::string> pick_default_data_dir(DiskLayer& disks);

}  // namespace tobrin::core
