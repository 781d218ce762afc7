/*
 * Keeps one process-wide map of app names, tagged with the device it was read for. A lookup
 * answers from it when the device matches, and otherwise asks the device and replaces it. The
 * mutex guards the fields but is not held during the device query.
 */
#include "services/powerlog/installed_names.h"

#include <mutex>

#include "base/closing.h"
#include "device/services/installation_proxy.h"
#include "services/devices/registry.h"
#include "services/devices/session.h"

namespace tobrin::services::powerlog {

namespace {

struct Cache {
  // Guards both fields, which change together; null names means nothing is kept.
  std::mutex mu;
  std::string udid;
  std::shared_ptr<const NameMap> names;
};

Cache& cache() {
  static Cache c;
  return c;
}

Result<std::vector<device::services::AppRecord>> list_user_apps(const devices::DeviceAccess& access) {
  Context ctx;
  auto d = TRY(access.current_device(ctx));
  auto client = TRY(device::services::InstallationProxyClient::open(ctx, d.get()));
  Closing closing{client};
  return client->browse(ctx, "User");
}

}  // namespace

Result<std::shared_ptr<const NameMap>> cached_user_app_names(const devices::DeviceAccess& access) {
  auto selected = access.selection().selected_device();
  std::string udid = selected ? selected->udid : "";
  Cache& c = cache();
  {
    std::lock_guard lock(c.mu);
    if (c.names && c.udid == udid) return c.names;
  }
  // Two callers may both get here and query; the later one's map stays.
  auto apps = list_user_apps(access);
  std::lock_guard lock(c.mu);
  if (!apps) {
    // Another caller may have stored this device's names while this query failed.
    if (c.names && c.udid == udid) return c.names;
    return fail(std::move(apps).error());
  }
  c.names = std::make_shared<const NameMap>(user_app_names(*apps));
  c.udid = udid;
  return c.names;
}

void reset_user_app_name_cache() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  c.names.reset();
  c.udid.clear();
}

}  // namespace tobrin::services::powerlog
