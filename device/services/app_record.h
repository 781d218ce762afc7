// AppRecord: one installed app as the installation proxy reports it. The
// field table maps the device's attribute names; Raw keeps the whole
// dictionary, attributes the record does not name included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "device/services/installation_proxy_words.h"
#include "plist/record.h"
#include "plist/value.h"

namespace tobrin::device::services {

struct AppRecord {
  plist::Dictionary raw;  // not mapped
  std::string bundle_id;
  std::string bundle_name;
  std::string bundle_display_name;
  std::string bundle_executable;
  std::string bundle_version;
  std::string bundle_short_version;
  std::string application_type;
  Bytes application_sinf;
  Bytes itunes_metadata;
  std::string container;
  std::string path;
  std::uint64_t dynamic_disk_usage = 0;
  std::string minimum_os_version;
  std::vector<std::int64_t> device_family;
  bool file_sharing_enabled = false;
  std::vector<std::string> supported_platforms;
  std::optional<plist::Dictionary> entitlements;
  std::string signer_identity;

  static constexpr auto plist_fields() {
    namespace a = installation_proxy::attr;
    return std::tuple{
        plist::field(a::kBundleIdentifier, &AppRecord::bundle_id),
        plist::field(a::kBundleName, &AppRecord::bundle_name),
        plist::field(a::kBundleDisplayName, &AppRecord::bundle_display_name),
        plist::field(a::kBundleExecutable, &AppRecord::bundle_executable),
        plist::field(a::kBundleVersion, &AppRecord::bundle_version),
        plist::field(a::kBundleShortVersion, &AppRecord::bundle_short_version),
        plist::field(a::kApplicationType, &AppRecord::application_type),
        plist::field(a::kApplicationSINF, &AppRecord::application_sinf),
        plist::field(a::kITunesMetadata, &AppRecord::itunes_metadata),
        plist::field(a::kContainer, &AppRecord::container),
        plist::field(a::kPath, &AppRecord::path),
        plist::field(a::kDynamicDiskUsage, &AppRecord::dynamic_disk_usage),
        plist::field(a::kMinimumOSVersion, &AppRecord::minimum_os_version),
        plist::field(a::kDeviceFamily, &AppRecord::device_family),
        plist::field(a::kFileSharingEnabled, &AppRecord::file_sharing_enabled),
        plist::field(a::kSupportedPlatforms, &AppRecord::supported_platforms),
        plist::field(a::kEntitlements, &AppRecord::entitlements),
        plist::field(a::kSignerIdentity, &AppRecord::signer_identity),
    };
  }

  // The first non-empty of display name, name and identifier.
  std::string display_name() const;
  // The short version when set, else the version.
  std::string version() const;
  // The debugging entitlement's value when it is a boolean, else false.
  bool debuggable() const;
};

// Builds the record from one app dictionary (re-encoded as a binary plist and
// decoded through the field table); an attribute of the wrong kind fails.
// No dictionary (nullptr) gives an empty record.
Result<AppRecord> app_record_from_map(const plist::Dictionary* app);
Result<std::vector<AppRecord>> app_records_from_maps(const std::vector<plist::Dictionary>& apps);

}  // namespace tobrin::device::services
