/*
 * Answers the requests of the apps and processes pages by talking to the selected device and
 * turning the outcome into an ApiResult. The app calls take the current device, open an
 * installation proxy or installer on it and hold a Closing, so that the client is closed whichever
 * return is taken; the process calls get the same order from with_instruments. Browsed apps leave
 * as JSON records, disk usage as a map from bundle identifier to size. That map is kept for a
 * short while in a single cache slot behind a mutex, the one piece of state the calls here share.
 */
#include "services/apps/app_service.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/closing.h"
#include "core/events.h"
#include "core/ui_context.h"
#include "base/log.h"
#include "base/strings.h"
#include "device/services/installation_proxy.h"
#include "device/services/zip_conduit.h"
#include "services/apps/app_icons.h"
#include "services/devices/app_processes.h"
#include "services/devices/instruments.h"
#include "services/devices/json_value.h"
#include "services/devices/registry.h"

namespace tobrin::services::apps {

using core::ApiResult;
using core::error_result;
using core::ok;
using device::services::AppRecord;
using device::services::InstallationProxyClient;
using device::services::ZipConduitInstaller;
namespace dev = services::devices;

namespace {

// Bounds a call as a whole, since finding the device, opening the client and the request draw on
// one context. InstallApp applies it to finding the device only.
constexpr auto kCallLimit = std::chrono::seconds(60);
// Reading the disk usage gets five times the usual limit, less what finding the device and opening
// the proxy have used up.
constexpr auto kSizesLimit = std::chrono::seconds(300);
constexpr auto kSizeCacheAge = std::chrono::seconds(60);

// Holds one device at a time: storing the sizes of a second device replaces those of the first.
// The members are read and written under mu, the clock included, because tests can replace it.
struct SizeCache {
  std::mutex mu;
  std::string device;
  // No value means nothing is stored. A stored empty map is a valid answer, for a device without
  // user apps, and counts as a hit.
  std::optional<std::map<std::string, std::uint64_t>> sizes;
  // Taken from the replaceable clock below, so that the age is a difference of two readings of the
  // same clock.
  std::chrono::steady_clock::time_point stored;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};
SizeCache& size_cache() {
  static SizeCache c;
  return c;
}

// Returns a copy, which the caller can read after the lock is released even if another call
// replaces the stored map meanwhile.
std::optional<std::map<std::string, std::uint64_t>> cached_app_sizes(const std::string& udid) {
  auto& c = size_cache();
  std::lock_guard lock(c.mu);
  // The age test is strict: sizes stored at t still answer at t + 60 s and are read anew at t + 61
  // s.
  if (!c.sizes || c.device != udid || c.now() - c.stored > kSizeCacheAge) return std::nullopt;
  return *c.sizes;
}

// Map, device and time change under one lock, so a reader cannot get the sizes of one device under
// the udid of another.
void store_app_sizes(const std::string& udid, const std::map<std::string, std::uint64_t>& sizes) {
  auto& c = size_cache();
  std::lock_guard lock(c.mu);
  c.device = udid;
  c.sizes = sizes;
  c.stored = c.now();
}

// The text in what goes to the log only; the page receives the error itself.
ApiResult logged(std::string_view what, const Error& e) {
  log::error(what, {{"error", e.text()}});
  return error_result(e);
}

// Opens the instruments on the current device, returns `use(device, instruments)`
// and closes them again.
template <class F>
ApiResult with_instruments(const devices::DeviceAccess& access, const Context& ctx, F&& use) {
  auto d = access.current_device(ctx);
  if (!d) return error_result(d.error());
  auto ins = access.open_instruments(ctx, **d);
  if (!ins) return logged("apps: open instruments", ins.error());
  // Declared after d and ins and so destroyed before them: the instruments are closed while both
  // still exist, and after the result of use has been built.
  Closing closing{*ins};
  return std::forward<F>(use)(*d, **ins);
}

}  // namespace

nlohmann::ordered_json app_record_json(const AppRecord& a) {
  using devices::DataForm;
  using devices::plist_to_json;
  auto data = [](const Bytes& b) { return plist_to_json(plist::make_data(b), DataForm::kBase64); };
  // An ordered_json keeps the keys as written here, where a plain nlohmann::json would sort them.
  // Entitlements is null when the record has none, so the key is present either way.
  return {{"Raw", plist_to_json(plist::Value(a.raw), DataForm::kBase64)},
          {"BundleID", a.bundle_id},
          {"BundleName", a.bundle_name},
          {"BundleDisplayName", a.bundle_display_name},
          {"BundleExecutable", a.bundle_executable},
          {"BundleVersion", a.bundle_version},
          {"BundleShortVersion", a.bundle_short_version},
          {"ApplicationType", a.application_type},
          {"ApplicationSINF", data(a.application_sinf)},
          {"ITunesMetadata", data(a.itunes_metadata)},
          {"Container", a.container},
          {"Path", a.path},
          {"DynamicDiskUsage", a.dynamic_disk_usage},
          {"MinimumOSVersion", a.minimum_os_version},
          {"DeviceFamily", a.device_family},
          {"FileSharingEnabled", a.file_sharing_enabled},
          {"SupportedPlatforms", a.supported_platforms},
          {"Entitlements", a.entitlements ? plist_to_json(plist::Value(*a.entitlements), DataForm::kBase64)
                                          : nlohmann::ordered_json(nullptr)},
          {"SignerIdentity", a.signer_identity}};
}

// Unknown words are not rejected: "System" with a capital S falls through to "User", just as an
// empty kind does.
std::string app_type_for_kind(const std::string& kind) {
  if (kind == "all") return "";
  if (kind == "system") return "System";
  return "User";
}

ApiResult DeviceAppService::ListApp(const std::string& kind) {
  log::info("apps: list apps", {{"kind", kind}});
  Context ctx = Context().with_timeout(kCallLimit);
  auto d = access_->current_device(ctx);
  if (!d) return error_result(d.error());
  auto ip = InstallationProxyClient::open(ctx, d->get());
  if (!ip) return logged("apps: open installation proxy", ip.error());
  Closing closing{*ip};
  auto apps = (*ip)->browse(ctx, app_type_for_kind(kind));
  if (!apps) return error_result(apps.error());
  // Listing has this side effect: the versions are remembered under the device's udid, and
  // remembered_app_version gives them back.
  remember_app_versions((*d)->udid, *apps);
  auto out = nlohmann::ordered_json::array();
  for (const auto& a : *apps) out.push_back(app_record_json(a));
  return ok(std::move(out));
}

ApiResult DeviceAppService::GetUserAppSizes() {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  Context ctx = Context().with_timeout(kSizesLimit);
  auto d = access_->current_device(ctx);
  if (!d) return error_result(d.error());
  // The cache is keyed by udid, so the device is needed first, but a hit opens no proxy. The lock
  // is not held during the read below: two calls that miss together both ask the device, and the
  // later store stays.
  if (auto hit = cached_app_sizes((*d)->udid)) return ok(nlohmann::json(*hit));
  log::info("apps: read app sizes");
  auto ip = InstallationProxyClient::open(ctx, d->get());
  if (!ip) return logged("apps: open installation proxy", ip.error());
  Closing closing{*ip};
  auto apps = (*ip)->browse_disk_usage(ctx, "User");
  if (!apps) return error_result(apps.error());
  std::map<std::string, std::uint64_t> sizes;
  for (const auto& a : *apps) {
    // Trimming comes before the empty test, so an identifier of spaces is dropped. If two records
    // trim to the same identifier, the later one counts.
    std::string id(trim(a.bundle_id));
    if (!id.empty()) sizes[id] = a.dynamic_disk_usage;
  }
  // Reached only after a complete read; a failed browse leaves the earlier entry as it was.
  store_app_sizes((*d)->udid, sizes);
  return ok(nlohmann::json(sizes));
}

ApiResult DeviceAppService::InstallApp(const std::string& path) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  log::info("apps: install app", {{"path", path}});
  // No time limit: the installer's own inactivity limit bounds the install.
  Context ctx = Context::background();
  // The limit sits on a derived context, so ctx stays unbounded for opening the installer.
  auto d = access_->current_device(ctx.with_timeout(kCallLimit));
  if (!d) return error_result(d.error());
  auto inst = ZipConduitInstaller::open(ctx, d->get());
  if (!inst) return logged("apps: open app installer", inst.error());
  Closing closing{*inst};
  // The device's own progress, for the page's bar; the path tells one install from another.
  auto progress = [&path](std::uint64_t percent, const std::string& status) {
    // A percent above 100 is sent as 100, which keeps the bar within its range.
    core::emit_event(core::events::kAppInstallProgress,
                     nlohmann::ordered_json{{"Path", path}, {"Percent", std::min<std::uint64_t>(percent, 100)}, {"Status", status}});
  };
  // The progress callback holds path by reference, so it is valid only while this call runs.
  if (auto r = (*inst)->install(path, progress); !r) return logged("apps: install app", r.error());
  return ok();
}

