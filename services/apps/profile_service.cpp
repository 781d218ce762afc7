#include "services/apps/profile_service.h"

#include <cctype>
#include <fstream>
#include <map>
#include <mutex>

#include "http/https_client.h"
#include "base/log.h"
#include "i18n/catalogue.h"
#include "i18n/message_format.h"
#include "device/services/profile_service.h"
#include "services/devices/device_access.h"
#include "services/devices/registry.h"

namespace tobrin::services::apps {

using core::ApiResult;
using core::error_result;
using core::ok;
using device::services::ProfileInfo;
using device::services::ProfileServiceClient;
namespace dev = services::devices;

namespace {

constexpr auto kCallLimit = std::chrono::seconds(60);

const std::map<std::string, std::string, std::less<>>& downloadable() {
  static const std::map<std::string, std::string, std::less<>> t{{"BatteryLife", "profiles/BatteryLife.mobileconfig"}};
  return t;
}

std::mutex cfg_mu;
std::optional<ProfileDownloadConfig> cfg_override;

ProfileDownloadConfig download_config() {
  std::lock_guard lock(cfg_mu);
  if (cfg_override) return *cfg_override;
  return {std::string(kProfileDownloadEndpoint), ""};
}

nlohmann::json profile_json(const ProfileInfo& p) {
  return {{"Identifier", p.Identifier},
          {"Description", p.Description},
          {"IsActive", p.IsActive},
          {"PayloadDescription", p.PayloadDescription},
          {"PayloadDisplayName", p.PayloadDisplayName},
          {"PayloadUUID", p.PayloadUUID},
          {"PayloadVersion", p.PayloadVersion},
          {"PayloadRemovalDisallowed", p.PayloadRemovalDisallowed}};
}

// A refused install shows the device's reason inside the catalogue's text.
ApiResult install_failure(const Error& e) {
  ApiResult out = error_result(e);
  if (const auto* refusal = e.find<device::services::ProfileRefusal>()) {
    out.Data = i18n::format_message(i18n::localize(kProfileInstallRefusedMessage), {refusal->description});
  }
  return out;
}

ApiResult logged(std::string_view what, const Error& e, std::vector<log::Attr> attrs = {}) {
  attrs.insert(attrs.begin(), {"error", e.text()});
  log::error(what, std::move(attrs));
  return error_result(e);
}

// The common frame: selection, 60-second context, device, client.
struct Frame {
  Context ctx = Context().with_timeout(kCallLimit);
  device::DevicePtr device;
  std::unique_ptr<ProfileServiceClient> client;
  ~Frame() {
    if (client) client->close();
  }
  std::optional<ApiResult> open(const devices::DeviceAccess& access, bool log_failures) {
    if (auto r = access.require_device(); !r) return error_result(r.error());
    auto d = access.current_device(ctx);
    if (!d) return log_failures ? logged("profiles: current device", d.error()) : error_result(d.error());
    device = std::move(*d);
    auto c = ProfileServiceClient::open(ctx, device.get());
    if (!c) return log_failures ? logged("profiles: open profile service", c.error()) : error_result(c.error());
    client = std::move(*c);
    return std::nullopt;
  }
};

Result<Bytes> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("profiles: cannot read " + path + ": no such file or not readable", ErrorKind::kIo);
  Bytes out;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    out.insert(out.end(), buf, buf + in.gcount());
    if (out.size() > kMaxProfileBytes) return fail("profiles: " + path + " is too large for a profile");
  }
  return out;
}

}  // namespace

std::string profile_download_query(std::string_view download_path) {
  return download_config().endpoint + "path=" + http::query_escape(download_path);
}

