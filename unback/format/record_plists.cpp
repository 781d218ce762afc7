#include "unback/format/record_plists.h"

#include <array>
#include <optional>
#include <utility>

#include "base/file_util.h"
#include "base/strings.h"
#include "device/backup/backup_words.h"
#include "plist/plist.h"
#include "unback/format/record_words.h"

namespace tobrin::unback::format {

namespace dw = device::backup::words;
namespace w = words;

namespace {

// Info-list keys and the manifest list's name for the same fact.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kManifestFallback = {{
    {dw::info::kProductVersion, w::kLockdownProductVersion},
    {dw::info::kProductType, w::kLockdownProductType},
    {dw::info::kBuildVersion, w::kLockdownBuildVersion},
    {dw::info::kSerialNumber, w::kLockdownSerialNumber},
    {dw::info::kUniqueIdentifier, w::kLockdownUniqueDeviceId},
    {dw::info::kDeviceName, w::kLockdownDeviceName},
}};

Result<plist::Dictionary> read_dictionary(const std::filesystem::path& path) {
  std::string bytes = TRY(read_file(path));
  auto d = plist::decode_plist_map(as_bytes(bytes));
  if (!d) return fail_wrap("backup record: decode " + path.string(), std::move(d).error());
  return std::move(*d);
}

std::optional<plist::Dictionary> read_dictionary_quietly(const std::filesystem::path& path) {
  auto d = read_dictionary(path);
  if (!d) return std::nullopt;
  return std::move(*d);
}

std::string trimmed_string(const plist::Dictionary& d, std::string_view key) {
  const plist::Value* v = d.find(key);
  if (v == nullptr || !v->is<plist::String>()) return {};
  return std::string(trim(v->as<plist::String>().value));
}

}  // namespace

std::string read_record_plist_string(const std::filesystem::path& record, std::string_view key) {
  if (auto info = read_dictionary_quietly(record / dw::kInfoPlist)) {
    std::string s = trimmed_string(*info, key);
    if (!s.empty()) return s;
  }
  std::string_view fallback_key;
  for (const auto& [info_key, manifest_key] : kManifestFallback)
    if (info_key == key) fallback_key = manifest_key;
  if (fallback_key.empty()) return {};
  auto manifest = read_dictionary_quietly(record / dw::kManifestPlist);
  if (!manifest) return {};
  const plist::Value* lockdown = manifest->find(w::kLockdown);
  if (lockdown == nullptr || !lockdown->is<plist::Dictionary>()) return {};
  return trimmed_string(lockdown->as<plist::Dictionary>(), fallback_key);
}

std::string read_record_version(const std::filesystem::path& record) {
  return read_record_plist_string(record, dw::info::kProductVersion);
}

std::string read_record_product_type(const std::filesystem::path& record) {
  return read_record_plist_string(record, dw::info::kProductType);
}

Result<std::string> read_record_status_string(const std::filesystem::path& record) {
  plist::Dictionary status = TRY(read_dictionary(record / dw::kStatusPlist));
  return trimmed_string(status, dw::status::kSnapshotState);
}

std::filesystem::path manifest_db_path(const std::filesystem::path& record) { return record / dw::kManifestDb; }

std::filesystem::path strip_unback_suffix(const std::filesystem::path& p) {
  std::string s = p.string();
  if (s.ends_with(w::kUnbackSuffix)) s.resize(s.size() - w::kUnbackSuffix.size());
  return s;
}

Result<bool> is_record_encrypted(const std::filesystem::path& record_or_tree) {
  plist::Dictionary manifest = TRY(read_dictionary(strip_unback_suffix(record_or_tree) / dw::kManifestPlist));
  const plist::Value* v = manifest.find(dw::kIsEncrypted);
  return v != nullptr && v->is<plist::Boolean>() && v->as<plist::Boolean>().value;
}

}  // namespace tobrin::unback::format
