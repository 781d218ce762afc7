#include "services/apps/launch.h"

#include "base/log.h"
#include "device/services/installation_proxy.h"
#include "services/apps/process_match.h"

namespace tobrin::services::apps {

Result<std::uint64_t> launch_app(const Context& ctx, device::Device& d, AppInstruments& ins,
                                 const std::string& bundle_id) {
  // Find the app's running instances; without the app list the app is
  // simply started.
  auto ip = device::services::InstallationProxyClient::open(ctx, &d);
  if (ip) {
    auto apps = (*ip)->browse(ctx, "");
    (void)(*ip)->close();
    auto procs = ins.process_list(ctx);
    if (apps && procs) {
      ExecutableIndex index = index_apps_by_executable(*apps);
      for (const auto& p : *procs) {
        const AppRecord* app = find_app_for_process(*apps, index, p);
        if (app == nullptr || app->bundle_id != bundle_id) continue;
        if (auto k = ins.kill(ctx, p.Pid); !k) {
          log::warn("apps: could not end a running instance", {{"pid", std::to_string(p.Pid)}, {"error", k.error().text()}});
        }
      }
    }
  }
  return ins.launch(ctx, bundle_id);
}

}  // namespace tobrin::services::apps