ApiResult DeviceAppService::UninstallApp(const std::string& bundle_id) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  log::info("apps: uninstall app", {{"bundle", bundle_id}});
  Context ctx = Context().with_timeout(kCallLimit);
  auto d = access_->current_device(ctx);
  if (!d) return error_result(d.error());
  auto ip = InstallationProxyClient::open(ctx, d->get());
  if (!ip) return logged("apps: open installation proxy", ip.error());
  Closing closing{*ip};
  if (auto r = (*ip)->uninstall(ctx, bundle_id); !r) return error_result(r.error());
  return ok();
}

ApiResult DeviceAppService::KillApp(std::uint64_t pid) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  log::info("apps: kill process", {{"pid", std::to_string(pid)}});
  Context ctx = Context().with_timeout(kCallLimit);
  // The lambda runs before with_instruments returns, so its captures by reference hold. Opening
  // the instruments and the kill share the one time limit.
  return with_instruments(*access_, ctx, [&](const device::DevicePtr&, devices::Instruments& ins) -> ApiResult {
    if (auto r = ins.kill(ctx, pid); !r) return logged("apps: kill process", r.error());
    return ok();
  });
}

ApiResult DeviceAppService::LaunchApp(const std::string& bundle_id) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  log::info("apps: launch app", {{"bundle", bundle_id}});
  Context ctx = Context().with_timeout(kCallLimit);
  return with_instruments(*access_, ctx, [&](const device::DevicePtr& d, devices::Instruments& ins) -> ApiResult {
    auto pid = dev::launch_app(*access_, ctx, *d, ins, bundle_id);
    if (!pid) return logged("apps: launch app", pid.error());
    // Read after the launch, so that the new process can be in the list.
    auto procs = ins.process_list(ctx);
    if (!procs) return logged("apps: list processes", procs.error());
    for (const auto& p : *procs) {
      if (p.Pid == *pid) return ok(p.to_json());
    }
    // A process that ended before the list was read is still a successful launch; the answer then
    // carries no data.
    log::warn("apps: launched process not listed", {{"pid", std::to_string(*pid)}});
    return ok();
  });
}

