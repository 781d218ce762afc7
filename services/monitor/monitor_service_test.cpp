// MonitorService's frame with in-process runners: kinds, generations,
// starting and closing sessions, failure reports, the deadline for
// listeners that do not stop, restarts under concurrent appends, the size
// limit and shutdown.
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "i18n/catalogue.h"
#include "core/events.h"
#include "core/ui_context.h"
#include "core/testing/recording_ui.h"
#include "core/testing/test_util.h"
#include "services/devices/session.h"
#include "services/monitor/listener_guard.h"
#include "services/monitor/monitor_service.h"
#include "services/monitor/record_dirs.h"
#include "services/monitor/testing/test_support.h"

namespace tobrin::services::monitor {
namespace {

namespace fs = std::filesystem;
using core::ApiResult;
using core::testing::RecordingUi;
using nlohmann::json;
using testing::DataFolderTest;
using testing::LogCapture;

// What the runners saw, and how they behave.
struct RunnerLog {
  std::mutex mu;
  std::vector<std::pair<int, ListenerStart>> starts;
  void add(int kind, const ListenerStart& s) {
    std::lock_guard lock(mu);
    starts.emplace_back(kind, s);
  }
  std::size_t count(int kind) {
    std::lock_guard lock(mu);
    return static_cast<std::size_t>(std::count_if(starts.begin(), starts.end(), [&](const auto& p) { return p.first == kind; }));
  }
};

class MonitorServiceTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    (void)i18n::load_message_bundle();
    (void)i18n::select_language("en-US");
    core::reset_ui_context_ForTesting();
    core::set_ui_context(ui_);
  }
  void TearDown() override {
    for (auto& s : services_) {
      s->shutdown_monitor();
      EXPECT_TRUE(s->listener_tasks().wait_for(std::chrono::seconds(10)));
      s->wait_for_background_ForTesting();
    }
    set_opened_record_path("");
    core::reset_ui_context_ForTesting();
    DataFolderTest::TearDown();
  }
  // A service whose runners all do `body`.
  std::shared_ptr<MonitorService> service(std::function<std::optional<ApiResult>(MonitorService&, int, const ListenerStart&)> body) {
    ListenerRunners r;
    for (int k = 0; k < kRunnerKindCount; ++k) {
      r[static_cast<std::size_t>(k)] = [body, k](MonitorService& m, const ListenerStart& s) { return body(m, k, s); };
    }
    auto s = MonitorService::create(std::make_shared<const devices::DeviceAccess>(), r);
    MonitorLimits limits;
    limits.listener_wait = std::chrono::milliseconds(3000);
    limits.process_table_outer = std::chrono::milliseconds(500);
    s->set_limits_ForTesting(limits);
    services_.push_back(s);
    return s;
  }
  std::shared_ptr<MonitorService> recording_service() {
    return service([this](MonitorService&, int kind, const ListenerStart& s) -> std::optional<ApiResult> {
      runs_.add(kind, s);
      return core::ok();
    });
  }
  static void wait_idle(MonitorService& m) { ASSERT_TRUE(m.listener_tasks().wait_for(std::chrono::seconds(10))); }
  std::shared_ptr<RecordingUi> ui_ = std::make_shared<RecordingUi>();
  std::vector<std::shared_ptr<MonitorService>> services_;
  RunnerLog runs_;
};

// A screenshot as its reply and the record's screenshots.json hold it.
TEST(ScreenshotEntry, Text) {
  EXPECT_EQ(ScreenshotEntry{}.to_json().dump(), R"({"ImagePath":"","TimeStamp":0})");
  EXPECT_EQ((ScreenshotEntry{"/r/1714552201000 \"a\".png", -1714552201}).to_json().dump(),
            R"({"ImagePath":"/r/1714552201000 \"a\".png","TimeStamp":-1714552201})");
}

