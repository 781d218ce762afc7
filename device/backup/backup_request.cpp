// The backup request and the three property lists the host prepares for it.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "base/file_util.h"
#include "base/strings.h"
#include "base/sys_call.h"
#include "base/uuid.h"
#include "device/backup/backup_client.h"
#include "device/plist_fields.h"
#include "device/backup/backup_words.h"
#include "device/backup/debug_log.h"
#include "device/services/afc_client.h"
#include "device/services/installation_proxy.h"
#include "plist/plist.h"

namespace tobrin::device::backup {

namespace w = words;
using plist::Array;
using plist::Dictionary;
using plist::Value;

namespace {

Value now_utc() {
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return Value(plist::Date{now, 0});
}

Result<void> make_folder(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return fail(sys_error("backup: create folder " + p.string(), ec.value()));
  return {};
}

Result<void> write_plist(const std::filesystem::path& path, const Value& root, const plist::EncodeOptions& options) {
  Bytes bytes = TRY(plist::encode(root, options));
  return write_file_atomic(path, bytes);
}

plist::EncodeOptions binary_form() { return plist::EncodeOptions{plist::Format::kBinary, "", "1.0", plist::XmlStyle::kIndent}; }

}  // namespace

bool path_missing(const std::filesystem::path& path) {
  struct stat st {};
  auto r = sys_call("stat " + path.string(), [&] { return ::stat(path.c_str(), &st); });
  return !r && sys_error_number(r.error()) == ENOENT;
}

Dictionary info_plist_data_entries(const std::vector<services::AppRecord>& apps) {
  Dictionary out;
  for (const auto& app : apps) {
    if (app.bundle_id.empty() || app.application_sinf.empty() || app.itunes_metadata.empty()) continue;
    Dictionary entry;
    put(entry, w::info::kApplicationSINF, plist::make_data(app.application_sinf));
    put(entry, w::info::kITunesMetadata, plist::make_data(app.itunes_metadata));
    out.add(app.bundle_id, Value(std::move(entry)));
  }
  return out;
}

Result<void> write_status_plist(const std::filesystem::path& path, bool full_backup) {
  Dictionary d;
  put(d, w::status::kBackupState, w::status::kBackupStateNew);
  put(d, w::status::kDate, now_utc());
  put(d, w::status::kIsFullBackup, plist::make_bool(full_backup));
  put(d, w::status::kVersion, w::status::kVersionValue);
  put(d, w::status::kSnapshotState, w::status::kSnapshotStateNew);
  put(d, w::status::kUuid, plist::make_string(TRY(random_uuid_upper())));
  return write_plist(path, Value(std::move(d)), binary_form());
}

Result<void> write_empty_plist(const std::filesystem::path& path) {
  return write_plist(path, Value(Dictionary{}), binary_form());
}

Result<void> BackupClient::build_info_plist(const Context& ctx) {
  auto folder = backup_folder();
  TRY(make_folder(folder));
  auto proxy = services::InstallationProxyClient::open(ctx, device_.get());
  if (!proxy) return fail_wrap("backup info list: open installation proxy", std::move(proxy).error());
  auto apps = (*proxy)->browse(ctx, w::info::kUserApps);
  (*proxy)->close();
  if (!apps) return fail_wrap("backup info list: list installed apps", std::move(apps).error());
  auto afc = services::AfcClient::open(ctx, device_.get());
  if (!afc) return fail_wrap("backup info list: open file service", std::move(afc).error());
  Dictionary files;
  for (auto name : w::info::kDeviceFiles) {
    auto bytes = (*afc)->read_all(ctx, std::string(w::info::kDeviceFilePrefix) + std::string(name));
    if (bytes) files.add(std::string(name), plist::make_data(std::move(*bytes)));
  }
  (*afc)->close();
  Array installed;
  for (const auto& app : *apps)
    if (!app.bundle_id.empty()) installed.items.push_back(plist::make_string(app.bundle_id));
  const auto& props = device_->properties;
  std::string upper = ascii_upper(device_->udid);
  Dictionary d;
  put(d, w::info::kTargetType, w::info::kTargetTypeDevice);
  put(d, w::info::kTargetIdentifier, device_->udid);
  put(d, w::info::kUniqueIdentifier, upper);
  put(d, w::info::kSerialNumber, props.serial_number);
  put(d, w::info::kDeviceName, props.name);
  put(d, w::info::kDisplayName, props.name);
  put(d, w::info::kProductType, props.product_type);
  put(d, w::info::kProductVersion, props.product_version);
  put(d, w::info::kBuildVersion, props.build_version);
  put(d, w::info::kITunesVersion, w::info::kITunesVersionValue);
  put(d, w::info::kGuid, plist::make_string(TRY(random_uuid_upper())));
  put(d, w::info::kLastBackupDate, now_utc());
  put(d, w::info::kApplications, Value(info_plist_data_entries(*apps)));
  put(d, w::info::kInstalledApplications, Value(std::move(installed)));
  put(d, w::info::kITunesFiles, Value(std::move(files)));
  put(d, w::info::kITunesSettings, Value(Dictionary{}));
  return write_plist(folder / w::kInfoPlist, Value(std::move(d)),
                     plist::EncodeOptions{plist::Format::kXml, "", "1.0", plist::XmlStyle::kIndent});
}

Result<void> BackupClient::backup(bool full_backup, const BackupProgressFunc& progress) {
  auto folder = backup_folder();
  TRY(make_folder(folder));
  if (path_missing(folder / w::kInfoPlist)) {
    backup_debug_logf("build info list");
    TRY_WRAP(build_info_plist(ctx_), "backup: write the info list");
  }
  auto lock = TRY(BackupSyncLock::acquire(ctx_, *device_, lock_options_));
  auto prepared = [&]() -> Result<void> {
    if (full_backup || path_missing(folder / w::kStatusPlist)) TRY(write_status_plist(folder / w::kStatusPlist, full_backup));
    if (full_backup) {
      std::error_code ec;
      std::filesystem::remove(folder / w::kManifestPlist, ec);
    }
    if (path_missing(folder / w::kManifestPlist)) TRY(write_empty_plist(folder / w::kManifestPlist));
    return {};
  }();
  Result<void> result = prepared;
  if (prepared) {
    backup_debug_logf("send backup request");
    result = run_locked(request(w::kBackup), progress);
  }
  if (auto r = lock->close(); !r) backup_debug_logf("release sync lock: " + r.error().text());
  return result;
}

}  // namespace tobrin::device::backup
