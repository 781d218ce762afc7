#include "device/services/app_record.h"

namespace tobrin::device::services {

std::string AppRecord::display_name() const {
  if (!bundle_display_name.empty()) return bundle_display_name;
  if (!bundle_name.empty()) return bundle_name;
  return bundle_id;
}

std::string AppRecord::version() const {
  return bundle_short_version.empty() ? bundle_version : bundle_short_version;
}

bool AppRecord::debuggable() const {
  if (!entitlements) return false;
  const plist::Value* v = entitlements->find(installation_proxy::kDebuggableEntitlement);
  if (v == nullptr) return false;
  const auto* b = v->get_if<plist::Boolean>();
  return b != nullptr && b->value;
}

Result<AppRecord> app_record_from_map(const plist::Dictionary* app) {
  if (app == nullptr) return AppRecord{};
  Bytes bin = TRY(plist::encode_plist(plist::Value(*app), plist::Encoding::kBinary));
  AppRecord record;
  TRY(plist::decode_plist(bin, record));
  record.raw = *app;
  return record;
}

Result<std::vector<AppRecord>> app_records_from_maps(const std::vector<plist::Dictionary>& apps) {
  std::vector<AppRecord> out;
  out.reserve(apps.size());
  for (const auto& app : apps) out.push_back(TRY(app_record_from_map(&app)));
  return out;
}

}  // namespace tobrin::device::services