TEST_F(MonitorServiceTest, FlagsAndGenerations) {
  auto m = recording_service();
  for (int k = 0; k < kListenerKindCount; ++k) EXPECT_EQ(m->listener_generation(k), 0u);
  m->SetFlagClose(3, false);
  EXPECT_EQ(m->listener_generation(3), 0u) << "clearing a flag never changes a generation";
  m->SetFlagClose(3, true);
  m->SetFlagClose(3, true);
  EXPECT_EQ(m->listener_generation(3), 2u);
  EXPECT_TRUE(m->GetFlagClose(3));
  m->SetFlagClose(3, false);
  EXPECT_FALSE(m->GetFlagClose(3));
  EXPECT_EQ(m->listener_generation(3), 2u);
  m->SetFlagClose(9, true);
  m->SetFlagClose(-1, true);
  EXPECT_FALSE(m->GetFlagClose(9));
  for (int k : {0, 1, 2, 4, 5}) EXPECT_EQ(m->listener_generation(k), 0u) << k;
  EXPECT_TRUE(m->listener_stale(3, 1));
  EXPECT_FALSE(m->listener_stale(3, 2));

  bool cancelled = false;
  m->set_core_profile_cancel([&] { cancelled = true; });
  EXPECT_EQ(m->ListenerFlagClose(4).Status, 0);
  EXPECT_TRUE(cancelled);
  cancelled = false;
  EXPECT_EQ(m->ListenerFlagClose(4).Status, 0);
  EXPECT_FALSE(cancelled) << "the cancel function is taken once";
  EXPECT_EQ(m->listener_generation(4), 2u);
  EXPECT_EQ(m->ListenerFlagClose(42).Status, 0) << "an unknown kind changes nothing and still succeeds";
}

TEST_F(MonitorServiceTest, StartRunsTheNamedListenersWithTheirGenerations) {
  auto m = recording_service();
  m->SetFlagClose(1, true);  // GPU generation 1
  auto r = m->StartListeners({"system", "unknown", "gpu", "gpu", "System"}, {-1});
  ASSERT_EQ(r.Status, 0) << r.Error;
  wait_idle(*m);
  EXPECT_EQ(runs_.count(kSystemListener), 1u);
  EXPECT_EQ(runs_.count(kGpuListener), 2u) << "a name given twice starts two tasks";
  EXPECT_EQ(runs_.starts.size(), 3u) << "names are matched byte for byte";
  for (const auto& [kind, s] : runs_.starts) {
    EXPECT_TRUE(s.record);
    EXPECT_EQ(s.pids, std::vector<std::int64_t>{-1});
    EXPECT_EQ(s.generation, kind == kGpuListener ? 1u : 0u);
  }
  fs::path dir = r.Data.get<std::string>();
  EXPECT_EQ(dir.parent_path(), data());
  EXPECT_TRUE(is_record_dir_name(dir.filename().string()));
  EXPECT_TRUE(read_record_dir_marker(dir));
}

