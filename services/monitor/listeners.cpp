// The five listeners of the monitor on the device's instruments service:
// system (loads, memory, disk, processes), GPU and frame rate, network
// traffic, energy (the device's figures or an estimate from CPU time) and
// the core-profile frame measure.
//
// Every listener but energy opens the device side in its runner and loops
// in a task of its own; energy loops in the runner. A loop ends when its
// kind is closed (stale generation), and also when its sample stream ends:
// a device that went away or an instruments connection that ended is then
// reported once as the listener's failure (while its kind is current), so
// no listener goes on emitting frozen or zero samples.
#include <chrono>
#include <cmath>
#include <expected>
#include <condition_variable>
#include <mutex>
#include <span>

#include "base/closing.h"
#include "base/log.h"
#include "base/on_exit.h"
#include "base/wait_group.h"
#include "core/events.h"
#include "core/safe_task.h"
#include "core/ui_context.h"
#include "device/dtx/json.h"
#include "device/instruments/core_profile.h"
#include "device/instruments/energy.h"
#include "device/instruments/graphics.h"
#include "device/instruments/instruments_words.h"
#include "device/instruments/network.h"
#include "device/instruments/sysmon_tap.h"
#include "services/devices/device_access.h"
#include "services/devices/registry.h"
#include "services/monitor/core_frames.h"
#include "services/monitor/listener_counts.h"
#include "services/monitor/listener_guard.h"
#include "services/monitor/monitor_service.h"
#include "services/monitor/process_identity.h"
#include "services/monitor/system_payload.h"
#include "services/monitor/system_record.h"

namespace tobrin::services::monitor {

namespace {

namespace ins = device::instruments;
namespace dtx = device::dtx;
using core::ApiResult;
using core::error_result;
using core::ok;
using Conn = std::shared_ptr<ins::InstrumentsConnection>;

// The sysmon tap's update-rate argument.
constexpr std::int64_t kSysmonUpdateRate = 10;

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Opened {
  device::DevicePtr device;
  Conn conn;
};

// The selected device and its instruments connection, or the failure's
// envelope. `require`: the "no device selected" check first.
std::expected<Opened, ApiResult> open_device_side(const devices::DeviceAccess& access, std::string_view service,
                                                  bool require) {
  if (require) {
    if (auto r = access.require_device(); !r) return std::unexpected(error_result(r.error()));
  }
  log::info("monitor: listener starts", {{"service", std::string(service)}});
  Context ctx = access.with_default_timeout(Context());
  auto d = access.current_device(ctx);
  if (!d) return std::unexpected(error_result(d.error()));
  auto conn = access.open_instruments_connection(ctx, **d);
  if (!conn) {
    log::error("monitor: listener cannot open instruments", {{"service", std::string(service)}, {"error", conn.error().text()}});
    return std::unexpected(error_result(conn.error()));
  }
  return Opened{std::move(*d), Conn(std::move(*conn))};
}

ApiResult channel_failure(const Error& e) { return error_result(Error::wrap(std::string(devices::kChannelServiceFailure), e)); }

// The device's own error when it is gone: an unplug reads as such, not as
// whatever the broken connection said.
std::optional<ApiResult> device_gone_result(const devices::DeviceAccess& access) {
  if (auto d = access.current_device(Context().with_timeout(std::chrono::seconds(5))); !d) {
    return error_result(d.error());
  }
  return std::nullopt;
}

ApiResult refused(const devices::DeviceAccess& access, std::string_view service, const Conn& conn, const Error& e) {
  conn->close();
  log::error("monitor: listener cannot start on the device", {{"service", std::string(service)}, {"error", e.text()}});
  if (auto gone = device_gone_result(access)) return *gone;
  return channel_failure(e);
}

// Why a sample stream ended: the device is gone, else its connection ended.
ApiResult stream_end_result(const devices::DeviceAccess& access) {
  if (auto gone = device_gone_result(access)) return *gone;
  return error_result(Error("monitor: the instruments service connection ended", ErrorKind::kIo));
}

// A fixed period from the loop's start; a late loop skips the ticks it missed.
class Ticker {
 public:
  explicit Ticker(std::chrono::milliseconds period) : period_(period), next_(Clock::now() + period) {}
  Clock::time_point next() const { return next_; }
  void advance() {
    next_ += period_;
    if (auto now = Clock::now(); next_ <= now) next_ = now + period_;
  }

