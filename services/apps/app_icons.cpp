#include "services/apps/app_icons.h"

#include <future>
#include <set>

#include "app/core/safe_task.h"
#include "app/core/ui_context.h"
#include "base/log.h"
#include "device/services/springboard.h"
#include "services/apps/app_store.h"
#include "services/devices/registry.h"

namespace tobrin::services::apps {

namespace {

constexpr auto kFetchLimit = std::chrono::seconds(20);
constexpr auto kLookupWait = std::chrono::seconds(20);

// Looks the apps up in the App Store and reports them all done, with the
// icons found within the wait, through "appIconUpdate".
void start_icon_lookup_worker(std::vector<std::string> ids) {
  app::core::go_safe("app-icon-lookup", [ids = std::move(ids)] {
    nlohmann::json event = {{"icons", nlohmann::json::object()}, {"done", ids}};
    auto result = std::make_shared<std::promise<std::map<std::string, AppStoreInfo>>>();
    auto answer = result->get_future();
    app::core::go_safe("app-store-lookup", [ids, result] { result->set_value(lookup_app_store_batch(ids, true, "")); });
    if (answer.wait_for(kLookupWait) != std::future_status::ready) {
      log::warn("apps: app store lookup took too long", {{"count", std::to_string(ids.size())}});
    } else {
      for (const auto& [id, info] : answer.get()) {
        if (info.icon.empty()) continue;
        if (std::string url = store_base64_icon(info.icon); !url.empty()) event["icons"][id] = url;
      }
    }
    app::core::emit_event("appIconUpdate", event);
  });
}

}  // namespace

AppIcons get_app_icons(const std::vector<std::string>& bundle_ids, bool force_refresh) {
  AppIcons out;
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const auto& id : bundle_ids) {
    if (!id.empty() && seen.insert(id).second) unique.push_back(id);
  }
  if (unique.empty()) return out;
  Context ctx = Context().with_timeout(kFetchLimit);
  auto d = services::devices::current_device(ctx);
  const std::string udid = d ? (*d)->udid : std::string();
  CachedIcons cached = cached_icons_for_apps(udid, unique, force_refresh);
  out.icons = cached.fresh;
  std::vector<std::string> wanted = cached.missing;
  for (const auto& [id, url] : cached.stale) wanted.push_back(id);
  if (!wanted.empty() && d) {
    auto sb = device::services::SpringboardClient::open(ctx, d->get());
    if (!sb) {
      log::error("apps: open springboard", {{"error", sb.error().text()}});
    } else {
      std::map<std::string, Bytes> fetched;
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        auto png = (*sb)->get_icon_png_data(ctx, wanted[i]);
        if (!png && (*sb)->broken()) {
          // The connection is gone or timed out: the rest are unknown, not icon-less.
          log::error("apps: icon fetching stopped", {{"error", png.error().text()}});
          break;
        }
        fetched[wanted[i]] = png ? std::move(*png) : Bytes{};
      }
      (void)(*sb)->close();
      auto stored = store_icons(udid, fetched);
      out.icons.insert(stored.begin(), stored.end());
    }
  }
  log::info("apps: icons", {{"count", std::to_string(unique.size())},
                            {"cached", std::to_string(unique.size() - cached.missing.size())},
                            {"force", force_refresh ? "true" : "false"}});
  // An outdated icon is shown while no newer one is at hand.
  for (const auto& [id, url] : cached.stale) out.icons.try_emplace(id, url);
  // What neither the cache nor the device gave is asked of the App Store in
  // the background (apps recorded as icon-less at this version are not).
  std::vector<std::string> rest;
  for (const auto& id : cached.missing) {
    if (!out.icons.contains(id)) rest.push_back(id);
  }
  if (!rest.empty()) {
    start_icon_lookup_worker(rest);
    out.pending = rest;
  }
  return out;
}

}  // namespace tobrin::services::apps