TEST_F(MonitorServiceTest, FailuresAreReportedOnlyWhileCurrent) {
  LogCapture logs;
  std::atomic<bool> gate{false};
  auto m = service([&](MonitorService& svc, int kind, const ListenerStart& s) -> std::optional<ApiResult> {
    if (kind == kSystemListener) return core::error_result(Error("system monitor listener: instruments service is unavailable on device 1"));
    if (kind == kGpuListener) {
      // Fails only after it was closed: not a failure.
      while (!svc.listener_stale(kind, s.generation)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return core::error_result(Error("gpu broke"));
    }
    if (kind == kNetworkListener) return core::ok();
    if (kind == kEnergyListener) return std::nullopt;
    while (!gate) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    throw std::runtime_error("decoding went wrong");
  });
  auto r = m->StartListeners({"system", "gpu", "network", "energy", "core"}, {});
  ASSERT_EQ(r.Status, 0);
  ASSERT_TRUE(ui_->wait_for(core::events::kMonitorListenerFailed));
  gate = true;
  EXPECT_EQ(m->ListenerFlagClose(kGpuListener).Status, 0);
  wait_idle(*m);
  auto events = ui_->named(core::events::kMonitorListenerFailed);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, (json{{"Service", "system"}, {"Message", i18n::localize("dev_service_fail")}}));
  auto warns = logs.records(log::Level::kWarn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(LogCapture::attr(warns[0], "service"), "system");
  auto errors = logs.records(log::Level::kError);
  ASSERT_EQ(errors.size(), 1u) << "the throw is one Error record";
  EXPECT_EQ(LogCapture::attr(errors[0], "error"), "decoding went wrong");
  EXPECT_EQ(m->listener_tasks().count(), 0) << "the guarded task released its count";
}

TEST_F(MonitorServiceTest, AStartFailsOnlyWhenEveryListenerFailed) {
  enum class Does { kFail, kThrow, kRunInItsCall, kHangSilently, kReturnRunning };
  struct Case {
    const char* name;
    std::vector<std::string> services;
    std::map<int, Does> kinds;
    int status;
    const char* message;  // the start's message, when it failed
    std::size_t reports;  // "Monitor_listener_failed" events
    bool waits_limit;     // nothing says it runs: the start waits its whole limit
  };
  const Case cases[] = {
      {"all fail: the first one's message", {"gpu", "system"}, {{kGpuListener, Does::kFail}, {kSystemListener, Does::kFail}},
       1, "connection_exception", 0, false},
      {"all threw", {"system", "network"}, {{kSystemListener, Does::kThrow}, {kNetworkListener, Does::kThrow}},
       1, "operation_fail", 0, false},
      {"one fails, one runs in its call", {"system", "energy"},
       {{kSystemListener, Does::kFail}, {kEnergyListener, Does::kRunInItsCall}}, 0, nullptr, 1, false},
      {"one fails, one runs elsewhere", {"system", "gpu"},
       {{kSystemListener, Does::kFail}, {kGpuListener, Does::kReturnRunning}}, 0, nullptr, 1, false},
      {"one fails, one says nothing", {"system", "gpu"},
       {{kSystemListener, Does::kFail}, {kGpuListener, Does::kHangSilently}}, 0, nullptr, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t reported = ui_->named(core::events::kMonitorListenerFailed).size();
    auto m = service([&](MonitorService& svc, int kind, const ListenerStart& s) -> std::optional<ApiResult> {
      switch (c.kinds.at(kind)) {
        case Does::kFail:
          return core::error_result(Error(kind == kGpuListener ? "usbmux: connect refused" : "no device selected"));
        case Does::kThrow:
          throw std::runtime_error("decoding went wrong");
        case Does::kRunInItsCall:
          s.running();
          [[fallthrough]];
        case Does::kHangSilently:
          while (!svc.listener_stale(kind, s.generation)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return core::ok();
        case Does::kReturnRunning:
          return core::ok();
      }
      return std::nullopt;
    });
    MonitorLimits limits;
    limits.listener_wait = std::chrono::milliseconds(3000);
    limits.listener_start = std::chrono::milliseconds(1500);
    limits.process_table_outer = std::chrono::milliseconds(300);
    m->set_limits_ForTesting(limits);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = m->StartListeners(c.services, {-1});
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(r.Status, c.status) << r.Error;
    if (c.message) {
      EXPECT_EQ(r.Data, i18n::localize(c.message)) << r.Error;
    }
    if (c.waits_limit) {
      EXPECT_GE(took, limits.listener_start) << "nothing said it runs: the start waits its limit";
    } else {
      EXPECT_LT(took, limits.listener_start) << "decided as soon as one ran or all failed";
    }
    // A failure that comes after the start decided is reported by its own task.
    auto reports = [&] { return ui_->named(core::events::kMonitorListenerFailed).size() - reported; };
    EXPECT_TRUE(core::testing::eventually([&] { return reports() >= c.reports; }));
    for (const auto& name : c.services) m->ListenerFlagClose(*kind_of_service(name));
    wait_idle(*m);
    EXPECT_EQ(reports(), c.reports);
  }
}

TEST_F(MonitorServiceTest, AFailedStartLeavesThePreviousRecordAndNoFolder) {
  std::atomic<bool> failing{false};
  auto m = service([&](MonitorService& svc, int kind, const ListenerStart&) -> std::optional<ApiResult> {
    if (failing) return core::error_result(Error("no device selected"));
    json sample = {{"x", kind}};
    svc.append_record_sample("system", sample);
    return core::ok();
  });
  auto first = m->StartListeners({"system"}, {-1});
  ASSERT_EQ(first.Status, 0) << first.Error;
  wait_idle(*m);
  auto close = m->CloseListeners({"system"}, first.Data, {"cpu"});
  ASSERT_EQ(close.Status, 0) << close.Error;
  const fs::path previous = close.Data.get<std::string>();
  auto entries = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(data())) out.insert(e.path().string());
    return out;
  };
  const auto before = entries();

  failing = true;
  auto failed = m->StartListeners({"system", "gpu"}, {-1});
  EXPECT_EQ(failed.Status, 1);
  EXPECT_EQ(failed.Data, i18n::localize("not_select_device"));
  m->wait_for_background_ForTesting();
  EXPECT_EQ(entries(), before) << "no new folder, and the previous record's folder stays";
  EXPECT_EQ(m->record_file_path_ForTesting(), previous.string());
  EXPECT_TRUE(ui_->named(core::events::kMonitorListenerFailed).empty());
}

TEST_F(MonitorServiceTest, SingleKindStartsRunTheirRunner) {
  auto m = service([&](MonitorService&, int kind, const ListenerStart& s) -> std::optional<ApiResult> {
    runs_.add(kind, s);
    if (kind == kCoreProfileListener) throw std::runtime_error("boom");
    return core::ok(kind);
  });
  m->SetFlagClose(kEnergyListener, true);
  EXPECT_EQ(m->StartSystemMonitorListener(false)->Data, kSystemListener);
  EXPECT_EQ(m->StartGPUMonitorListener({4, 5})->Data, kGpuListener);
  EXPECT_EQ(m->StartNetworkMonitorListener()->Data, kNetworkListener);
  EXPECT_EQ(m->StartEnergyListener({6})->Data, kEnergyListener);
  EXPECT_FALSE(m->StartCoreProfileSessionListener()) << "a guarded start that threw answers none";
  EXPECT_FALSE(runs_.starts[0].second.record);
  EXPECT_EQ(runs_.starts[1].second.pids, (std::vector<std::int64_t>{4, 5}));
  EXPECT_EQ(runs_.starts[3].second.generation, 1u);
  // The production table without a selected device: each says so.
  auto p = MonitorService::create(std::make_shared<const devices::DeviceAccess>());
  for (const auto& r : {p->StartSystemMonitorListener(true), p->StartGPUMonitorListener({-1}), p->StartNetworkMonitorListener(),
                        p->StartEnergyListener({1}), p->StartCoreProfileSessionListener()}) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 1);
    EXPECT_EQ(r->Data, i18n::localize("not_select_device"));
  }
}

