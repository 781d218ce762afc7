// The monitor's listeners and instruments calls against the device
// simulator's instruments service: what each listener emits and records
// (the record read back by Python's json), what the simulated device is
// asked (start, stop, the chosen process), closing, stale starts, energy
// narrowing and failure, a device that goes away mid-run, and a listener
// the device leaves waiting past the next start.
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "i18n/catalogue.h"
#include "core/events.h"
#include "device/instruments/instruments_words.h"
#include "services/monitor/monitor_service.h"
#include "services/monitor/record_dirs.h"
#include "services/monitor/testing/sim_support.h"
#include "testing/devsim/instruments/instruments_sim.h"
#include "testing/test_util/log_capture.h"

namespace tobrin::services::monitor {
namespace {

namespace fs = std::filesystem;
namespace words = device::instruments::words;
using devsim::instruments::InstrumentsSim;
using nlohmann::json;
using core::testing::eventually;

// Runs a fresh MonitorService per test against a simulated device and compares three views of a
// run: the events captured by ui_, the calls the simulator logged, and the record on disk. Tests
// arrange the simulator's state first, then start listeners, wait for events, close and check.
// Listeners work in the background, so results are polled with eventually or awaited through ends.
// The simulator's state is shared with them and guarded by its mu; calls, calls_of and connections
// take that lock themselves, so they are called outside the blocks that hold it.
class ListenerSim : public testing::SimSessionTest {
 protected:
  void SetUp() override {
    SimSessionTest::SetUp();
    m_ = MonitorService::create(access_);
    MonitorLimits limits;
    // The wait for listeners is long next to the 50 ms tick, so a close normally sees its
    // listeners end; the test about unstopped listeners shortens it to provoke the opposite.
    limits.listener_wait = std::chrono::milliseconds(10000);
    limits.tick = std::chrono::milliseconds(50);
    limits.first_table = std::chrono::milliseconds(5000);
    m_->set_limits_ForTesting(limits);
  }
  void TearDown() override {
    // Shutdown comes before the waits, since a listener still sampling would not end by itself.
    // The base class is torn down last, so the simulator is still there while tasks finish.
    m_->shutdown_monitor();
    EXPECT_TRUE(m_->listener_tasks().wait_for(std::chrono::seconds(15)));
    m_->wait_for_background_ForTesting();
    SimSessionTest::TearDown();
  }
  // The reference is handed out unlocked: a caller that reads or changes fields through it takes
  // mu first.
  InstrumentsSim& sim_state() { return sim_->device(udid())->extension<InstrumentsSim>(); }
  std::size_t calls(std::string_view selector) {
    std::lock_guard lock(sim_state().mu);
    return sim_state().calls_of(selector).size();
  }
  // Returns a copy, so a test can go through the arguments after the lock is released while the
  // device goes on logging calls.
  std::vector<devsim::dtx::HostCall> calls_of(std::string_view selector) {
    std::lock_guard lock(sim_state().mu);
    return sim_state().calls_of(selector);
  }
  std::size_t connections() {
    std::lock_guard lock(sim_state().mu);
    return sim_state().connections;
  }
  // Keeps only the payload of each captured pair and leaves the order as it is; tests rely on
  // front() and back() being the earliest and latest events.
  std::vector<json> events(std::string_view name) {
    std::vector<json> out;
    for (auto& [_, e] : ui_->named(name)) out.push_back(e);
    return out;
  }
  bool ends(std::chrono::seconds limit = std::chrono::seconds(15)) { return m_->listener_tasks().wait_for(limit); }
  // The record of a session, as Python's json reads it.
  json record_of(const json& close) {
    EXPECT_EQ(close["Status"], 0) << close.dump();
    // The script's summary holds one entry per service under "streams", with a count and the first
    // and last payload, which tests compare with the emitted events.
    return json::parse(testing::run_python("record_summary.py", {close["Data"].get<std::string>()}));
  }
  // The session folders in the data folder.
  int record_dirs() {
    int n = 0;
    // Only names that pass is_record_dir_name add one, so other entries in the data folder do not
    // disturb the count.
    for (const auto& e : fs::directory_iterator(data())) n += is_record_dir_name(e.path().filename().string());
    return n;
  }
  json close_session(const std::vector<std::string>& services, const std::string& dir) {
    auto r = m_->CloseListeners(services, dir, {});
    return {{"Status", r.Status}, {"Data", r.Data}, {"Error", r.Error}};
  }

