#include "services/tools/file_service.h"

#include <sys/stat.h>

#include <atomic>

#include "base/closing.h"
#include "base/log.h"
#include "base/strings.h"
#include "i18n/catalogue.h"
#include "i18n/message_format.h"
#include "device/instruments/device_info.h"
#include "device/services/afc_words.h"
#include "device/services/open_service.h"
#include "services/devices/afc_shares.h"
#include "services/devices/registry.h"
#include "services/tools/paths.h"
#include "services/tools/results.h"

namespace tobrin::services::tools {

using core::ApiResult;
using core::error_result;
using core::ok;
using device::services::AfcClient;
using device::services::AfcFileInfo;
namespace dev = services::devices;
namespace afc = device::services::afc;

namespace {

constexpr auto kCallLimit = std::chrono::seconds(60);
constexpr std::string_view kMsgSourcesUnreadable = "files_sources_unreadable";

nlohmann::ordered_json file_info_json(const AfcFileInfo& f) {
  return {{"Name", f.name},       {"Type", f.type},         {"Mode", f.mode},
          {"Size", f.size},       {"Blocks", f.blocks},     {"Nlink", f.nlink},
          {"MTimeNs", f.mtime_ns}, {"BTimeNs", f.btime_ns}, {"LinkTarget", f.link_target}};
}

// Runs `work` on a fresh AFC client of the selected device: the common frame
// of the browser methods. `ctx` bounds the lookup, the opening and the work.
template <class F>
ApiResult with_afc(const dev::DeviceAccess& access, const Context& ctx, F&& work) {
  auto d = access.current_device(ctx);
  if (!d) return logged_failure("files: find device", d.error());
  auto afc = access.open_bounded_afc(ctx, d->get(), afc::kServiceName);
  if (!afc) return logged_failure("files: open file service", afc.error());
  Closing closing{*afc};
  return std::forward<F>(work)(**afc);
}

bool pc_path_examinable(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

nlohmann::ordered_json afc_list_json(const std::vector<AfcFileInfo>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& f : list) out.push_back(file_info_json(f));
  return out;
}

ApiResult DeviceFileService::ListDirAfc(const std::string& dir) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  log::info("files: list folder", {{"path", dir}});
  Context ctx = Context().with_timeout(kCallLimit);
  return with_afc(*access_, ctx, [&](AfcClient& afc) -> ApiResult {
    auto list = afc.list_files_detail(ctx, clean_device_path(dir), "*");
    if (!list) return logged_failure("files: list folder", list.error());
    return ok(afc_list_json(*list));
  });
}

ApiResult DeviceFileService::MakeDir(const std::string& dir) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  log::info("files: make folder", {{"path", dir}});
  Context ctx = Context().with_timeout(kCallLimit);
  return with_afc(*access_, ctx, [&](AfcClient& afc) -> ApiResult {
    if (auto r = afc.mkdir(ctx, clean_device_path(dir)); !r) return logged_failure("files: make folder", r.error());
    return ok();
  });
}

ApiResult DeviceFileService::Remove(const std::vector<std::string>& paths) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  log::info("files: remove", {{"count", std::to_string(paths.size())}});
  if (paths.empty()) return core::error_result_none();
  Context ctx = Context().with_timeout(kCallLimit);
  return with_afc(*access_, ctx, [&](AfcClient& afc) -> ApiResult {
    std::optional<Error> first;
    for (const auto& given : paths) {
      std::string p = given.starts_with("./") ? given : "./" + given;
      log::info("files: remove path", {{"path", p}});
      if (auto r = afc.remove_all(ctx, p); !r) {
        log::error("files: remove path", {{"path", p}, {"error", r.error().text()}});
        if (!first) first = r.error();
      }
    }
    if (first) return error_result(*first);
    return ok();
  });
}

ApiResult DeviceFileService::RemoveEmptyDir(const std::string& given) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  log::info("files: remove empty folders", {{"path", given}});
  Context ctx = Context().with_timeout(kCallLimit);
  return with_afc(*access_, ctx, [&](AfcClient& afc) -> ApiResult {
    std::string dir = clean_device_path(given);
    auto list = afc.list_files_detail(ctx, dir, "*");
    if (!list) return logged_failure("files: list folder", list.error());
    for (const auto& entry : *list) {
      if (entry.type != afc::ifmt::kDir) continue;
      std::string sub = child_path(dir, entry.name);
      auto inner = afc.list_files_detail(ctx, sub, "*");
      if (!inner) return logged_failure("files: list folder", inner.error(), {{"path", sub}});
      if (!inner->empty()) continue;
      // The plain remove: the device refuses a folder that still holds
      // entries, also those the listing left out.
      if (auto r = afc.remove(ctx, sub); !r) return logged_failure("files: remove empty folder", r.error(), {{"path", sub}});
    }
    return ok();
  });
}

ApiResult DeviceFileService::FileToPC(const std::vector<std::string>& device_paths, const std::string& pc_dir) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  // An empty folder would put the copies in the process's working folder.
  if (trim(pc_dir).empty()) return error_result(Error(std::string(kErrNoPcFolder)));
  log::info("files: copy to PC", {{"target", pc_dir}});
  Context ctx = Context::background();
  return with_afc(*access_, ctx, [&](AfcClient& afc) -> ApiResult {
    for (const auto& p : device_paths) {
      auto target = pc_target_in(pc_dir, p);
      if (!target) return logged_failure("files: copy to PC", target.error(), {{"path", p}});
      if (auto r = afc.pull(ctx, p, *target); !r) return logged_failure("files: copy to PC", r.error(), {{"path", p}});
    }
    return ok();
  });
}

ApiResult DeviceFileService::FileToMobile(const std::string& device_dir, const std::vector<std::string>& pc_paths) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  log::info("files: copy to device", {{"target", device_dir}});
  Context ctx = Context::background();
  return with_afc(*access_, ctx, [&](AfcClient& afc) -> ApiResult {
    // A file that cannot be read is named at the end; the others still go.
    std::vector<std::string> unreadable;
    for (const auto& p : pc_paths) {
      if (!pc_path_examinable(p)) {
        unreadable.push_back(p.empty() ? "\"\"" : p);
        continue;
      }
      if (auto r = afc.push(ctx, p, device_dir); !r) return logged_failure("files: copy to device", r.error(), {{"path", p}});
    }
    if (unreadable.empty()) return ok();
    log::warn("files: copy to device: unreadable sources left out", {{"count", std::to_string(unreadable.size())}});
    std::string names;
    for (const auto& n : unreadable) names += (names.empty() ? "" : ", ") + n;
    std::string text = i18n::format_message(i18n::localize(kMsgSourcesUnreadable), {names});
    return ApiResult{core::kStatusFailed, text, text, std::nullopt};
  });
}

ApiResult DeviceFileService::ListDir(const std::string& dir) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  log::info("files: list system folder", {{"path", dir}});
  Context ctx = Context().with_timeout(kCallLimit);
  auto d = access_->current_device(ctx);
  if (!d) return logged_failure("files: find device", d.error());
  auto ins = access_->open_instruments_connection(ctx, **d);
  if (!ins) return logged_failure("files: open instruments", ins.error());
  Closing closing{*ins};
  device::instruments::DeviceInfo info(**ins);
  auto names = info.directory_listing(clean_container_path(dir));
  if (!names) return logged_failure("files: list system folder", names.error());
  // No names is no list, as the device's own empty reply reads.
  if (names->empty()) return ok();
  return ok(nlohmann::ordered_json(*names));
}

}  // namespace tobrin::services::tools