TEST_F(MonitorServiceTest, ClosingWritesTheRecordWithItsSummary) {
  auto m = service([](MonitorService& svc, int kind, const ListenerStart& s) -> std::optional<ApiResult> {
    json sample = {{"kind", kind}, {"nan", std::nan("")}};
    svc.append_record_sample(kind == kSystemListener ? "system" : "gpu", sample);
    if (kind == kSystemListener) {
      svc.set_cpu_count(6);
      svc.set_last_process_identities({json{{"pid", 1}, {"name", "launchd"}}});
    }
    (void)s;
    return core::ok();
  });
  auto start = m->StartListeners({"system", "gpu"}, {-1});
  ASSERT_EQ(start.Status, 0);
  wait_idle(*m);
  std::string dir = start.Data;
  auto close = m->CloseListeners({"system", "gpu"}, dir, {"cpu", "fps"});
  ASSERT_EQ(close.Status, 0) << close.Error;
  fs::path record = close.Data.get<std::string>();
  EXPECT_EQ(record.parent_path(), fs::path(dir));
  EXPECT_TRUE(record.filename().string().starts_with(kRecordFilePrefix));
  json doc = json::parse(core::testing::slurp(record));
  EXPECT_EQ(doc["charts"], json::array({"cpu", "fps"}));
  EXPECT_EQ(doc["cpuCount"], 6);
  EXPECT_EQ(doc["processList"], json::array({{{"pid", 1}, {"name", "launchd"}}})) << "no device: the last rows";
  EXPECT_EQ(doc["system"], json::array({{{"kind", 0}, {"nan", nullptr}}}));
  EXPECT_EQ(doc["gpu"], json::array({{{"kind", 1}, {"nan", nullptr}}}));
  EXPECT_EQ(m->listener_generation(kScreenshotListener), 1u) << "the screenshot loop is always closed";
  EXPECT_FALSE(fs::exists(data() / kPartsRoot)) << "the writer's folder went with it";

  // Nothing named, no folder, no charts: a fresh folder and a bare record.
  auto bare = m->CloseListeners({}, "", {});
  ASSERT_EQ(bare.Status, 0) << bare.Error;
  fs::path bare_record = bare.Data.get<std::string>();
  EXPECT_NE(bare_record.parent_path(), fs::path(dir));
  EXPECT_EQ(core::testing::slurp(bare_record), "{}");
  EXPECT_EQ(m->listener_generation(kScreenshotListener), 2u);
}