  std::shared_ptr<MonitorService> m_;
};

TEST_F(ListenerSim, ScreenshotAndAttributeListsComeFromTheDevice) {
  select();
  // A start with no services still yields a session folder, which is all a screenshot needs.
  auto dir = m_->StartListeners({}, {-1}).Data.get<std::string>();
  auto shot = m_->TaskScreenshot(dir);
  ASSERT_EQ(shot.Status, 0) << shot.Error;
  Bytes png;
  {
    std::lock_guard lock(sim_state().mu);
    png = sim_state().screenshot();
  }
  // The comparison is byte for byte, so the image has to reach the disk exactly as the device sent
  // it.
  EXPECT_EQ(core::testing::slurp(shot.Data["ImagePath"].get<std::string>()), std::string(png.begin(), png.end()));
  auto attrs = m_->GetSysmonProcessAttributes();
  ASSERT_EQ(attrs.Status, 0) << attrs.Error;
  EXPECT_EQ(attrs.Data["systemAttributes"].front(), "vmFreeCount");
  EXPECT_EQ(attrs.Data["processAttributes"].size(), 11u);
  {
    std::lock_guard lock(sim_state().mu);
    // The first screenshot has already worked, so the failure expected below relies on the channel
    // being requested again for each screenshot.
    sim_state().refused_channels.insert(std::string(words::kScreenshotChannel));
  }
  auto refused = m_->TaskScreenshot(dir);
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Data, i18n::localize("ideviceService_fail")) << refused.Error;
}

TEST_F(ListenerSim, TheSystemListenerEmitsOncePerTickAndRecords) {
  select();
  auto start = m_->StartListeners({"system"}, {-1});
  ASSERT_EQ(start.Status, 0) << start.Error;
  ASSERT_TRUE(eventually([&] { return events(core::events::kSystemMessage).size() >= 4; }, std::chrono::seconds(20)));
  // p, mem and disk below are references into this copy, so it must outlive them; taking them from
  // a temporary events() result would leave them dangling.
  auto before_close = events(core::events::kSystemMessage);
  const json& p = before_close.back();
  EXPECT_EQ(p["sysCPUInfo"]["type"], "sys_cpu");
  EXPECT_EQ(p["sysCPUInfo"]["perCPU"].size(), 6u);
  const json& mem = p["sysMemInfo"];
  EXPECT_EQ(mem["type"], "sys_mem");
  // The simulator reports attribute i as (i + 1) * 1000 + its sequence number.
  auto pages = [&](const char* key) { return mem[key].get<std::int64_t>() / 16384; };
  EXPECT_EQ(mem["freeMemory"].get<std::int64_t>() % 16384, 0);
  // Attributes of one sample share a sequence number, so the difference cancels it and the
  // expected 1000 pages hold for whichever tick came last.
  EXPECT_EQ(pages("usedMemory") - pages("freeMemory"), 1000);
  EXPECT_EQ(mem["appMemory"], 0) << "internal minus purgeable pages is negative" << mem.dump();
  // This sum of two attributes contains the sequence number twice, so freeMemory is subtracted
  // twice to remove it.
  EXPECT_EQ(pages("cachedFiles") - 2 * pages("freeMemory"), 11000) << "external plus purgeable pages";
  const json& disk = p["sysDiskInfo"];
  EXPECT_GE(disk["readOps"].get<std::int64_t>(), 0);
  // Stays null when no row has pid 101; the lookups below then give null and the expectations fail
  // with the process list printed.
  json notes;
  for (const json& row : p["processes"]) {
    if (row["pid"] == 101) notes = row;
  }
  EXPECT_EQ(notes["CFBundleIdentifier"], "com.example.notes") << p["processes"].dump();
  EXPECT_EQ(notes["CFBundleDisplayName"], "Notes Plus");

  auto close = close_session({"system"}, start.Data.get<std::string>());
  // Counted only after the close has returned: a payload emitted between an earlier count and the
  // close would make the record look one too long.
  auto after_close = events(core::events::kSystemMessage).size();
  json rec = record_of(close);
  EXPECT_EQ(rec["streams"]["system"]["count"], after_close) << "every emitted payload is recorded";
  EXPECT_EQ(rec["streams"]["system"]["last"]["sysMemInfo"], events(core::events::kSystemMessage).back()["sysMemInfo"]);
  EXPECT_TRUE(eventually([&] { return calls(words::kStopSelector) >= 1; })) << "the tap was stopped";
  // 200 ms is four ticks, long enough for a listener that is still running to emit again.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(events(core::events::kSystemMessage).size(), after_close) << "nothing after the close";
}

TEST_F(ListenerSim, AStaleStartOpensNothingAndTheGpuNeedsAnId) {
  select();
  auto runners = device_listener_runners();
  const auto before = connections();
  // Read before the close on the next line, which makes this generation stale.
  const std::uint64_t old = m_->listener_generation(kGpuListener);
  m_->ListenerFlagClose(kGpuListener);
  for (int kind = 0; kind < kRunnerKindCount; ++kind) {
    m_->ListenerFlagClose(kind);
    // Each runner is given a generation older than its last close: the saved one for the GPU, 0
    // for the other kinds.
    auto r = runners[static_cast<std::size_t>(kind)](*m_, ListenerStart{kind == kGpuListener ? old : 0, false, {-1}});
    ASSERT_TRUE(r);
    // A stale start is answered with Status 0, like a successful one, so only the connection count
    // at the end shows that nothing was started.
    EXPECT_EQ(r->Status, 0) << kind;
  }
  auto empty = m_->StartGPUMonitorListener({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Status, 1);
  EXPECT_NE(empty->Error.find("no process id"), std::string::npos) << empty->Error;
  EXPECT_EQ(connections(), before) << "nothing was opened";
}

TEST_F(ListenerSim, GpuSamplesForTheFirstIdOrTheWholeDevice) {
  select();
  {
    std::lock_guard lock(sim_state().mu);
    sim_state().graphics_messages = 0;
  }
  auto r = m_->StartGPUMonitorListener({123, 456});
  ASSERT_TRUE(r && r->Status == 0) << (r ? r->Error : "none");
  ASSERT_TRUE(eventually([&] { return events(core::events::kGpuMessage).size() >= 3; }));
  auto per_pid = calls_of(words::kGraphicsStartForPidSelector);
  // Exactly one start call for two ids: 123 is passed on and 456 is not.
  ASSERT_EQ(per_pid.size(), 1u);
  EXPECT_EQ(per_pid[0].arguments.at(1), device::dtx::Dynamic(std::uint64_t{123}));
  json e = events(core::events::kGpuMessage).back();
  EXPECT_EQ(e["fpsInfo"]["fps"], 59);
  EXPECT_EQ(e["gpuInfo"]["tilerUtilization"], 20);
  // Both parts carry the timestamp of the whole payload, so frame rate and GPU figures of one
  // sample can be matched.
  EXPECT_EQ(e["gpuInfo"]["timeStamp"], e["timeStamp"]);
  EXPECT_EQ(e["fpsInfo"]["timeStamp"], e["timeStamp"]);
  m_->ListenerFlagClose(kGpuListener);
  // The task must have ended before the events are counted, or a last sample could still arrive,
  // and before the next start of the same listener.
  ASSERT_TRUE(ends());
  EXPECT_TRUE(eventually([&] { return calls(words::kGraphicsStopSelector) == 1u; })) << "the sampling was stopped";
  auto n = events(core::events::kGpuMessage).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(events(core::events::kGpuMessage).size(), n);

  ASSERT_EQ(m_->StartGPUMonitorListener({-1})->Status, 0);
  EXPECT_TRUE(eventually([&] { return calls(words::kGraphicsStartSelector) == 1; })) << "-1: the whole device";
  m_->ListenerFlagClose(kGpuListener);
  ASSERT_TRUE(ends());
}

TEST_F(ListenerSim, NetworkTrafficPerIntervalFromRunningTotals) {
  select();
  auto start = m_->StartListeners({"system", "network"}, {-1});
  ASSERT_EQ(start.Status, 0);
  // The script: two connections on en0 report 15000/800 and 42000/3100 bytes.
  auto sums = [&] {
    std::uint64_t rx = 0, tx = 0, rxp = 0, txp = 0;
    for (const json& e : events(core::events::kNetworkMessage)) {
      rx += e["rxBytes"].get<std::uint64_t>();
      tx += e["txBytes"].get<std::uint64_t>();
      rxp += e["rxPackets"].get<std::uint64_t>();
      txp += e["txPackets"].get<std::uint64_t>();
    }
    return std::array<std::uint64_t, 4>{rx, tx, rxp, txp};
  };
  // A sample every tick, zeros too: once the script's traffic is counted,
  // the following ticks bring zeros.
  ASSERT_TRUE(eventually([&] {
    auto e = events(core::events::kNetworkMessage);
    return sums()[0] == 57000 && e.size() >= 2 && e.back()["rxBytes"] == 0;
  }));
  EXPECT_EQ(sums(), (std::array<std::uint64_t, 4>{57000, 3900, 59, 5}));
  json rec = record_of(close_session({"system", "network"}, start.Data.get<std::string>()));
  EXPECT_EQ(rec["streams"]["network"]["count"], events(core::events::kNetworkMessage).size());
  EXPECT_EQ(calls(words::kNetworkStopSelector), 1u);
}

TEST_F(ListenerSim, ARefusedChannelFailsThatListenerAlone) {
  select();
  {
    std::lock_guard lock(sim_state().mu);
    sim_state().refused_channels.insert(std::string(words::kNetworkChannel));
  }
  auto start = m_->StartListeners({"system", "network"}, {-1});
  // The start succeeds because the system listener could run; the network failure arrives
  // separately as an event.
  ASSERT_EQ(start.Status, 0);
  ASSERT_TRUE(eventually([&] { return !events(core::events::kMonitorListenerFailed).empty(); }));
  ASSERT_TRUE(eventually([&] { return events(core::events::kSystemMessage).size() >= 2; }, std::chrono::seconds(20)));
  auto failed = events(core::events::kMonitorListenerFailed);
  ASSERT_EQ(failed.size(), 1u);
  // Compares the whole object, so an additional key in the payload fails the test too.
  EXPECT_EQ(failed[0], (json{{"Service", "network"}, {"Message", i18n::localize("ideviceService_fail")}}));
  EXPECT_TRUE(events(core::events::kNetworkMessage).empty());
  // The failed service is named in the close as well, and that must not turn the close into an
  // error.
  EXPECT_EQ(close_session({"system", "network"}, start.Data.get<std::string>())["Status"], 0);
}

TEST_F(ListenerSim, EnergyFromTheDeviceNarrowedToOneProcess) {
  select();
  {
    std::lock_guard lock(sim_state().mu);
    // The device will answer for 200 only, although 100 is asked for first.
    sim_state().energy_pids = {200};
  }
  std::optional<core::ApiResult> result;
  // This call returns only once the listener is closed, so it runs on its own thread; result is
  // read after the join.
  std::thread t([&] { result = m_->StartEnergyListener({100, 200}); });
  ASSERT_TRUE(eventually([&] { return events(core::events::kEnergyMessage).size() >= 3; }));
  auto samples = calls_of(words::kEnergySampleSelector);
  // Three samples cover the narrowing, [100, 200], then [100], then [200]; the fourth shows that
  // the choice of 200 is kept.
  ASSERT_GE(samples.size(), 4u);
  using device::dtx::Dynamic;
  using device::dtx::List;
  auto pids = [](const devsim::dtx::HostCall& c) { return c.arguments.at(1).as<List>(); };
  EXPECT_EQ(pids(samples[0]), (List{Dynamic(std::uint64_t{100}), Dynamic(std::uint64_t{200})}));
  EXPECT_EQ(pids(samples[1]), (List{Dynamic(std::uint64_t{100})})) << "the first id alone first";
  EXPECT_EQ(pids(samples[2]), (List{Dynamic(std::uint64_t{200})})) << "then the one the device answered for";
  EXPECT_EQ(pids(samples.back()), (List{Dynamic(std::uint64_t{200})}));
  json e = events(core::events::kEnergyMessage).back();
  EXPECT_EQ(e["200"]["energy.cost"], 12.5);
  EXPECT_TRUE(e.contains("timeStamp"));
  m_->ListenerFlagClose(kEnergyListener);
  t.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Status, 0);
  // Stopping answers nothing: the device may see it a little later.
  EXPECT_TRUE(eventually([&] {
    auto stops = calls_of(words::kEnergyStopSelector);
    // The empty check has to come first, as back() needs an element. The stop call carries its id
    // list as argument 0, whereas the sample call has it as argument 1.
    return !stops.empty() && stops.back().arguments.at(0).as<List>() == List{Dynamic(std::uint64_t{200})};
  })) << "sampling stopped for the sampled id";
}

TEST_F(ListenerSim, AnEnergySampleFailingMidRunIsReported) {
  select();
  {
    std::lock_guard lock(sim_state().mu);
    // Three samples are answered and the fourth fails. With the single id 101 there is nothing to
    // narrow, so the probe is the first of the three and its payload is emitted like the others.
    sim_state().energy_fail_after = 3;
  }
  auto start = m_->StartListeners({"energy"}, {101});
  ASSERT_EQ(start.Status, 0);
  ASSERT_TRUE(eventually([&] { return !events(core::events::kMonitorListenerFailed).empty(); }));
  EXPECT_EQ(events(core::events::kEnergyMessage).size(), 3u) << "the probe and two samples";
  auto failed = events(core::events::kMonitorListenerFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["Service"], "energy");
  // A sample that fails mid-run gives a different message from a refused channel, which is
  // reported as ideviceService_fail.
  EXPECT_EQ(failed[0]["Message"], i18n::localize("operation_fail"));
  json rec = record_of(close_session({"energy"}, start.Data.get<std::string>()));
  // The samples taken before the failure stay in the record, and the session can still be closed
  // normally.
  EXPECT_EQ(rec["streams"]["energy"]["count"], 3);
}

TEST_F(ListenerSim, EnergyEstimatedFromCpuTimeWhenTheDeviceAnswersForNone) {
  select();
  {
    std::lock_guard lock(sim_state().mu);
    // An id the test never asks for, so the device has no energy figure for 101 and the listener
    // must fall back to the estimate.
    sim_state().energy_pids = {999999};
  }
  std::thread t([&] { (void)m_->StartEnergyListener({101}); });
  ASSERT_TRUE(eventually([&] {
    // Searches all payloads for a cost above zero, since an estimate from CPU time may be zero
    // while the process has used none.
    for (const json& e : events(core::events::kEnergyMessage)) {
      if (e.contains("101") && e["101"]["energy.cost"].get<double>() > 0) return true;
    }
    return false;
  }));
  json e = events(core::events::kEnergyMessage).front();
  EXPECT_EQ(e["101"]["energy.version"], 3);
  m_->ListenerFlagClose(kEnergyListener);
  t.join();
  // The energy listener has to stop the system monitor it opened for the estimate, not just its
  // own sampling.
  EXPECT_TRUE(eventually([&] { return calls(words::kStopSelector) >= 1u; })) << "the system monitor was stopped";
}

TEST_F(ListenerSim, CoreProfileFramesJanksAndTheCancel) {
  select();
  // One 100 ms frame, six times the regular interval, sits among 63 regular ones. It is expected
  // to count as a jank but not as a big jank.
  std::vector<double> intervals(3, 16.6667);
  intervals.push_back(100);
  intervals.insert(intervals.end(), 60, 16.6667);
  {
    std::lock_guard lock(sim_state().mu);
    sim_state().trace_messages = {devsim::instruments::frame_trace(intervals)};
  }
  auto start = m_->StartListeners({"core"}, {-1});
  ASSERT_EQ(start.Status, 0);
  ASSERT_TRUE(eventually([&] { return !events(core::events::kCoreProfileSessionMessage).empty(); }));
  json e = events(core::events::kCoreProfileSessionMessage).front();
  EXPECT_EQ(e["jank"], 1);
  EXPECT_EQ(e["big_jank"], 0);
  const double frames_ms = 1000.0 * e["fps"].get<double>();
  // As the long frame's share of the time, 0.09 to 0.1 means a window of about 1000 to 1111 ms.
  // Over the whole trace of 1150 ms the share would be about 0.087, below this bound.
  EXPECT_GT(e["stutter"].get<double>(), 0.09);
  EXPECT_LT(e["stutter"].get<double>(), 0.1);
  EXPECT_GT(frames_ms, 0);
  json rec = record_of(close_session({"core"}, start.Data.get<std::string>()));
  EXPECT_EQ(rec["streams"]["core"]["count"], 1);
  EXPECT_EQ(rec["streams"]["core"]["first"]["jank"], 1);
  EXPECT_GE(calls(words::kStopSelector), 1u) << "the session was stopped";
  EXPECT_FALSE(m_->GetFlagClose(kCoreProfileListener)) << "the task clears the flag at its end";
}

TEST_F(ListenerSim, AnUnpluggedDeviceEndsTheListenerWithOneReport) {
  select();
  {
    std::lock_guard lock(sim_state().mu);
    sim_state().graphics_messages = 0;
  }
  auto start = m_->StartListeners({"system", "gpu"}, {-1});
  ASSERT_EQ(start.Status, 0);
  ASSERT_TRUE(eventually([&] { return events(core::events::kGpuMessage).size() >= 2; }, std::chrono::seconds(20)));
  // Detached before the connections are dropped, so a listener that loses its connection finds the
  // device already gone and reports device_select_fail.
  ASSERT_TRUE(sim_->detach(udid()));
  sim_state().hang_up();
  ASSERT_TRUE(eventually([&] { return events(core::events::kMonitorListenerFailed).size() >= 2; }));
  ASSERT_TRUE(ends());
  auto failed = events(core::events::kMonitorListenerFailed);
  // Checked again after both tasks have ended: the wait above accepts two or more, while this
  // catches a listener that reports twice.
  ASSERT_EQ(failed.size(), 2u);
  for (const json& f : failed) EXPECT_EQ(f["Message"], i18n::localize("device_select_fail")) << f.dump();
  auto n = events(core::events::kGpuMessage).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events(core::events::kGpuMessage).size(), n) << "no frozen samples";
  EXPECT_EQ(close_session({"system", "gpu"}, start.Data.get<std::string>())["Status"], 0);
}

