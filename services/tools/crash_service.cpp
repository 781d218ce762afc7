// The crash-report half of DeviceFileService.
#include <filesystem>

#include "base/closing.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/strings.h"
#include "core/data_folders.h"
#include "device/services/afc_packet.h"
#include "device/services/afc_words.h"
#include "device/services/crash_report_mover.h"
#include "services/devices/afc_shares.h"
#include "services/devices/registry.h"
#include "services/tools/crash/ips_header.h"
#include "services/tools/crash/ips_text.h"
#include "services/tools/crash_reports.h"
#include "services/tools/file_service.h"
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
// A report read whole into memory may not exceed this.
constexpr std::size_t kReportReadLimit = 64u << 20;

// What the reader panel shows of a report read from `path`: a report in the
// device's JSON form as crash-log text (as stored when it does not render),
// any other file as stored.
std::string view_text(std::string_view path, std::string content) {
  if (report_extension(path) != kJsonReportExtension) return content;
  return crash::ips_content_to_text(std::move(content), path);
}

// The header of each listed report in the device's JSON form, for the
// page's process, kind and date columns. A report that cannot be read keeps
// its row without them; a broken connection or the end of the call's time
// ends the reading, not the list.
void add_report_headers(const Context& ctx, AfcClient& client, const std::string& folder,
                        const std::vector<AfcFileInfo>& kept, nlohmann::ordered_json& rows) {
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const AfcFileInfo& e = kept[i];
    if (e.type != afc::ifmt::kReg || report_extension(e.name) != kJsonReportExtension) continue;
    if (ctx.done() || client.broken()) return;
    auto head = read_report_head(ctx, client, join_path(folder, e.name), crash::kMaxHeaderBytes);
    if (!head) {
      log::warn("crash reports: header unread", {{"file", e.name}, {"error", head.error().text()}});
      continue;
    }
    auto header = crash::parse_ips_header(*head);
    if (!header) continue;
    auto& row = rows[i];
    if (!header->process.empty()) row["Process"] = header->process;
    if (!header->bug_type.empty()) row["BugType"] = header->bug_type;
    if (!header->time.empty()) row["Timestamp"] = header->time;
  }
}

}  // namespace

ApiResult DeviceFileService::CrashReportCollect() {
  log::info("crash reports: collect");
  Context ctx = Context().with_timeout(kCallLimit);
  auto d = access_->current_device(ctx);
  if (!d) return logged_failure("crash reports: find device", d.error());
  const std::string& type = (*d)->properties.connection_type;
  if (!type.empty() && type != "USB") {
    log::warn("crash reports: collect needs USB", {{"connection", type}});
    return error_result(Error(std::string(kErrCrashUsbRequired)));
  }
  if (auto r = device::services::trigger_crash_report_mover(ctx, d->get()); !r) {
    return logged_failure("crash reports: collect", r.error());
  }
  return ok();
}

ApiResult DeviceFileService::CrashReportList(const std::string& dir, const std::string& pattern) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  std::string folder = clean_device_path(dir);
  std::string glob = pattern.empty() ? "*" : pattern;
  Context ctx = Context().with_timeout(kCallLimit);
  log::info("crash reports: list", {{"path", folder}});
  auto client = open_crash_report_afc(*access_, ctx);
  if (!client) return logged_failure("crash reports: open copy service", client.error());
  Closing closing{*client};
  auto list = (*client)->list_files_detail(ctx, folder, glob);
  if (!list) return logged_failure("crash reports: list", list.error());
  std::vector<device::services::AfcFileInfo> kept;
  for (auto& e : *list) {
    if (devices::skip_crash_list_entry(e)) {
      log::warn("crash reports: entry hidden", {{"file", e.name}, {"target", e.link_target}});
      continue;
    }
    kept.push_back(std::move(e));
  }
  auto rows = afc_list_json(kept);
  add_report_headers(ctx, **client, folder, kept, rows);
  return ok(std::move(rows));
}

