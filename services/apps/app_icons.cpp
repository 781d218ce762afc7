#include "services/apps/app_icons.h"

#include <future>
#include <mutex>
#include <set>

#include "core/safe_task.h"
#include "core/ui_context.h"
#include "base/lasting.h"
#include "base/log.h"
#include "device/services/installation_proxy.h"
#include "device/services/springboard.h"
#include "services/apps/app_store.h"
#include "services/devices/device_access.h"

namespace tobrin::services::apps {

namespace {

constexpr auto kFetchLimit = std::chrono::seconds(60);
constexpr auto kLookupWait = std::chrono::seconds(20);
constexpr auto kPrefetchListLimit = std::chrono::seconds(60);
constexpr std::size_t kPrefetchBatch = 30;

// A prefetch still running at exit ends after static destruction began, so
// what it touches is never destroyed.
struct IconState {
  // Guards the reference images and the running prefetches.
  std::mutex meta_mu;
  std::map<std::string, Bytes> reference;  // udid -> the device's generic image
  std::set<std::string> prefetching;
  // One device exchange for icons at a time.
  std::mutex fetch_mu;
};

IconState& state() {
  static IconState& s = lasting<IconState>();
  return s;
}

std::string selected_udid(const devices::DeviceAccess& access) {
  auto d = access.selection().selected_device();
  return d ? d->udid : std::string();
}

// Asks the selected device's springboard for the images of the apps it
// should be asked for (icons_to_ask_device). An app without one of its own
// (a failed request, no bytes, the generic image) is recorded as icon-less
// (touch_icon_index); apps after a broken connection are left out (unknown).
std::map<std::string, Bytes> fetch_icon_png(const devices::DeviceAccess& access, const std::string& udid,
                                            const std::vector<std::string>& asked, bool force) {
  std::map<std::string, Bytes> out;
  if (!is_safe_icon_name(udid) || asked.empty()) return out;
  std::vector<std::string> ids = icons_to_ask_device(udid, asked, force);
  if (ids.empty()) return out;
  std::lock_guard fetch(state().fetch_mu);
  if (selected_udid(access) != udid) return out;  // only the selected device is asked
  CancelScope scope(Context::background().with_timeout(kFetchLimit));
  const Context& ctx = scope.context();
  auto d = access.current_device(ctx);
  if (!d) {
    log::error("apps: device for icons not reachable", {{"error", d.error().text()}});
    return out;
  }
  auto sb = device::services::SpringboardClient::open(ctx, d->get());
  if (!sb) {
    log::error("apps: open springboard", {{"error", sb.error().text()}});
    return out;
  }
  Bytes reference;
  {
    std::lock_guard meta(state().meta_mu);
    if (auto it = state().reference.find(udid); it != state().reference.end()) reference = it->second;
  }
  if (reference.empty()) {
    auto ref = (*sb)->get_icon_png_data(ctx, kReferenceIconBundleId);
    if (ref && !ref->empty()) {
      reference = *ref;
      std::lock_guard meta(state().meta_mu);
      state().reference[udid] = reference;
    }
  }
  std::vector<std::string> no_icon;
  for (const auto& id : ids) {
    auto png = (*sb)->get_icon_png_data(ctx, id);
    if (!png && (*sb)->broken()) {
      // The connection is gone or timed out: the rest are unknown, not icon-less.
      log::error("apps: icon fetching stopped", {{"error", png.error().text()}});
      break;
    }
    if (!png || png->empty() || (!reference.empty() && *png == reference)) {
      no_icon.push_back(id);
      continue;
    }
    out[id] = std::move(*png);
  }
  (*sb)->close();
  touch_icon_index(udid, no_icon);
  return out;
}

// Looks the apps up in the App Store and reports them all done, with the
// icons found within the wait, through "appIconUpdate".
void start_icon_lookup_worker(std::vector<std::string> ids) {
  core::go_safe("app-icon-lookup", [ids = std::move(ids)] {
    nlohmann::json event = {{"icons", nlohmann::json::object()}, {"done", ids}};
    auto result = std::make_shared<std::promise<std::map<std::string, AppStoreInfo>>>();
    auto answer = result->get_future();
    core::go_safe("app-store-lookup", [ids, result] { result->set_value(lookup_app_store_batch(ids, true, "")); });
    if (answer.wait_for(kLookupWait) != std::future_status::ready) {
      log::warn("apps: app store lookup took too long", {{"count", std::to_string(ids.size())}});
    } else {
      for (const auto& [id, info] : answer.get()) {
        if (info.icon.empty()) continue;
        if (std::string url = store_base64_icon(info.icon); !url.empty()) event["icons"][id] = url;
      }
    }
    core::emit_event("appIconUpdate", event);
  });
}

void run_prefetch(const devices::DeviceAccess& access, const std::string& udid) {
  auto started = std::chrono::steady_clock::now();
  std::vector<device::services::AppRecord> apps;
  {
    CancelScope scope(Context::background().with_timeout(kPrefetchListLimit));
    auto listed = [&]() -> Result<std::vector<device::services::AppRecord>> {
      auto d = TRY(access.current_device(scope.context()));
      auto client = TRY(device::services::InstallationProxyClient::open(scope.context(), d.get()));
      auto r = client->browse(scope.context(), "");
      client->close();
      return r;
    }();
    if (!listed) {
      log::warn("apps: icon prefetch: app list failed", {{"error", listed.error().text()}});
      return;
    }
    apps = std::move(*listed);
  }
  remember_app_versions(udid, apps);
  std::vector<std::string> wanted = icons_wanted_for_apps(udid, apps);
  std::size_t fetched = 0, changed_count = 0;
  for (std::size_t at = 0; at < wanted.size(); at += kPrefetchBatch) {
    if (selected_udid(access) != udid) {
      log::info("apps: icon prefetch: another device was selected", {{"udid", udid}});
      return;
    }
    std::vector<std::string> batch(wanted.begin() + static_cast<std::ptrdiff_t>(at),
                                   wanted.begin() + static_cast<std::ptrdiff_t>(std::min(at + kPrefetchBatch, wanted.size())));
    auto images = fetch_icon_png(access, udid, batch, false);
    fetched += images.size();
    std::map<std::string, std::string> changed;
    (void)store_icons(udid, images, &changed);  // what was stored is reported through `changed`
    if (!changed.empty()) {
      changed_count += changed.size();
      core::emit_event("appIconUpdate", nlohmann::json{{"icons", changed}, {"hot", true}});
    }
  }
  auto cost = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log::info("apps: icon prefetch finished", {{"udid", udid},
                                             {"apps", std::to_string(apps.size())},
                                             {"need", std::to_string(wanted.size())},
                                             {"fetched", std::to_string(fetched)},
                                             {"changed", std::to_string(changed_count)},
                                             {"cost", std::to_string(cost.count()) + "ms"}});
}

}  // namespace

AppIcons get_app_icons(const devices::DeviceAccess& access, const std::vector<std::string>& bundle_ids,
                       bool force_refresh) {
  AppIcons out;
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const auto& id : bundle_ids) {
    if (!id.empty() && seen.insert(id).second) unique.push_back(id);
  }
  if (unique.empty()) return out;
  const std::string udid = selected_udid(access);
  CachedIcons cached = cached_icons_for_apps(udid, unique, force_refresh);
  out.icons = cached.fresh;
  if (!cached.missing.empty() && !udid.empty()) {
    auto stored = store_icons(udid, fetch_icon_png(access, udid, cached.missing, force_refresh));
    out.icons.insert(stored.begin(), stored.end());
  }
  log::info("apps: icons", {{"count", std::to_string(unique.size())},
                            {"cached", std::to_string(unique.size() - cached.missing.size())},
                            {"force", force_refresh ? "true" : "false"}});
  // What neither the cache nor the device gave: an outdated icon is shown
  // while no newer one is at hand; the others go to other devices' icons,
  // then the App Store cache, then (in the background) the App Store itself.
  // Apps the device has no icon for take the same way, every time.
  std::vector<std::string> rest;
  for (const auto& id : cached.missing) {
    if (out.icons.contains(id)) continue;
    if (auto s = cached.stale.find(id); s != cached.stale.end()) {
      out.icons[id] = s->second;
    } else {
      rest.push_back(id);
    }
  }
  out.icons.merge(icons_from_other_devices(udid, rest));
  std::vector<std::string> rest2, rest3;
  for (const auto& id : rest) {
    if (!out.icons.contains(id)) rest2.push_back(id);
  }
  for (const auto& [id, data_url] : app_store_cached_icons(rest2, rest3)) {
    if (std::string url = store_base64_icon(data_url); !url.empty()) out.icons[id] = url;
  }
  if (!rest3.empty()) {
    start_icon_lookup_worker(rest3);
    out.pending = rest3;
  }
  return out;
}

void prefetch_device_icons(const devices::DeviceAccess& access, const std::string& udid) {
  if (!is_safe_icon_name(udid)) return;
  {
    std::lock_guard meta(state().meta_mu);
    if (!state().prefetching.insert(udid).second) return;
  }
  core::go_safe("app-icon-prefetch", [access, udid] {
    struct Done {
      std::string udid;
      ~Done() {
        std::lock_guard meta(state().meta_mu);
        state().prefetching.erase(udid);
      }
    } done{udid};
    run_prefetch(access, udid);
  });
}

bool prefetch_running_ForTesting(const std::string& udid) {
  std::lock_guard meta(state().meta_mu);
  return state().prefetching.contains(udid);
}

void reset_reference_icons_ForTesting() {
  std::lock_guard meta(state().meta_mu);
  state().reference.clear();
}

}  // namespace tobrin::services::apps