// The device stops answering in the middle of an energy sample, so the
// listener outlives the close's wait. A start meanwhile says that the last
// monitoring has not stopped, in the user's language, and is logged; it
// keeps no folder, and once the listener has ended a start runs again.
TEST_F(ListenerSim, AStartBeforeTheLastListenersStoppedSaysSo) {
  // Starts from the current limits, so the short tick from SetUp is kept and only the waits
  // shrink. At 300 ms both the close and the next start give up long before the blocked sample
  // does.
  MonitorLimits limits = m_->limits();
  limits.listener_wait = std::chrono::milliseconds(300);
  limits.process_table_outer = std::chrono::milliseconds(300);
  m_->set_limits_ForTesting(limits);
  select();
  {
    // The channel request, the start and the probe are answered; the first
    // sample of the loop, a tick later, is not (it waits out the channel's
    // call limit, seconds).
    std::lock_guard lock(sim_state().mu);
    sim_state().fault = devsim::dtx::Fault::kSilence;
    sim_state().fault_after_calls = 3;
  }
  auto first = m_->StartListeners({"energy"}, {101});
  ASSERT_EQ(first.Status, 0) << first.Error;
  ASSERT_TRUE(eventually([&] { return events(core::events::kEnergyMessage).size() == 1; }));
  // Four ticks give the loop time to send its first sample; the silenced device does not log it,
  // so the count stays at the probe.
  std::this_thread::sleep_for(4 * m_->limits().tick);
  EXPECT_EQ(calls(words::kEnergySampleSelector), 1u) << "the device answered the probe alone";
  {
    std::lock_guard lock(sim_state().mu);
    sim_state().fault.reset();  // later connections are answered
  }
  EXPECT_EQ(close_session({"energy"}, first.Data.get<std::string>())["Status"], 0) << "the close writes what it has";
  // Taken after the first session was closed, so that session's own folder is part of the
  // baseline.
  const int dirs = record_dirs();
  test_util::LogCapture logs(log::Level::kError);
  for (const char* language : {"en-US", "zh-CN"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(i18n::select_language(language));
    auto r = m_->StartListeners({"energy"}, {101});
    EXPECT_EQ(r.Status, 1);
    // Data follows the selected language, while Error keeps the same English detail in both
    // rounds.
    EXPECT_EQ(r.Data, i18n::localize_in(language, "monitor_listeners_not_stopped")) << r.Error;
    EXPECT_NE(r.Data, i18n::localize_in(language, "timeout"));
    EXPECT_NE(r.Error.find("earlier listeners are still running"), std::string::npos) << r.Error;
  }
  ASSERT_TRUE(i18n::select_language("en-US"));
  // If both catalogues held the same text, the loop above could not tell whether the language was
  // respected.
  EXPECT_NE(i18n::localize_in("en-US", "monitor_listeners_not_stopped"),
            i18n::localize_in("zh-CN", "monitor_listeners_not_stopped"));
  int logged = 0;
  for (const auto& rec : logs.records()) logged += rec.message == "monitor: earlier listeners did not stop in time";
  // One entry for each of the two refused starts.
  EXPECT_EQ(logged, 2);
  EXPECT_EQ(record_dirs(), dirs) << "a refused start keeps no folder";

  // Waits for the blocked sample to run into its call limit; a start before that would be refused
  // again.
  ASSERT_TRUE(ends());
  auto again = m_->StartListeners({"energy"}, {101});
  ASSERT_EQ(again.Status, 0) << again.Error;
  EXPECT_EQ(close_session({"energy"}, again.Data.get<std::string>())["Status"], 0);
}

// A start in which no listener can start is itself the failure, with the
// first listener's message in the user's language; nothing is reported
// besides it and no session folder is left.
TEST_F(ListenerSim, AStartInWhichNoListenerStartsFailsWithTheListenersMessage) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* message;
  };
  auto refuse = [&](std::initializer_list<std::string_view> channels) {
    std::lock_guard lock(sim_state().mu);
    for (auto c : channels) sim_state().refused_channels.insert(std::string(c));
  };
  // The order matters, because the cases share one simulator and their changes add up. The first
  // needs to run before any select(), and the last still has the channels refused, yet the missing
  // device decides the message.
  const Case cases[] = {
      {"no device selected", [] {}, "not_select_device"},
      {"every channel refused", [&] {
         select();
         refuse({words::kSysmonChannel, words::kGraphicsChannel, words::kNetworkChannel});
       }, "ideviceService_fail"},
      {"the device went away", [&] {
         select();
         ASSERT_TRUE(sim_->detach(udid()));
       }, "device_select_fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Arranged once per case, outside the language loop, since a device can be detached only once.
    c.arrange();
    for (const char* language : {"en-US", "zh-CN"}) {
      SCOPED_TRACE(language);
      ASSERT_TRUE(i18n::select_language(language));
      auto r = m_->StartListeners({"system", "gpu", "network"}, {-1});
      EXPECT_EQ(r.Status, 1) << r.Data.dump();
      EXPECT_EQ(r.Data, i18n::localize_in(language, c.message)) << r.Error;
      // Lets the tasks of this attempt finish, so the next start is not turned away because of
      // earlier listeners.
      ASSERT_TRUE(ends());
    }
    EXPECT_NE(i18n::localize_in("en-US", c.message), i18n::localize_in("zh-CN", c.message));
    // Events are never cleared between cases, so this covers every start so far, as does the
    // folder count of zero.
    EXPECT_TRUE(events(core::events::kMonitorListenerFailed).empty());
    EXPECT_EQ(record_dirs(), 0);
  }
  // The selected language outlives this test's fixture, so it is set back for the tests that run
  // afterwards.
  ASSERT_TRUE(i18n::select_language("en-US"));
}

}  // namespace
}  // namespace tobrin::services::monitor
