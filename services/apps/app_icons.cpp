#include "services/apps/app_icons.h"

#include "base/log.h"
#include "device/services/springboard.h"
#include "services/devices/registry.h"

namespace tobrin::services::apps {

namespace {
constexpr auto kFetchLimit = std::chrono::seconds(20);
}  // namespace

AppIcons get_app_icons(const std::vector<std::string>& bundle_ids, bool force_refresh) {
  AppIcons out;
  Context ctx = Context().with_timeout(kFetchLimit);
  auto d = services::devices::current_device(ctx);
  if (!d) {
    out.pending = bundle_ids;
    return out;
  }
  const std::string udid = (*d)->udid;
  CachedIcons cached = cached_icons_for_apps(udid, bundle_ids, force_refresh);
  out.icons = cached.fresh;
  std::vector<std::string> wanted = cached.missing;
  for (const auto& [id, url] : cached.stale) wanted.push_back(id);
  if (wanted.empty()) return out;
  auto sb = device::services::SpringboardClient::open(ctx, d->get());
  if (!sb) {
    log::error("apps: open springboard", {{"error", sb.error().text()}});
    out.icons.insert(cached.stale.begin(), cached.stale.end());
    out.pending = wanted;
    return out;
  }
  std::map<std::string, Bytes> fetched;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    auto png = (*sb)->get_icon_png_data(ctx, wanted[i]);
    if (!png && (*sb)->broken()) {
      // The connection is gone or timed out: the rest are unknown, not icon-less.
      log::error("apps: icon fetching stopped", {{"error", png.error().text()}});
      for (std::size_t k = i; k < wanted.size(); ++k) {
        out.pending.push_back(wanted[k]);
        if (auto s = cached.stale.find(wanted[k]); s != cached.stale.end()) out.icons[s->first] = s->second;
      }
      break;
    }
    fetched[wanted[i]] = png ? std::move(*png) : Bytes{};
  }
  (void)(*sb)->close();
  auto stored = store_icons(udid, fetched);
  out.icons.insert(stored.begin(), stored.end());
  return out;
}

}  // namespace tobrin::services::apps