TEST_F(MonitorServiceTest, ListenersThatDoNotStopRefuseTheNextStart) {
  std::atomic<bool> release{false};
  auto m = service([&](MonitorService& svc, int, const ListenerStart& s) -> std::optional<ApiResult> {
    json sample = {{"x", 1}};
    svc.append_record_sample("system", sample);
    if (s.running) s.running();  // loops in its own call
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // ignores every close
    return core::ok();
  });
  MonitorLimits limits;
  limits.listener_wait = std::chrono::milliseconds(300);
  limits.process_table_outer = std::chrono::milliseconds(300);
  m->set_limits_ForTesting(limits);
  auto first = m->StartListeners({"system"}, {});
  ASSERT_EQ(first.Status, 0);
  auto count_record_dirs = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(data())) n += is_record_dir_name(e.path().filename().string()) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count_record_dirs(), 1);
  auto second = m->StartListeners({"system"}, {});
  EXPECT_EQ(second.Status, 1);
  EXPECT_EQ(second.Data, i18n::localize("monitor_listeners_not_stopped"));
  EXPECT_NE(second.Error.find("still running"), std::string::npos) << second.Error;
  EXPECT_EQ(count_record_dirs(), 1) << "the refused start removed its new folder";
  // The close gives up waiting too, and writes what was recorded.
  ASSERT_TRUE(core::testing::eventually([&] { return m->listener_tasks().count() == 1; }));
  auto close = m->CloseListeners({"system"}, first.Data, {});
  ASSERT_EQ(close.Status, 0) << close.Error;
  EXPECT_EQ(json::parse(core::testing::slurp(close.Data.get<std::string>()))["system"], json::array({{{"x", 1}}}));
  release = true;
  wait_idle(*m);
}

TEST_F(MonitorServiceTest, RestartsUnderConcurrentAppendsLeaveNoFolderBehind) {
  auto m = recording_service();
  std::atomic<bool> stop{false};
  std::vector<std::jthread> appenders;
  for (int t = 0; t < 3; ++t) {
    appenders.emplace_back([&, t] {
      while (!stop) {
        json sample = {{"t", t}};
        m->append_record_sample(kRecordStreams[static_cast<std::size_t>(t)], sample);
      }
    });
  }
  for (int i = 0; i < 20; ++i) ASSERT_EQ(m->StartListeners({}, {}).Status, 0);
  stop = true;
  appenders.clear();
  int folders = 0;
  for (const auto& e : fs::directory_iterator(data() / kPartsRoot)) folders += e.is_directory() ? 1 : 0;
  EXPECT_EQ(folders, 1) << "only the current writer's folder";
  ASSERT_EQ(m->CloseListeners({}, "", {}).Status, 0);
  EXPECT_FALSE(fs::exists(data() / kPartsRoot));
}

