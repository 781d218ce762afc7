#include "services/apps/app_icons.h"

#include <mutex>
#include <optional>

#include "base/log.h"
#include "device/services/springboard.h"
#include "services/devices/registry.h"

namespace tobrin::services::apps {

namespace {

constexpr auto kFetchLimit = std::chrono::seconds(20);

struct Store {
  std::mutex mu;
  std::map<std::string, std::map<std::string, std::string>> versions;  // udid -> bundle -> version
  // udid|bundle -> icon text; "" = the device has none.
  std::map<std::string, std::string> icons;
};
Store& store() {
  static Store s;
  return s;
}

std::string base64(ByteView in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += t[(v >> k) & 63];
  }
  if (i < in.size()) {
    std::uint32_t v = in[i] << 16;
    if (i + 1 < in.size()) v |= in[i + 1] << 8;
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

void remember_app_versions(const std::string& udid, const std::vector<device::services::AppRecord>& apps) {
  std::lock_guard lock(store().mu);
  auto& v = store().versions[udid];
  for (const auto& a : apps) v[a.bundle_id] = a.bundle_short_version.empty() ? a.bundle_version : a.bundle_short_version;
}

std::string app_version(const std::string& udid, const std::string& bundle_id) {
  std::lock_guard lock(store().mu);
  auto d = store().versions.find(udid);
  if (d == store().versions.end()) return {};
  auto it = d->second.find(bundle_id);
  return it == d->second.end() ? std::string() : it->second;
}

AppIcons get_app_icons(const std::vector<std::string>& bundle_ids, bool force_refresh) {
  AppIcons out;
  Context ctx = Context().with_timeout(kFetchLimit);
  auto d = services::devices::current_device(ctx);
  if (!d) {
    out.pending = bundle_ids;
    return out;
  }
  const std::string udid = (*d)->udid;
  std::vector<std::string> wanted;
  {
    std::lock_guard lock(store().mu);
    for (const auto& id : bundle_ids) {
      auto it = store().icons.find(udid + "|" + id);
      if (it != store().icons.end() && !force_refresh) {
        if (!it->second.empty()) out.icons[id] = it->second;
      } else {
        wanted.push_back(id);
      }
    }
  }
  if (wanted.empty()) return out;
  auto sb = device::services::SpringboardClient::open(ctx, d->get());
  if (!sb) {
    log::error("apps: open springboard", {{"error", sb.error().text()}});
    out.pending = wanted;
    return out;
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const std::string& id = wanted[i];
    auto png = (*sb)->get_icon_png_data(ctx, id);
    if (!png && (*sb)->broken()) {
      // The connection is gone or timed out: the rest are unknown, not icon-less.
      log::error("apps: icon fetching stopped", {{"error", png.error().text()}});
      out.pending.assign(wanted.begin() + static_cast<std::ptrdiff_t>(i), wanted.end());
      break;
    }
    std::string text = png && !png->empty() ? "data:image/png;base64," + base64(*png) : std::string();
    {
      std::lock_guard lock(store().mu);
      store().icons[udid + "|" + id] = text;
    }
    if (!text.empty()) out.icons[id] = text;
  }
  (void)(*sb)->close();
  return out;
}

void reset_app_icons_ForTesting() {
  std::lock_guard lock(store().mu);
  store().icons.clear();
  store().versions.clear();
}

}  // namespace tobrin::services::apps