Result<Bytes> download_profile(const Context& ctx, const std::string& url) {
  // A profile changes what the device trusts: only verified HTTPS.
  if (!url.starts_with("https://")) return fail("profiles: invalid URL (HTTPS only): " + url);
  http::ClientOptions o;
  o.ca_file = download_config().ca_file;
  o.max_body = kMaxProfileBytes;
  o.proxy_from_environment = false;
  if (auto left = ctx.remaining()) {
    o.total_timeout = std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(*left));
  }
  http::Client client(o);
  http::Request req;
  req.url = url;
  auto r = client.send(req);
  if (!r) return fail(Error::wrap("profiles: download failed", std::move(r).error()));
  if (r->status != 200) {
    std::string head(r->body.begin(), r->body.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(r->body.size(), 256)));
    return fail("profiles: download failed with status " + std::to_string(r->status) + ": " + head);
  }
  return std::move(r->body);
}

void set_profile_download_ForTesting(std::optional<ProfileDownloadConfig> config) {
  std::lock_guard lock(cfg_mu);
  cfg_override = std::move(config);
}

ApiResult DeviceProfileService::GetProFileList() {
  log::info("profiles: list");
  Frame f;
  if (auto e = f.open(*access_, true)) return *e;
  auto list = f.client->list(f.ctx);
  // A failed list is an error, never an empty device.
  if (!list) return logged("profiles: list", list.error());
  auto out = nlohmann::json::array();
  for (const auto& p : *list) out.push_back(profile_json(p));
  return ok(std::move(out));
}

ApiResult DeviceProfileService::CheckProFile(const std::string& display_name) {
  Frame f;
  if (auto e = f.open(*access_, false)) return *e;
  auto list = f.client->list(f.ctx);
  // A list that cannot be read is reported as itself, not as "not installed".
  if (!list) return error_result(list.error());
  for (const auto& p : *list) {
    if (p.PayloadDisplayName == display_name) return ok();
  }
  return error_result(Error(std::string(kProfileNotInstalled) + ": " + display_name));
}

ApiResult DeviceProfileService::InstallProFile(const std::string& path) {
  log::info("profiles: install file", {{"path", path}});
  Frame f;
  if (auto e = f.open(*access_, true)) return *e;
  auto bytes = read_file(path);
  if (!bytes) return logged("profiles: read profile file", bytes.error(), {{"path", path}});
  if (auto r = f.client->install(f.ctx, *bytes); !r) {
    log::error("profiles: install", {{"error", r.error().text()}});
    return install_failure(r.error());
  }
  return ok();
}

ApiResult DeviceProfileService::InstallProfile(const std::string& name) {
  Frame f;
  if (auto e = f.open(*access_, false)) return *e;
  auto it = downloadable().find(name);
  if (it == downloadable().end()) return error_result(Error("unsupported profile type: " + name));
  auto bytes = download_profile(f.ctx, profile_download_query(it->second));
  if (!bytes) return logged("profiles: download", bytes.error(), {{"name", name}});
  if (auto r = f.client->install(f.ctx, *bytes); !r) return install_failure(r.error());
  // Installed: the launch that follows is a convenience, its failure is not ours.
  if (auto ins = access_->open_instruments(f.ctx, *f.device)) {
    // The channel's own launch defaults; a failed launch is not the install's failure.
    (void)(*ins)->launch(f.ctx, std::string(kProfileLaunchTarget), {});
    (*ins)->close();
  }
  return ok();
}

ApiResult DeviceProfileService::RemoveProFile(const std::vector<std::string>& identifiers) {
  log::info("profiles: remove", {{"count", std::to_string(identifiers.size())}});
  Frame f;
  if (auto e = f.open(*access_, true)) return *e;
  std::vector<std::string> failed;
  for (const auto& id : identifiers) {
    if (auto r = f.client->remove(f.ctx, id); !r) {
      log::error("profiles: remove", {{"error", r.error().text()}, {"id", id}});
      failed.push_back(id);
    }
  }
  if (failed.empty()) return ok();
  std::string list;
  for (const auto& id : failed) list += (list.empty() ? "" : ", ") + id;
  return error_result(Error("profile removal failed for " + std::to_string(failed.size()) + " profiles: [" + list + "]"));
}

}  // namespace tobrin::services::apps
