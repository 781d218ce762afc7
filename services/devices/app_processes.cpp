#include "services/devices/app_processes.h"

#include "base/closing.h"
#include "base/log.h"
#include "base/strings.h"
#include "device/services/installation_proxy.h"
#include "services/devices/process_match.h"
#include "services/devices/registry.h"

namespace tobrin::services::devices {

namespace {

std::optional<AppRecord> lookup_app_executable(const DeviceAccess& access, const Context& ctx, device::Device& d,
                                               const std::string& bundle_id) {
  auto fresh = fresh_device_if_tunnelled(access, ctx, d);
  auto ip = device::services::InstallationProxyClient::open(ctx, fresh ? fresh.get() : &d);
  if (!ip) {
    log::warn("apps: launch: installation proxy", {{"bundle", bundle_id}, {"error", ip.error().text()}});
    return std::nullopt;
  }
  auto app = (*ip)->lookup(ctx, bundle_id);
  (*ip)->close();
  if (!app) {
    log::warn("apps: launch: app lookup", {{"bundle", bundle_id}, {"error", app.error().text()}});
    return std::nullopt;
  }
  return *app;
}

Result<std::vector<std::uint64_t>> find_running(const Context& ctx, Instruments& ins, const AppRecord& app,
                                                const std::string& exe) {
  TRY(ctx.check());
  auto procs = TRY(ins.process_list(ctx));
  std::vector<std::uint64_t> out;
  for (const auto& p : procs) {
    if (p.Pid != 0 && p.IsApplication && process_matches_executable(p, app, exe)) out.push_back(p.Pid);
  }
  return out;
}

}  // namespace

device::DevicePtr fresh_device_if_tunnelled(const DeviceAccess& access, const Context& ctx, const device::Device& d) {
  if (!d.tunnel()) return nullptr;
  auto fresh = access.current_device(ctx);
  if (!fresh) {
    log::warn("apps: fresh device for the installation proxy", {{"error", fresh.error().text()}});
    return nullptr;
  }
  return *fresh;
}

void wait_process_gone(const Context& ctx, Instruments& ins, const AppRecord& app, const std::string& exe) {
  for (int check = 0; check < kGoneChecks; ++check) {
    if (!sleep_for(ctx, kGonePeriod)) return;
    auto left = find_running(ctx, ins, app, exe);
    if (!left) {
      log::warn("apps: launch: waiting for ended instances", {{"bundle", app.bundle_id}, {"error", left.error().text()}});
      return;
    }
    if (left->empty()) return;
  }
  log::warn("apps: launch: instances still running", {{"bundle", app.bundle_id}, {"exec", exe}});
}

bool process_matches_executable(const RunningProcess& p, const AppRecord& app, const std::string& exe) {
  if (p.RealAppName.find('/') == std::string::npos) {
    return p.Name == exe || (p.RealAppName.empty() ? std::string(".") : p.RealAppName) == exe;
  }
  if (app.path.empty()) return false;
  std::string a = strip_path_prefix(app.path);
  std::string path = strip_path_prefix(p.RealAppName);
  return path == a || path.starts_with(a + "/");
}

std::optional<int> device_major_version(const device::Device* d) {
  if (d == nullptr) return std::nullopt;
  std::string_view v = trim(d->properties.product_version, " \t");
  std::string major(v.substr(0, v.find('.')));
  if (major.empty() || major.find_first_not_of("0123456789") != std::string::npos || major.size() > 6) return std::nullopt;
  return std::stoi(major);
}

void end_running_instances(const DeviceAccess& access, const Context& ctx, device::Device& d, Instruments& ins,
                           const std::string& bundle_id) {
  auto app = lookup_app_executable(access, ctx, d, bundle_id);
  if (!app) return;
  std::string exe = executable_key(*app);
  if (exe.empty() || exe == "." || exe == "/") return;
  auto pids = find_running(ctx, ins, *app, exe);
  if (!pids) {
    log::warn("apps: launch: running instances", {{"bundle", bundle_id}, {"error", pids.error().text()}});
    return;
  }
  for (auto pid : *pids) {
    if (auto k = ins.kill(ctx, pid); !k) {
      log::warn("apps: launch: end instance", {{"bundle", bundle_id}, {"pid", std::to_string(pid)}, {"error", k.error().text()}});
    } else {
      log::info("apps: launch: ended instance", {{"bundle", bundle_id}, {"pid", std::to_string(pid)}});
    }
  }
  if (pids->empty()) return;
  // Newer systems take a moment to let an ended app go.
  auto major = device_major_version(&d);
  if (!major || *major < 26) return;
  wait_process_gone(ctx, ins, *app, exe);
}

Result<std::uint64_t> launch_app(const DeviceAccess& access, const Context& ctx, device::Device& d, Instruments& ins,
                                 const std::string& bundle_id) {
  end_running_instances(access, ctx, d, ins, bundle_id);
  return ins.launch(ctx, bundle_id, build_launch_options());
}

LaunchOptions build_launch_options() {
  return {{std::string(kLaunchOptionStartSuspended), 0}, {std::string(kLaunchOptionKillExisting), 1}};
}

nlohmann::json match_processes_to_apps(const DeviceAccess& access, const Context& ctx, device::Device& d,
                                       const std::vector<RunningProcess>& procs) {
  auto plain = [&] {
    auto out = nlohmann::json::array();
    for (const auto& p : procs) out.push_back(p.to_json());
    return out;
  };
  auto fresh = fresh_device_if_tunnelled(access, ctx, d);
  auto ip = device::services::InstallationProxyClient::open(ctx, fresh ? fresh.get() : &d);
  if (!ip) {
    log::error("apps: open installation proxy", {{"error", ip.error().text()}});
    return plain();
  }
  Closing closing_ip{*ip};
  auto apps = (*ip)->browse(ctx, "");
  if (!apps) {
    log::error("apps: list apps for processes", {{"error", apps.error().text()}});
    return plain();
  }
  log::info("apps: matching processes", {{"processes", std::to_string(procs.size())},
                                         {"apps", std::to_string(apps->size())}});
  return process_details(procs, *apps);
}

}  // namespace tobrin::services::devices
