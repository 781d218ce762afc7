#include "services/content/app_names.h"

#include "base/context.h"
#include "base/log.h"
#include "base/strings.h"
#include "device/services/installation_proxy.h"
#include "services/devices/device_access.h"

namespace tobrin::services::content {
namespace {

std::string display_name(const device::services::AppRecord& app, std::string_view id) {
  for (std::string_view candidate : {app.bundle_display_name, app.bundle_name, app.bundle_id})
    if (auto t = trim(candidate); !t.empty()) return std::string(t);
  return std::string(id);
}

}  // namespace

InstalledAppNames load_installed_app_names(const devices::DeviceAccess& access, std::chrono::milliseconds limit) {
  CancelScope scope(Context::background().with_timeout(limit));
  const Context& ctx = scope.context();
  auto d = access.current_device(ctx);
  if (!d) return {};
  auto ip = device::services::InstallationProxyClient::open(ctx, d->get());
  if (!ip) {
    log::info("backup: installed-app names not read", {{"error", ip.error().text()}});
    return {};
  }
  auto names = std::make_shared<AppNames>();
  auto user_apps = std::make_shared<std::set<std::string>>();
  for (std::string_view type : {"User", "System"}) {
    auto apps = (*ip)->browse(ctx, type);
    if (!apps) {
      log::info("backup: installed apps not listed", {{"type", std::string(type)}, {"error", apps.error().text()}});
      if ((*ip)->broken()) break;
      continue;
    }
    for (const auto& app : *apps) {
      const std::string id(trim(app.bundle_id));
      if (id.empty()) continue;
      (*names)[id] = display_name(app, id);
      if (type == "User") user_apps->insert(id);
    }
  }
  (*ip)->close();
  return {std::move(names), std::move(user_apps)};
}

core::ApiResult AppNameStore::PreloadInstalledAppNameMap(const devices::DeviceAccess& access) {
  replace(load_installed_app_names(access));
  return core::ok();
}

void AppNameStore::replace(InstalledAppNames loaded) {
  std::unique_lock lock(mu_);
  stored_ = std::move(loaded);
}

std::shared_ptr<const AppNames> AppNameStore::preloaded() const {
  std::shared_lock lock(mu_);
  return stored_.names;
}

InstalledAppNames AppNameStore::for_call(const devices::DeviceAccess& access) const {
  {
    std::shared_lock lock(mu_);
    if (stored_.names && !stored_.names->empty()) return stored_;
  }
  return load_installed_app_names(access);
}

std::shared_ptr<const AppNames> AppNameStore::names_for_call(const devices::DeviceAccess& access) const {
  std::shared_ptr<const AppNames> names;
  {
    std::shared_lock lock(mu_);
    names = stored_.names;
  }
  if (names && !names->empty()) return names;
  return load_installed_app_names(access).names;
}

AppNameStore& app_name_store() {
  static AppNameStore store;
  return store;
}

}  // namespace tobrin::services::content
