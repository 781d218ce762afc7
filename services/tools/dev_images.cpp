// Developer disk images and Developer Mode of DeviceSystemService.
#include <filesystem>
#include <thread>

#include "base/base64.h"
#include "base/closing.h"
#include "base/log.h"
#include "base/strings.h"
#include "i18n/catalogue.h"
#include "core/data_folders.h"
#include "device/ddi/image_mounter.h"
#include "device/services/dev_mode.h"
#include "services/devices/registry.h"
#include "services/tools/device_version.h"
#include "services/tools/results.h"
#include "services/tools/system_service.h"

namespace tobrin::services::tools {

using core::ApiResult;
using core::error_result;
using core::ok;
using device::ddi::ImageMounterClient;
namespace dev = services::devices;

namespace {

constexpr auto kCallLimit = std::chrono::seconds(60);
constexpr int kMountAttempts = 4;
// Lower-cased fragments of failures worth another attempt: the connection
// or the device was briefly not there.
constexpr std::array<std::string_view, 7> kTransientFragments = {
    "i/o timeout", "deadline exceeded", "connection reset", "broken pipe", "end of stream",
    "connect refused", "tunnel handshake failed"};
// The device no longer accepts this host's pairing.
constexpr std::string_view kStalePairingFragment = "InvalidHostID";
// A personalised mount the device refuses while it is locked, and what the user is told.
constexpr std::string_view kLockedMountFragment = "DeviceLocked";
constexpr std::string_view kLockedMountMessage = "unlocked";
constexpr std::string_view kOldImageFolder = "ddi15";
constexpr std::string_view kChipIdKey = "UniqueChipID";

using MounterOp = std::function<Result<void>(ImageMounterClient&, device::Device&)>;

Error with_udid(const std::string& udid, Error e) { return Error::wrap("tunnel for " + udid, std::move(e)); }

Result<void> ensure_tunnel_for_mounter(const dev::DeviceAccess& access, const Context& ctx, device::Device& d) {
  if (!major_at_least(d.properties.product_version, 17)) return {};
  if (auto r = access.ensure_tunnel(ctx, &d); !r) return fail(with_udid(d.udid, r.error()));
  return {};
}

Result<std::unique_ptr<ImageMounterClient>> open_image_mounter(const dev::DeviceAccess& access, const Context& ctx,
                                                               device::Device& d) {
  auto first = ImageMounterClient::open(ctx, &d);
  if (first || !major_at_least(d.properties.product_version, 17)) return first;
  TRY(ensure_tunnel_for_mounter(access, ctx, d));
  auto second = ImageMounterClient::open(ctx, &d);
  if (second) return second;
  log::warn("developer images: mounter not reachable through the tunnel", {{"udid", d.udid}, {"error", second.error().text()}});
  access.drop_tunnel(d);
  TRY(ensure_tunnel_for_mounter(access, ctx, d));
  return ImageMounterClient::open(ctx, &d);
}

Result<void> wait_for_attempt(const Context& ctx, int attempt, const DevImagesConfig& cfg) {
  auto wait = cfg.retry_step * attempt;
  if (cfg.on_wait) cfg.on_wait(attempt, wait);
  auto until = Clock::now() + wait;
  while (Clock::now() < until) {
    TRY(ctx.check());
    std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
  }
  return ctx.check();
}

Result<void> with_mounter_retry(const dev::DeviceAccess& access, const DevImagesConfig& cfg, const Context& ctx,
                                const MounterOp& op) {
  std::optional<Error> last;
  for (int attempt = 0; attempt < kMountAttempts; ++attempt) {
    if (attempt > 0) TRY(wait_for_attempt(ctx, attempt, cfg));
    auto remember = [&](const Error& e) -> bool {
      if (!is_transient_mount_error(e)) return false;
      log::warn("developer images: transient failure", {{"attempt", std::to_string(attempt + 1)}, {"error", e.text()}});
      last = e;
      return true;
    };
    auto d = access.current_device(ctx);
    if (!d) {
      if (remember(d.error())) continue;
      return fail(d.error());
    }
    auto client = open_image_mounter(access, ctx, **d);
    if (!client) {
      if (remember(client.error())) continue;
      return fail(client.error());
    }
    auto r = op(**client, **d);
    (*client)->close();
    if (r) return {};
    if (!remember(r.error())) return r;
  }
  return fail(*last);
}

void remove_stale_pair_record(const dev::DeviceAccess& access, const std::string& udid) {
  if (udid.empty()) return;
  auto reg = access.registry();
  if (!reg) {
    log::warn("developer mode: device registry", {{"udid", udid}, {"error", reg.error().text()}});
    return;
  }
  if (auto r = reg->delete_pair_record(udid); !r) {
    log::warn("developer mode: delete pair record", {{"udid", udid}, {"error", r.error().text()}});
    return;
  }
  access.tunnels().drop(udid);
  access.properties().forget(udid);
  log::info("developer mode: stale pair record removed", {{"udid", udid}});
}

std::uint64_t read_chip_id(const dev::DeviceAccess& access, const Context& ctx, const device::Device& d) {
  auto reg = access.registry();
  if (!reg) return 0;
  auto lockdown = reg->open_lockdown(ctx, d);
  if (!lockdown) return 0;
  Closing closing{*lockdown};
  std::uint64_t ecid = 0;
  if (!(*lockdown)->get_value("", std::string(kChipIdKey), ecid)) return 0;
  return ecid;
}

}  // namespace

bool is_transient_mount_error(const Error& e) {
  std::string text = ascii_lower(e.text());
  return std::any_of(kTransientFragments.begin(), kTransientFragments.end(),
                     [&](std::string_view f) { return text.find(f) != std::string::npos; });
}

ApiResult DeviceSystemService::CheckDevMode() {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  Context ctx = Context().with_timeout(kCallLimit);
  auto d = access_->current_device(ctx);
  if (!d) return error_result(d.error());
  log::info("developer mode: check");
  if (!major_at_least((*d)->properties.product_version, 16)) return ok();
  auto r = with_mounter_retry(*access_, images_, ctx, [](ImageMounterClient& m, device::Device&) -> Result<void> {
    bool on = TRY(m.is_dev_mode_enabled());
    if (!on) return fail(std::string(kErrDevModeOff));
    return {};
  });
  if (r) return ok();
  log::error("developer mode: check", {{"error", r.error().text()}});
  if (r.error().text().find(kStalePairingFragment) != std::string::npos) remove_stale_pair_record(*access_, (*d)->udid);
  return error_result(r.error());
}

ApiResult DeviceSystemService::RevealDevMode() {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  Context ctx = Context().with_timeout(kCallLimit);
  auto d = access_->current_device(ctx);
  if (!d) return error_result(d.error());
  if (!major_at_least((*d)->properties.product_version, 16)) return ok();
  log::info("developer mode: reveal");
  auto client = device::services::DevModeClient::open(ctx, d->get());
  if (!client) return error_result(client.error());
  Closing closing{*client};
  if (auto r = (*client)->reveal_dev_mode(ctx); !r) return logged_failure("developer mode: reveal", r.error());
  return ok();
}

ApiResult DeviceSystemService::GetMountedImages() {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  Context ctx = Context().with_timeout(kCallLimit);
  log::info("developer images: list");
  std::vector<Bytes> signatures;
  auto r = with_mounter_retry(*access_, images_, ctx, [&](ImageMounterClient& m, device::Device& d) -> Result<void> {
    auto v = TRY(parse_device_version(d.properties.product_version));
    signatures = TRY(m.list_images(v[0] >= 17 ? "Personalized" : "Developer"));
    return {};
  });
  if (!r) return logged_failure("developer images: list", r.error());
  auto out = nlohmann::ordered_json::array();
  for (const auto& s : signatures) out.push_back(base64_encode(s));
  return ok(std::move(out));
}

ApiResult DeviceSystemService::MountedImages() {
  namespace fs = std::filesystem;
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  fs::path dir = core::mounted_images_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return error_result(Error("create " + dir.string() + ": " + ec.message(), ErrorKind::kIo));
  // No time limit: downloads and uploads take what they take; each device
  // exchange is bounded by the mounter client.
  Context ctx = Context::background();
  auto d = access_->current_device(ctx);
  if (!d) return error_result(d.error());
  auto version = parse_device_version((*d)->properties.product_version);
  if (!version) return error_result(version.error());
  log::info("developer images: mount", {{"udid", (*d)->udid}});
  const DevImagesConfig& cfg = images_;
  device::ddi::ImageStore store(cfg.store);
  auto unmount = [](ImageMounterClient& m, device::Device&) { return m.unmount_developer_image(); };

  if ((*version)[0] >= 17) {
    fs::remove_all(dir / kOldImageFolder, ec);
    fs::remove(dir / (std::string(kOldImageFolder) + ".zip"), ec);
    auto files = store.ensure_personalized_image_files(dir);
    if (!files) return logged_failure("developer images: personalised files", files.error());
    std::uint64_t ecid = read_chip_id(*access_, ctx.with_timeout(kCallLimit), **d);
    if (auto r = with_mounter_retry(*access_, images_, ctx, unmount); !r) {
      log::warn("developer images: unmount", {{"error", r.error().text()}});
    }
    auto r = with_mounter_retry(*access_, images_, ctx, [&](ImageMounterClient& m, device::Device&) {
      return m.mount_personalized_image(*files, ecid);
    });
    if (r) return ok();
    log::error("developer images: personalised mount", {{"error", r.error().text()}});
    if (r.error().text().find(kLockedMountFragment) != std::string::npos) {
      return error_result(Error(i18n::localize(kLockedMountMessage)));
    }
    return error_result(r.error());
  }
  auto image = store.ensure_developer_disk_image((*d)->properties.product_version, dir);
  if (!image) return logged_failure("developer images: disk image", image.error());
  if (auto r = with_mounter_retry(*access_, images_, ctx, unmount); !r) {
    log::warn("developer images: unmount", {{"error", r.error().text()}});
  }
  auto r = with_mounter_retry(*access_, images_, ctx, [&](ImageMounterClient& m, device::Device&) { return m.mount_developer_image(*image); });
  if (!r) return logged_failure("developer images: mount", r.error());
  return ok();
}

}  // namespace tobrin::services::tools