 private:
  std::chrono::milliseconds period_;
  Clock::time_point next_;
};

enum class Wake { kItem, kTick, kEnded };

// The next item of `queue`, or the tick when it comes first (also while
// items keep coming).
template <class T>
Wake next_event(BoundedQueue<T>& queue, Ticker& ticker, const Context& ctx, T& item) {
  if (Clock::now() >= ticker.next() && !ctx.done()) {
    ticker.advance();
    return Wake::kTick;
  }
  auto got = queue.pop(ctx.with_deadline(ticker.next()));
  if (got) {
    item = std::move(*got);
    return Wake::kItem;
  }
  if (got.error() == WaitEnd::kDeadline && !ctx.done()) {
    ticker.advance();
    return Wake::kTick;
  }
  return Wake::kEnded;
}

// Runs `loop` in a listener task of its own; `loop` returns true when its
// stream ended (the failure report follows while the kind is current).
void start_loop(MonitorService& m, std::string service, int kind, std::uint64_t generation,
                std::function<bool()> loop) {
  m.listener_tasks().add(1);
  auto self = m.shared_from_this();
  core::go_safe("monitor-" + service + "-samples", [self, service, kind, generation, loop = std::move(loop)] {
    WaitGroupDone done(self->listener_tasks());
    auto ended = guard_listener(service + " samples", loop);
    if (ended && *ended && !self->listener_stale(kind, generation)) {
      self->report_listener_failure(service, kind, generation, stream_end_result(self->device_access()));
    }
  });
}

// --- system ---

// A one-slot hand-over of a process table built in the background.
struct TableSlot {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::optional<ProcessTable> table;
};

std::shared_ptr<TableSlot> build_table_in_background(MonitorService& m, Context ctx, const Opened& side) {
  auto slot = std::make_shared<TableSlot>();
  auto self = m.shared_from_this();
  self->background_tasks().add(1);
  core::go_safe("monitor-process-table-build", [self, slot, ctx, side] {
    WaitGroupDone done(self->background_tasks());
    std::optional<ProcessTable> table;
    (void)guard_listener("process table",
                         [&] { table = build_process_table(self->device_access(), ctx, *side.device, *side.conn); });
    std::lock_guard lock(slot->mu);
    slot->table = std::move(table);
    slot->ready = true;
    slot->cv.notify_all();
  });
  return slot;
}

struct SystemState {
  CpuLoads cpu;
  SystemValues merged;
  SharedRows rows;  // kept for the next ticks
  SystemValues previous_disk;
  std::string line;  // each tick's encoded payload, its buffer reused
  bool have_data = false;
  std::optional<ProcessTable> table;
};

void merge_sample(MonitorService& m, SystemState& st, const ins::SystemSample& s, bool record) {
  const auto& c = s.SystemCPU;
  const bool per_cpu = c.PerCPU && !c.PerCPU->empty();
  if (c.TotalLoad != 0 || c.UserLoad != 0 || c.SystemLoad != 0 || c.NiceLoad != 0 || per_cpu) {
    st.cpu = {c.TotalLoad, c.UserLoad, c.SystemLoad, c.NiceLoad, nlohmann::json::array()};
    if (c.PerCPU) {
      for (const auto& v : *c.PerCPU) st.cpu.per_cpu.push_back(dtx::to_json(v));
    }
    st.have_data = true;
  }
  if (per_cpu && record) m.set_cpu_count(static_cast<int>(c.PerCPU->size()));
  for (const auto& [k, v] : s.System) st.merged[k] = v;
  if (!s.System.empty()) st.have_data = true;
}

bool system_loop(MonitorService& m, std::uint64_t generation, bool record, Opened side,
                 std::shared_ptr<ins::SysmonTap> tap, ins::SubscriberQueue<ins::SystemSamplePtr> queue,
                 std::shared_ptr<CancelScope> scope) {
  Closing close_conn{side.conn};
  OnExit stop_tap{[&] {
    scope->cancel();
    (void)tap->stop();  // asynchronous; the connection closes next anyway
  }};
  const MonitorLimits limits = m.limits();
  const Context& ctx = scope->context();
  SystemState st;
  {
    auto first = build_table_in_background(m, ctx.with_timeout(limits.first_table), side);
    std::unique_lock lock(first->mu);
    if (first->cv.wait_for(lock, limits.first_table, [&] { return first->ready; })) {
      st.table = std::move(first->table);
    } else {
      log::warn("monitor: the first process table did not come in time",
                {{"timeout", std::to_string(limits.first_table.count() / 1000) + "s"}});
    }
  }
  auto last_refresh = Clock::now();
  std::shared_ptr<TableSlot> refresh;
  Ticker ticker(limits.tick);
  for (;;) {
    if (m.listener_stale(kSystemListener, generation)) return false;
    if (refresh) {
      std::lock_guard lock(refresh->mu);
      if (refresh->ready) {
        if (refresh->table) st.table = std::move(refresh->table);
        refresh.reset();
      }
    }
    ins::SystemSamplePtr sample;
    switch (next_event(*queue, ticker, ctx, sample)) {
      case Wake::kEnded:
        return !ctx.cancelled();
      case Wake::kItem: {
        if (!sample) break;
        merge_sample(m, st, *sample, record);
        if (sample->Processes.empty()) break;
        std::vector<ProcessRow> rows;
        rows.reserve(sample->Processes.size());
        for (const auto& p : sample->Processes) rows.emplace_back(dtx::to_json(dtx::Dynamic(p)));
        if (st.table) adopt_by_name(rows, *st.table);
        if (!refresh && Clock::now() - last_refresh >= limits.table_refresh &&
            has_unknown_pid(rows, st.table ? &*st.table : nullptr)) {
          last_refresh = Clock::now();
          refresh = build_table_in_background(m, ctx.with_timeout(limits.first_table), side);
        }
        enrich_processes(rows, st.table ? &*st.table : nullptr);
        st.rows = std::make_shared<const std::vector<ProcessRow>>(std::move(rows));
        st.have_data = true;
        break;
      }
      case Wake::kTick: {
        if (!st.have_data) break;
        SystemPayload payload =
            convert_system_sample(unix_seconds_now(), st.cpu, st.merged, st.rows, st.previous_disk);
        st.previous_disk = disk_counters(st.merged);
        if (record) {
          nlohmann::json compact = compact_system_sample(payload);
          m.append_record_sample(kStreamSystem, compact);
          if (auto ids = process_identities(payload); ids && !ids->empty()) m.set_last_process_identities(std::move(*ids));
        }
        st.line.clear();
        if (auto encoded = append_system_payload(st.line, payload); !encoded) {
          log::error("monitor: a system payload has no JSON form", {{"error", encoded.error().text()}});
          break;
        }
        core::emit_event_json_text(core::events::kSystemMessage, st.line);
        break;
      }
    }
  }
}

std::optional<ApiResult> run_system(MonitorService& m, const ListenerStart& start) {
  if (m.listener_stale(kSystemListener, start.generation)) return ok();
  auto side = open_device_side(m.device_access(), kStreamSystem, true);
  if (!side) return side.error();
  auto scope = std::make_shared<CancelScope>(Context());
  auto tap = ins::SysmonTap::start(scope->context(), *side->conn, kSysmonUpdateRate);
  if (!tap) {
    scope->cancel();
    return refused(m.device_access(), kStreamSystem, side->conn,
                   tap.error());  // a tap that cannot start closed it already
  }
  std::shared_ptr<ins::SysmonTap> shared_tap(std::move(*tap));
  auto queue = shared_tap->receive_system_sample(scope->context());
  MonitorService* mp = &m;
  start_loop(m, std::string(kStreamSystem), kSystemListener, start.generation,
             [mp, gen = start.generation, record = start.record, side = *side, shared_tap, queue, scope] {
               return system_loop(*mp, gen, record, side, shared_tap, queue, scope);
             });
  return ok();
}

// --- GPU ---

std::optional<ApiResult> run_gpu(MonitorService& m, const ListenerStart& start) {
  if (m.listener_stale(kGpuListener, start.generation)) return ok();
  if (start.pids.empty()) {
    log::error("monitor: the GPU listener got no process id");
    return error_result(Error("monitor: gpu listener: no process id given", ErrorKind::kGeneric));
  }
  auto side = open_device_side(m.device_access(), kStreamGpu, true);
  if (!side) return side.error();
  auto gpu = std::make_shared<ins::GraphicsMonitor>(*side->conn);
  auto scope = std::make_shared<CancelScope>(Context());
  auto queue = gpu->receive(scope->context());  // before the start: the first samples follow it at once
  const std::int64_t first = start.pids.front();
  auto started = first >= 0 ? gpu->start_monitoring_for_pid(static_cast<std::uint64_t>(first)) : gpu->start_monitoring();
  if (!started) return refused(m.device_access(), kStreamGpu, side->conn, started.error());
  MonitorService* mp = &m;
  start_loop(m, std::string(kStreamGpu), kGpuListener, start.generation,
             [mp, gen = start.generation, conn = side->conn, gpu, queue, scope]() -> bool {
               Closing close_conn{conn};
               OnExit stop{[&] {
                 scope->cancel();
                 (void)gpu->stop_monitoring();
               }};
               nlohmann::json gpu_info = {{"type", "gpu"}, {"deviceUtilization", 0}, {"rendererUtilization", 0},
                                          {"tilerUtilization", 0}};
               nlohmann::json fps_info = {{"type", "fps"}, {"fps", 0}};
               bool have = false;
               Ticker ticker(mp->limits().tick);
               const Context& ctx = scope->context();
               for (;;) {
                 if (mp->listener_stale(kGpuListener, gen)) return false;
                 ins::GraphicsMessage msg;
                 switch (next_event(*queue, ticker, ctx, msg)) {
                   case Wake::kEnded:
                     return !ctx.cancelled();
                   case Wake::kItem: {
                     if (msg.Payload.empty()) break;
                     auto s = ins::parse_graphics_sample(msg.Payload.front());
                     if (!s) break;
                     gpu_info["deviceUtilization"] = s->DeviceUtilization;
                     gpu_info["rendererUtilization"] = s->RendererUtilization;
                     gpu_info["tilerUtilization"] = s->TilerUtilization;
                     fps_info["fps"] = s->FPS;
                     have = true;
                     break;
                   }
                   case Wake::kTick: {
                     if (!have) break;
                     const std::int64_t t = unix_seconds_now();
                     gpu_info["timeStamp"] = t;
                     fps_info["timeStamp"] = t;
                     nlohmann::json sample = {{"timeStamp", t}, {"gpuInfo", gpu_info}, {"fpsInfo", fps_info}};
                     mp->append_record_sample(kStreamGpu, sample);
                     core::emit_event(core::events::kGpuMessage, sample);
                     break;
                   }
                 }
               }
             });
  return ok();
}

// --- network ---

std::optional<ApiResult> run_network(MonitorService& m, const ListenerStart& start) {
  if (m.listener_stale(kNetworkListener, start.generation)) return ok();
  auto side = open_device_side(m.device_access(), kStreamNetwork, true);
  if (!side) return side.error();
  auto net = std::make_shared<ins::NetworkMonitor>(*side->conn);
  auto scope = std::make_shared<CancelScope>(Context());
  auto queue = net->receive(scope->context());  // before the start: the interfaces and connections follow it at once
  if (auto s = net->start(); !s) return refused(m.device_access(), kStreamNetwork, side->conn, s.error());
  MonitorService* mp = &m;
  start_loop(m, std::string(kStreamNetwork), kNetworkListener, start.generation,
             [mp, gen = start.generation, conn = side->conn, net, queue, scope]() -> bool {
               Closing close_conn{conn};
               OnExit stop{[&] {
                 scope->cancel();
                 (void)net->stop();
               }};
               NetworkTraffic traffic;
               Ticker ticker(mp->limits().tick);
               const Context& ctx = scope->context();
               for (;;) {
                 if (mp->listener_stale(kNetworkListener, gen)) return false;
                 ins::NetworkEvent ev;
                 switch (next_event(*queue, ticker, ctx, ev)) {
                   case Wake::kEnded:
                     return !ctx.cancelled();
                   case Wake::kItem:
                     if (ev.Update) traffic.add(*ev.Update);
                     break;
                   case Wake::kTick: {
                     nlohmann::json sample = traffic.take(unix_seconds_now());
                     mp->append_record_sample(kStreamNetwork, sample);
                     core::emit_event(core::events::kNetworkMessage, sample);
                     break;
                   }
                 }
               }
             });
  return ok();
}

// --- energy ---

std::string pid_list_text(const std::vector<std::uint64_t>& pids) {
  std::string out;
  for (auto p : pids) out += (out.empty() ? "" : ",") + std::to_string(p);
  return out;
}

void emit_energy(MonitorService& m, nlohmann::json& sample) {
  m.append_record_sample(kStreamEnergy, sample);
  core::emit_event(core::events::kEnergyMessage, sample);
}

nlohmann::json reply_json(const dtx::Dict& reply) { return dtx::to_json(dtx::Dynamic(reply)); }

// Waits for the ticker's next tick; false when the kind was closed meanwhile.
bool wait_tick(MonitorService& m, std::uint64_t generation, Ticker& ticker) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  // A close is noticed within a tenth of the period, not only at the tick.
  while (Clock::now() < ticker.next()) {
    if (m.listener_stale(kEnergyListener, generation)) return false;
    cv.wait_until(lock, std::min(ticker.next(), Clock::now() + m.limits().tick / 10));
  }
  ticker.advance();
  return !m.listener_stale(kEnergyListener, generation);
}

// The energy loop runs in its runner's call: the start learns here that it runs.
void note_running(const ListenerStart& start) {
  if (start.running) start.running();
}

ApiResult energy_device_mode(MonitorService& m, const ListenerStart& start, ins::EnergyMonitor& energy,
                             const std::vector<std::uint64_t>& cur, dtx::Dict first) {
  const std::uint64_t generation = start.generation;
  OnExit stop{[&] { (void)energy.stop_sampling(cur); }};
  nlohmann::json probe = reply_json(first);
  probe["timeStamp"] = unix_seconds_now();
  emit_energy(m, probe);
  note_running(start);
  Ticker ticker(m.limits().tick);
  for (;;) {
    if (!wait_tick(m, generation, ticker)) return ok();
    auto r = energy.sample(cur);
    if (!r) {
      // A device that stops answering while shown is a failure the page
      // reports, not an end in silence.
      log::warn("monitor: energy sample failed", {{"error", r.error().text()}, {"pids", pid_list_text(cur)}});
      return error_result(Error::wrap("monitor: energy sampling: operation failed", std::move(r).error()));
    }
    nlohmann::json sample = reply_json(*r);
    sample["timeStamp"] = unix_seconds_now();
    emit_energy(m, sample);
  }
}

ApiResult energy_estimate_mode(MonitorService& m, const ListenerStart& start, ins::InstrumentsConnection& conn,
                               const std::vector<std::uint64_t>& cur) {
  const std::uint64_t generation = start.generation;
  log::info("monitor: the energy listener estimates from CPU time", {{"pids", pid_list_text(cur)}});
  CancelScope scope{Context()};
  auto tap = ins::SysmonTap::start(scope.context(), conn, kSysmonUpdateRate);
  if (!tap) {
    log::error("monitor: the energy estimate cannot start the system monitor", {{"error", tap.error().text()}});
    return channel_failure(tap.error());
  }
  OnExit stop{[&] {
    (void)(*tap)->stop();
    scope.cancel();
  }};
  auto queue = (*tap)->receive_system_sample(scope.context());
  note_running(start);
  CpuTimeMarks marks;
  std::optional<std::vector<dtx::Dict>> rows;
  Ticker ticker(m.limits().tick);
  const auto t0 = Clock::now();
  for (;;) {
    if (m.listener_stale(kEnergyListener, generation)) return ok();
    ins::SystemSamplePtr sample;
    switch (next_event(*queue, ticker, scope.context(), sample)) {
      case Wake::kEnded:
        if (scope.context().cancelled() || m.listener_stale(kEnergyListener, generation)) return ok();
        return stream_end_result(m.device_access());
      case Wake::kItem:
        if (sample && !sample->Processes.empty()) rows = sample->Processes;
        break;
      case Wake::kTick: {
        if (!rows) break;
        // Seconds on the steady clock: the rate does not jump with the wall clock.
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        nlohmann::json out = estimate_energy_from_cpu(*rows, cur, t, marks);
        if (out.empty()) break;
        out["timeStamp"] = unix_seconds_now();
        emit_energy(m, out);
        break;
      }
    }
  }
}

std::optional<ApiResult> run_energy(MonitorService& m, const ListenerStart& start) {
  if (m.listener_stale(kEnergyListener, start.generation)) return ok();
  auto side = open_device_side(m.device_access(), kStreamEnergy, false);
  if (!side) return side.error();
  Closing close_conn{side->conn};
  std::vector<std::uint64_t> cur;
  for (auto p : start.pids) cur.push_back(static_cast<std::uint64_t>(p));
  ins::EnergyMonitor energy(*side->conn);
  if (auto s = energy.start_sampling(cur); !s) {
    log::error("monitor: energy sampling refused", {{"error", s.error().text()}});
    return channel_failure(s.error());
  }
  auto probe = energy.sample(cur);
  auto answered = probe ? energy_reply_pids(*probe) : std::vector<std::uint64_t>{};
  if (cur.size() > 1 && answered.size() == 1) {
    log::info("monitor: the device samples one process at a time", {{"pids", pid_list_text(cur)}});
    for (std::uint64_t candidate : {cur.front(), answered.front()}) {
      (void)energy.stop_sampling(cur);  // the next start replaces it either way
      cur = {candidate};
      if (auto s = energy.start_sampling(cur); !s) {
        log::error("monitor: energy sampling refused", {{"error", s.error().text()}});
        return channel_failure(s.error());
      }
      probe = energy.sample(cur);
      if (probe && !energy_reply_pids(*probe).empty()) break;
    }
    answered = probe ? energy_reply_pids(*probe) : std::vector<std::uint64_t>{};
  }
  if (!answered.empty()) return energy_device_mode(m, start, energy, cur, std::move(*probe));
  (void)energy.stop_sampling(cur);  // nothing was answered; the estimate needs no sampling
  return energy_estimate_mode(m, start, *side->conn, cur);
}

// --- core profile ---

std::optional<ApiResult> run_core_profile(MonitorService& m, const ListenerStart& start) {
  if (m.listener_stale(kCoreProfileListener, start.generation)) return ok();
  const auto started_at = Clock::now();
  auto side = open_device_side(m.device_access(), kStreamCore, false);
  if (!side) return side.error();
  auto session = std::make_shared<ins::CoreProfileSession>(*side->conn);
  if (auto c = session->configure(std::vector<std::uint64_t>{}); !c)
    return refused(m.device_access(), kStreamCore, side->conn, c.error());
  auto scope = std::make_shared<CancelScope>(Context());
  auto queue = session->receive(scope->context());  // before the start: the trace data follows it at once
  if (auto s = session->start(); !s) return refused(m.device_access(), kStreamCore, side->conn, s.error());
  if (!m.set_core_profile_cancel_if_current(start.generation, [scope] { scope->cancel(); })) scope->cancel();
  MonitorService* mp = &m;
  start_loop(m, std::string(kStreamCore), kCoreProfileListener, start.generation,
             [mp, conn = side->conn, session, queue, scope, started_at]() -> bool {
               Closing close_conn{conn};
               OnExit stop{[&] {
                 scope->cancel();
                 mp->set_core_profile_cancel(nullptr);
                 mp->SetFlagClose(kCoreProfileListener, false);
                 (void)session->channel().method_call(ins::words::kStopSelector);
               }};
               FrameStats stats;
               bool logged = false;
               const Context& ctx = scope->context();
               for (;;) {
                 auto msg = queue->pop(ctx);
                 if (!msg) return !ctx.cancelled();
                 if (!logged && !msg->Payload.empty()) {
                   logged = true;
                   log::info("monitor: core profile data arrives",
                             {{"items", std::to_string(msg->Payload.size())},
                              {"type", msg->Payload.front().get_if<Bytes>() ? "bytes" : "other"}});
                 }
                 for (const dtx::Dynamic& element : msg->Payload) {
                   const Bytes* bytes = element.get_if<Bytes>();
                   if (bytes == nullptr) continue;
                   for (const FrameWindow& w : stats.add(std::span<const std::uint8_t>(*bytes))) {
                     nlohmann::json sample = {
                         {"timeStamp", unix_seconds_now()},
                         {"time", std::floor(std::chrono::duration<double>(Clock::now() - started_at).count())},
                         {"fps", w.fps},
                         {"jank", w.jank},
                         {"big_jank", w.big_jank},
                         {"stutter", w.stutter}};
                     mp->append_record_sample(kStreamCore, sample);
                     core::emit_event(core::events::kCoreProfileSessionMessage, sample);
                   }
                 }
               }
             });
  return ok();
}

}  // namespace

ListenerRunners device_listener_runners() {
  return {run_system, run_gpu, run_network, run_energy, run_core_profile};
}

}  // namespace tobrin::services::monitor