ApiResult DeviceFileService::CrashReportRemove(const std::vector<std::string>& paths) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  if (paths.empty()) return core::error_result_none();
  Context ctx = Context().with_timeout(kCallLimit);
  auto client = open_crash_report_afc(*access_, ctx);
  if (!client) return logged_failure("crash reports: open copy service", client.error());
  Closing closing{*client};
  std::int64_t removed = 0;
  for (const auto& given : paths) {
    std::string p = clean_device_path(given);
    log::info("crash reports: remove", {{"file", p}});
    auto r = (*client)->remove_all(ctx, p);
    if (r) {
      ++removed;
      continue;
    }
    if (afc::has_status(r.error(), afc::status::kPermissionDenied) ||
        afc::has_status(r.error(), afc::status::kObjectNotFound) || devices::is_synced_marker(p)) {
      log::warn("crash reports: remove skipped", {{"file", p}, {"error", r.error().text()}});
      continue;
    }
    return logged_failure("crash reports: remove", r.error(), {{"file", p}});
  }
  if (removed == 0) return error_result(Error(std::string(kErrCrashRemoveAllSkipped)));
  return ok(removed);
}

ApiResult DeviceFileService::CrashReportSave(const std::vector<std::string>& paths, const std::string& pc_dir) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  if (paths.empty()) return core::error_result_none();
  // An empty folder would put the copies in the process's working folder.
  if (trim(pc_dir).empty()) return error_result(Error(std::string(kErrNoPcFolder)));
  log::info("crash reports: save", {{"target", pc_dir}});
  Context ctx = Context::background();
  int saved = 0;
  for (const auto& p : paths) {
    auto target = pc_target_in(pc_dir, p);
    if (!target) return logged_failure("crash reports: save", target.error(), {{"file", p}});
    auto r = pull_crash_report(*access_, ctx, p, *target);
    if (r) {
      ++saved;
      continue;
    }
    if (r.error().is(kErrReportSkipped)) {
      log::warn("crash reports: save skipped", {{"file", p}, {"error", r.error().text()}});
      continue;
    }
    return logged_failure("crash reports: save", r.error(), {{"file", p}});
  }
  if (saved == 0) return error_result(Error(std::string(kErrCrashSaveAllSkipped)));
  return ok();
}

ApiResult DeviceFileService::ReportFileView(const std::string& path) {
  std::string p = clean_device_path(path);
  if (!is_viewable_report(p)) return error_result(Error(std::string(kErrUnsupportedFileType) + ": " + p));
  if (devices::is_synced_marker(p)) return ok(std::string(kNoticeMarker));
  Context ctx = Context().with_timeout(kCallLimit);
  auto d = access_->current_device(ctx);
  if (!d) return logged_failure("crash reports: find device", d.error());
  auto client = access_->dial_crash_report_afc(ctx, **d);
  if (!client) return logged_failure("crash reports: open copy service", client.error());
  Closing closing{*client};
  auto bytes = (*client)->read_all(ctx, p, kReportReadLimit);
  if (bytes) return ok(view_text(p, std::string(bytes->begin(), bytes->end())));
  if (afc::has_status(bytes.error(), afc::status::kPermissionDenied)) return ok(std::string(kNoticeAccess));
  log::warn("crash reports: direct read failed", {{"path", p}, {"error", bytes.error().text()}});

  std::error_code ec;
  std::filesystem::create_directories(core::report_dir(), ec);  // a failure shows in the copy below
  auto folder = std::filesystem::absolute(core::report_dir(), ec);
  auto local = pc_target_in(ec ? std::string() : folder.string(), p);
  if (!local) return logged_failure("crash reports: view copy", local.error(), {{"path", p}});
  std::string copy = crash::sanitize_report_file_name(*local);
  if (auto r = pull_crash_report(*access_, ctx, p, copy); !r) {
    if (r.error().is(kErrReportSkipped)) return ok(std::string(kNoticeSkipped));
    return logged_failure("crash reports: view copy", r.error(), {{"path", p}});
  }
  auto text = crash::read_report_file(copy);
  if (!text) return logged_failure("crash reports: read copy", text.error(), {{"path", copy}});
  return ok(view_text(copy, std::move(*text)));
}

}  // namespace tobrin::services::tools
