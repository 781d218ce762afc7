// The process facts that need the device: the process table the record
// summary keeps, the system listener's identity table, and the system
// monitor's attribute lists.
#include <condition_variable>
#include <mutex>

#include "base/closing.h"
#include "base/log.h"
#include "core/safe_task.h"
#include "device/instruments/device_info.h"
#include "services/devices/app_processes.h"
#include "services/devices/device_access.h"
#include "services/devices/registry.h"
#include "services/monitor/monitor_service.h"
#include "services/monitor/process_identity.h"

namespace tobrin::services::monitor {

using core::ApiResult;
using core::error_result;
using core::ok;

namespace {

nlohmann::json text_or_empty(const nlohmann::json& row, std::string_view key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? *it : nlohmann::json("");
}

std::string seconds_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

}  // namespace

std::optional<std::vector<nlohmann::json>> MonitorService::refresh_process_table() {
  Context ctx = Context().with_timeout(limits().process_table_inner);
  auto d = access_->current_device(ctx);
  if (!d) return std::nullopt;
  auto ins = access_->open_instruments(ctx, **d);
  if (!ins) return std::nullopt;
  auto procs = (*ins)->process_list(ctx);
  (void)(*ins)->close();  // the list is in; a failed close changes nothing
  if (!procs) return std::nullopt;
  auto details = devices::match_processes_to_apps(*access_, ctx, **d, *procs);
  std::vector<nlohmann::json> rows;
  rows.reserve(details.size());
  for (const auto& m : details) {
    if (!m.is_object()) continue;
    nlohmann::json row = nlohmann::json::object();
    auto pid = m.find(kPidAltKey);
    row[std::string(kPidKey)] = pid == m.end() ? nlohmann::json(nullptr) : *pid;
    row[std::string(kNameKey)] = text_or_empty(m, kNameAltKey);
    row[std::string(kBundleIdKey)] = text_or_empty(m, kBundleIdKey);
    row[std::string(kDisplayNameKey)] = text_or_empty(m, kDisplayNameKey);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::vector<nlohmann::json>> MonitorService::refresh_process_table_timed() {
  // One slot: the task leaves its answer there and never blocks, also when
  // nobody waits for it any more.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    std::optional<std::vector<nlohmann::json>> rows;
  };
  auto slot = std::make_shared<Slot>();
  auto self = shared_from_this();
  background_.add();
  core::go_safe("monitor-process-table", [self, slot] {
    WaitGroupDone done(self->background_);
    auto rows = self->refresh_process_table();
    std::lock_guard lock(slot->mu);
    slot->rows = std::move(rows);
    slot->ready = true;
    slot->cv.notify_all();
  });
  auto l = limits();
  std::unique_lock lock(slot->mu);
  if (!slot->cv.wait_for(lock, l.process_table_outer, [&] { return slot->ready; })) {
    log::warn("monitor: the process table did not come in time", {{"timeout", seconds_text(l.process_table_inner)}});
    return std::nullopt;
  }
  return std::move(slot->rows);
}

std::optional<ProcessTable> build_process_table(const devices::DeviceAccess& access, const Context& ctx,
                                                device::Device& d, device::instruments::InstrumentsConnection& conn) {
  auto list = device::instruments::DeviceInfo(conn).process_list();
  if (!list) {
    log::warn("monitor: the process list for the process table failed", {{"error", list.error().text()}});
    return std::nullopt;
  }
  std::vector<devices::RunningProcess> procs;
  procs.reserve(list->size());
  for (const auto& p : *list) procs.push_back({p.IsApplication, p.Name, p.Pid, p.RealAppName, p.StartDate});
  auto details = devices::match_processes_to_apps(access, ctx, d, procs);
  nlohmann::json records;
  try {
    records = nlohmann::json::parse(details.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (const std::exception& e) {
    log::warn("monitor: the process table's records do not read back", {{"error", e.what()}});
    return std::nullopt;
  }
  return table_from_records(records);
}

ApiResult MonitorService::GetSysmonProcessAttributes() {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  log::info("monitor: read the system monitor's attributes");
  Context ctx = Context().with_timeout(limits().instruments_call);
  auto d = access_->current_device(ctx);
  if (!d) return error_result(d.error());
  auto ins = access_->open_instruments(ctx, **d);
  if (!ins) {
    log::error("monitor: open instruments", {{"error", ins.error().text()}});
    return error_result(ins.error());
  }
  Closing close_at_end{*ins};
  auto system = (*ins)->sysmon_system_attributes(ctx);
  if (!system) {
    log::error("monitor: system attributes", {{"error", system.error().text()}});
    return error_result(system.error());
  }
  auto process = (*ins)->sysmon_process_attributes(ctx);
  if (!process) {
    log::error("monitor: process attributes", {{"error", process.error().text()}});
    return error_result(process.error());
  }
  return ok({{"processAttributes", *process}, {"systemAttributes", *system}});
}

}  // namespace tobrin::services::monitor