ApiResult DeviceAppService::ListProcessDetail(bool only_applications) {
  log::info("apps: list processes");
  Context ctx = Context().with_timeout(kCallLimit);
  return with_instruments(*access_, ctx, [&](const device::DevicePtr& d, devices::Instruments& ins) -> ApiResult {
    auto procs = ins.process_list(ctx);
    if (!procs) return logged("apps: list processes", procs.error());
    // Filtered before the join, so that only the processes kept are matched to apps.
    if (only_applications) std::erase_if(*procs, [](const devices::RunningProcess& p) { return !p.IsApplication; });
    return ok(dev::match_processes_to_apps(*access_, ctx, *d, *procs));
  });
}

ApiResult DeviceAppService::GetAppIcons(const std::vector<std::string>& bundle_ids, bool force_refresh) {
  auto r = get_app_icons(*access_, bundle_ids, force_refresh);
  // The selection is not checked here, as icons can be answered without a device. An empty pending
  // list becomes null, so the page sees either null or a list with at least one identifier.
  return ok({{"icons", r.icons}, {"pending", r.pending.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.pending)}});
}

void set_size_cache_clock_ForTesting(std::function<std::chrono::steady_clock::time_point()> now) {
  std::lock_guard lock(size_cache().mu);
  // An empty function restores the steady clock. The cache calls the clock while holding mu, so a
  // test's clock must not call back into the cache.
  size_cache().now = now ? std::move(now) : [] { return std::chrono::steady_clock::now(); };
}

// Leaves the clock as it is. The stored time needs no reset, since a missing map alone makes the
// next lookup miss.
void reset_size_cache_ForTesting() {
  std::lock_guard lock(size_cache().mu);
  size_cache().sizes.reset();
  size_cache().device.clear();
}

}  // namespace tobrin::services::apps
