// DeviceProfileService: list, check, install and remove configuration
// profiles on the selected device. Every call checks the selection, opens
// one profile client under a 60-second limit and closes it on every path.
// The downloadable profile is fetched only over verified HTTPS, with a size
// cap, before it goes to the device.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api_result.h"
#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"
#include "services/devices/device_access.h"

namespace tobrin::services::apps {

inline constexpr std::string_view kProfileNotInstalled = "profile is not installed";
// The catalogue's text for an install the device refused; it takes the
// device's own reason.
inline constexpr std::string_view kProfileInstallRefusedMessage = "profile_install_refused";
inline constexpr std::string_view kProfileDownloadEndpoint = "https://download.tobrin.app/profiles?";
inline constexpr std::string_view kProfileLaunchTarget = "com.apple.Preferences";
inline constexpr std::size_t kMaxProfileBytes = 1u << 20;

class DeviceProfileService {
 public:
  explicit DeviceProfileService(devices::DeviceAccessPtr access) : access_(std::move(access)) {}
  core::ApiResult CheckProFile(const std::string& display_name);
  core::ApiResult GetProFileList();
  core::ApiResult InstallProFile(const std::string& path);
  core::ApiResult InstallProfile(const std::string& name);
  core::ApiResult RemoveProFile(const std::vector<std::string>& identifiers);

 private:
  devices::DeviceAccessPtr access_;
};

// The endpoint followed by "path=<escaped path>".
std::string profile_download_query(std::string_view download_path);
// GET over verified HTTPS, bounded by ctx; a status other than 200 fails
// quoting at most 256 bytes of the body; bodies above kMaxProfileBytes fail.
Result<Bytes> download_profile(const Context& ctx, const std::string& url);

struct ProfileDownloadConfig {
  std::string endpoint;  // replaces kProfileDownloadEndpoint
  std::string ca_file;   // trusted roots (PEM); empty: the system's
};
void set_profile_download_ForTesting(std::optional<ProfileDownloadConfig> config);

}  // namespace tobrin::services::apps