TEST_F(MonitorServiceTest, TheSizeLimitStopsOnceAndKeepsTheRecord) {
  auto m = recording_service();
  MonitorLimits limits;
  limits.record_size_limit = 100;
  limits.process_table_outer = std::chrono::milliseconds(300);
  m->set_limits_ForTesting(limits);
  auto start = m->StartListeners({"system"}, {});
  ASSERT_EQ(start.Status, 0);
  wait_idle(*m);
  for (int i = 0; i < 20; ++i) {
    json sample = {{"i", i}, {"pad", "0123456789"}};
    m->append_record_sample("system", sample);
  }
  auto limit_events = ui_->named(core::events::kMonitorSizeLimit);
  ASSERT_EQ(limit_events.size(), 1u);
  EXPECT_TRUE(limit_events[0].second.is_null());
  for (int k = 0; k < kListenerKindCount; ++k) EXPECT_EQ(m->listener_generation(k), 1u) << "every kind closed: " << k;
  auto close = m->CloseListeners({"system"}, start.Data, {});
  ASSERT_EQ(close.Status, 0);
  EXPECT_EQ(json::parse(core::testing::slurp(close.Data.get<std::string>()))["system"].size(), 20u)
      << "samples on their way are still written";
  fs::path kept = start.Data.get<std::string>();
  EXPECT_TRUE(read_record_dir_marker(kept)->keep_until_exported);
  // The next start keeps it (and so does every sweep), though it is ours.
  ASSERT_EQ(m->StartListeners({}, {}).Status, 0);
  m->wait_for_background_ForTesting();
  startup_monitor_cleanup();
  EXPECT_TRUE(fs::exists(kept));
  sweep_stale_monitor_dirs();
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(MonitorServiceTest, ExportingAKeptRecordReleasesIt) {
  auto m = recording_service();
  MonitorLimits limits;
  limits.record_size_limit = 10;
  limits.process_table_outer = std::chrono::milliseconds(300);
  m->set_limits_ForTesting(limits);
  auto start = m->StartListeners({}, {});
  json sample = {{"a", "long enough"}};
  m->append_record_sample("gpu", sample);
  ASSERT_EQ(m->CloseListeners({}, start.Data, {}).Status, 0);
  fs::path dir = start.Data.get<std::string>();
  ASSERT_TRUE(read_record_dir_marker(dir)->keep_until_exported);
  fs::path dest = dir_.path() / "saved";
  fs::create_directories(dest);
  auto exported = m->ExportMonitorFile(dest.string());
  ASSERT_EQ(exported.Status, 0) << exported.Error;
  EXPECT_FALSE(read_record_dir_marker(dir)->keep_until_exported);
  ASSERT_EQ(m->StartListeners({}, {}).Status, 0);
  EXPECT_FALSE(fs::exists(dir)) << "saved once, it is working data again";
}

TEST_F(MonitorServiceTest, NothingIsRecordedAfterShutdown) {
  auto m = recording_service();
  m->shutdown_monitor();
  for (int k = 0; k < kListenerKindCount; ++k) EXPECT_EQ(m->listener_generation(k), 1u);
  json sample = {{"late", true}};
  m->append_record_sample("system", sample);
  EXPECT_FALSE(fs::exists(data() / kPartsRoot)) << "no writer is opened for it";
}

TEST(ConsoleBatch, OneLineIsAListToo) {
  core::reset_ui_context_ForTesting();
  auto ui = std::make_shared<RecordingUi>();
  core::set_ui_context(ui);
  emit_console_batch({"only line"});
  emit_console_batch({"a", "b <&>"});
  auto events = ui->named(core::events::kMessage);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second, json::array({"only line"}));
  EXPECT_EQ(events[1].second, json::array({"a", "b <&>"}));
  core::reset_ui_context_ForTesting();
}

TEST(ListenerGuard, AThrowIsOneErrorRecordAndCleanUpsRun) {
  LogCapture logs;
  bool cleaned = false;
  struct CleanUp {
    bool& flag;
    ~CleanUp() { flag = true; }
  };
  auto r = guard_listener("gpu listener", [&]() -> int {
    CleanUp c{cleaned};
    throw std::runtime_error("bad sample");
  });
  EXPECT_FALSE(r);
  EXPECT_TRUE(cleaned);
  auto errors = logs.records(log::Level::kError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(LogCapture::attr(errors[0], "error"), "bad sample");
  EXPECT_NE(errors[0].message.find("gpu listener"), std::string::npos);
  EXPECT_TRUE(guard_listener("fine", [] {}));
  EXPECT_EQ(guard_listener("value", [] { return 5; }), 5);
  EXPECT_EQ(logs.records(log::Level::kError).size(), 1u);
}

}  // namespace
}  // namespace tobrin::services::monitor
