// ConsoleLogService against the device simulator's system log relay: the
// page's events, the log file (read back beside Python's reading of the
// scenario's records), live filters, stopping, replacing, unplugging,
// exporting, and the log scan.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/process.h"
#include "i18n/catalogue.h"
#include "core/events.h"
#include "services/devices/device_access.h"
#include "services/console/console_log.h"
#include "services/monitor/record_dirs.h"
#include "services/monitor/record_words.h"
#include "services/monitor/testing/sim_support.h"
#include "testing/devsim/apps/app_services.h"
#include "testing/devsim/instruments/instruments_sim.h"

namespace tobrin::services::console {
namespace {

// The console works on the monitor's data-folder rules and test helpers.
using namespace monitor;

namespace fs = std::filesystem;
using nlohmann::json;

class ConsoleSim : public testing::SimSessionTest {
 protected:
  void SetUp() override {
    SimSessionTest::SetUp();
    use_access(access_);
  }
  void use_access(devices::DeviceAccessPtr access) {
    c_ = ConsoleLogService::create(std::move(access));
    c_->set_batch_interval_ForTesting(std::chrono::milliseconds(20));
  }
  void TearDown() override {
    c_->LogListenerClose();
    EXPECT_TRUE(c_->wait_for_consoles_ForTesting(std::chrono::seconds(10)));
    SimSessionTest::TearDown();
  }
  devsim::apps::SyslogSim& relay() { return sim_->device(udid())->extension<devsim::apps::AppServicesSim>().syslog; }
  void set_records(const std::vector<std::string>& records, bool hold_open = true, int interval_ms = 0) {
    auto& s = relay();
    std::lock_guard lock(s.mu);
    s.chunks.clear();
    for (const auto& r : records) {
      Bytes b(r.begin(), r.end());
      b.push_back(0);
      s.chunks.push_back(std::move(b));
    }
    s.hold_open = hold_open;
    s.interval_ms = interval_ms;
  }
  int served() {
    auto& s = relay();
    std::lock_guard lock(s.mu);
    return s.served;
  }
  // Every line of every event_Message so far, in order.
  std::string shown() {
    std::string out;
    for (const auto& [n, p] : ui_->named(core::events::kMessage)) {
      for (const auto& l : p) out += l.get<std::string>();
    }
    return out;
  }
  bool wait(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::shared_ptr<ConsoleLogService> c_;
};

TEST_F(ConsoleSim, NoDeviceChangesNothing) {
  auto r = c_->StartConsoleListener("", "12", "kw", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, 1);
  EXPECT_EQ(r->Data, i18n::localize("not_select_device"));
  EXPECT_TRUE(c_->passes_console_filter("no filter was set\n"));
  auto e = c_->ExportLog((dir_.path() / "x.log").string());
  EXPECT_EQ(e.Status, 1);
  EXPECT_NE(e.Error.find(kErrNoConsoleLog), std::string::npos);
  EXPECT_EQ(c_->LogListenerClose().Status, 0) << "closing without a console is fine";
}

TEST_F(ConsoleSim, StreamsFilteredFirstLinesIntoFileAndPage) {
  set_records({"Dec 31 10:00:00 iPhone SpringBoard[58] <Notice>: first\nsecond line of the record",
               "Dec 31 10:00:01 iPhone kernel[0] <Notice>: other process",
               "Dec 31 10:00:01 iPhone SpringBoard[581] <Notice>: another pid",
               "Dec 31 10:00:02 iPhone SpringBoard[58] <Error>: third\r\n"});
  fs::path wire = dir_.path() / "relay.bin";
  {
    auto& s = relay();
    std::lock_guard lock(s.mu);
    std::string bytes;
    for (const auto& c : s.chunks) bytes.append(c.begin(), c.end());
    core::testing::spit(wire, bytes);
  }
  const std::string want = testing::run_python("console_lines.py", {wire.string(), "58", ""});
  ASSERT_FALSE(want.empty());
  select();
  auto r = c_->StartConsoleListener("", "58", "", true);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Status, 0) << r->Error;
  EXPECT_TRUE(r->Data.is_null());
  ASSERT_TRUE(wait([&] { return shown() == want; })) << shown() << "\nwant:\n" << want;
  fs::path file = c_->log_path_ForTesting();
  EXPECT_EQ(file.parent_path(), data());
  EXPECT_EQ(pid_from_dir_name(file.filename().string()), current_process_id());
  EXPECT_EQ(core::testing::slurp(file), shown());
  for (const auto& [n, p] : ui_->named(core::events::kMessage)) EXPECT_TRUE(p.is_array());

  EXPECT_EQ(c_->LogListenerClose().Status, 0);
  ASSERT_TRUE(c_->wait_for_consoles_ForTesting(std::chrono::seconds(10)));
  EXPECT_TRUE(ui_->named(core::events::kError).empty()) << "a stop is no failure";
  fs::path out = dir_.path() / "saved" / "idevice-1.log";
  fs::create_directories(out.parent_path());
  auto e = c_->ExportLog(out.string());
  ASSERT_EQ(e.Status, 0) << e.Error;
  EXPECT_EQ(core::testing::slurp(out), core::testing::slurp(file));
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file left beside the copy";
}

TEST_F(ConsoleSim, AFilterChangeAppliesToTheNextLine) {
  std::vector<std::string> records;
  for (int i = 0; i < 40; ++i) records.push_back("app[7] <Notice>: line " + std::to_string(i) + (i % 2 ? " odd" : " even"));
  set_records(records, true, 15);
  select();
  auto r = c_->StartConsoleListener("", "", "even", true);
  ASSERT_EQ(r->Status, 0) << r->Error;
  ASSERT_TRUE(wait([&] { return shown().find("line 4 even") != std::string::npos; })) << shown();
  c_->ChangeKeyOrPid("odd", "7");
  ASSERT_TRUE(wait([&] { return served() == 1; }));
  ASSERT_TRUE(wait([&] { return shown().find("line 39 odd") != std::string::npos; })) << shown();
  std::string s = shown();
  auto first_odd = s.find(" odd\n");
  ASSERT_NE(first_odd, std::string::npos);
  EXPECT_EQ(s.find(" even\n", first_odd), std::string::npos) << "after the change only odd lines: " << s;
  EXPECT_NE(s.find("line 0 even"), std::string::npos) << "what was shown stays";
  EXPECT_EQ(core::testing::slurp(c_->log_path_ForTesting()), s);
}

TEST_F(ConsoleSim, UnpluggingTellsThePageAndKeepsTheFile) {
  set_records({"a[1]: before the unplug", "a[1]: the last line"}, false);
  select();
  ASSERT_EQ(c_->StartConsoleListener("", "", "", true)->Status, 0);
  auto err = ui_->wait_for(core::events::kError);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, i18n::localize("console_log_disconnected"));
  EXPECT_EQ(shown(), "a[1]: before the unplug\na[1]: the last line\n") << "lines batched before the end go first";
  EXPECT_EQ(core::testing::slurp(c_->log_path_ForTesting()), shown());
}

TEST_F(ConsoleSim, ASecondStartEndsTheFirstSilentlyAndDeletesItsFile) {
  set_records({"x[2]: one"});
  select();
  ASSERT_EQ(c_->StartConsoleListener("", "", "", true)->Status, 0);
  fs::path first = c_->log_path_ForTesting();
  ASSERT_TRUE(wait([&] { return !shown().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a new name: another millisecond
  ASSERT_EQ(c_->StartConsoleListener("", "", "", true)->Status, 0);
  fs::path second = c_->log_path_ForTesting();
  EXPECT_NE(first, second);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  ASSERT_TRUE(wait([&] { return core::testing::slurp(second) == "x[2]: one\n"; }));
  EXPECT_TRUE(ui_->named(core::events::kError).empty());
}

TEST_F(ConsoleSim, AppOutputGoesUnfilteredIntoTheFileAndThePage) {
  select();
  auto r = c_->StartConsoleListener("com.example.notes", "", "no such keyword", false);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Status, 0) << r->Error;
  EXPECT_EQ(r->Data["Name"], "notes");
  EXPECT_EQ(r->Data["IsApplication"], false);
  const std::uint64_t pid = r->Data["Pid"].get<std::uint64_t>();
  EXPECT_GE(pid, 2000u) << "a fresh launch";
  // The simulated process sends "started\n" archived and "ready\n" as text.
  ASSERT_TRUE(wait([&] { return ui_->named(core::events::kMessage).size() >= 2; }));
  auto batches = ui_->named(core::events::kMessage);
  EXPECT_EQ(batches[0].second, json::array({"started\n"})) << "each output text its own one-element list";
  EXPECT_EQ(batches[1].second, json::array({"ready\n"}));
  c_->LogListenerClose();
  ASSERT_TRUE(c_->wait_for_consoles_ForTesting(std::chrono::seconds(10)));
  EXPECT_EQ(core::testing::slurp(c_->log_path_ForTesting()), "started\nready\n");
  EXPECT_TRUE(ui_->named(core::events::kError).empty()) << "a stopped console says nothing";
  EXPECT_TRUE(c_->passes_console_filter("x[" + std::to_string(pid) + "] no such keyword"))
      << "the process filter is the launched app's";
}

TEST_F(ConsoleSim, AnAppThatCannotLaunchLeavesNoFile) {
  select();
  {
    auto& ins = sim_->device(udid())->extension<devsim::instruments::InstrumentsSim>();
    std::lock_guard lock(ins.mu);
    ins.launch_reply = device::dtx::Dynamic();  // the device answers the launch with nothing
  }
  auto r = c_->StartConsoleListener("com.example.notes", "", "", false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, 1);
  EXPECT_TRUE(c_->log_path_ForTesting().empty());
  ASSERT_TRUE(c_->wait_for_consoles_ForTesting(std::chrono::seconds(10)));
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(data())) {
    if (e.path().filename().string().starts_with(std::string(kConsoleLogPrefix))) left.push_back(e.path());
  }
  EXPECT_TRUE(left.empty()) << "the failed start's file is deleted";
}

// A relay that serves its records, tells the test it has, and then waits
// until it is closed.
class HeldRelay final : public devices::SyslogRelayReader {
 public:
  explicit HeldRelay(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  void close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  Result<std::string> next() override {
    std::unique_lock lock(mu_);
    if (at_ < lines_.size()) return lines_[at_++];
    drained_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return closed_; });
    return fail("syslog relay closed", ErrorKind::kIo);
  }
  void wait_drained() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return drained_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::size_t at_ = 0;
  bool drained_ = false;
  bool closed_ = false;
};

class ConsoleScanSim : public ConsoleSim {
 protected:
  // A console whose every relay serves `lines`; the last one opened is
  // relays_.back(). Called before the test's first console call.
  void relay_lines(std::vector<std::string> lines) {
    devices::DeviceOpeners n;
    n.syslog_relay = [this, lines](const Context&, device::Device&) -> Result<std::unique_ptr<devices::SyslogRelayReader>> {
      auto r = std::make_shared<HeldRelay>(lines);
      {
        std::lock_guard lock(relays_mu_);
        relays_.push_back(r);
      }
      struct Handle final : devices::SyslogRelayReader {
        std::shared_ptr<HeldRelay> r;
        void close() override { r->close(); }
        Result<std::string> next() override { return r->next(); }
      };
      auto h = std::make_unique<Handle>();
      h->r = r;
      return std::unique_ptr<devices::SyslogRelayReader>(std::move(h));
    };
    use_access(std::make_shared<const devices::DeviceAccess>(devices::AccessConfig{}, std::move(n), access_->stores()));
  }
  std::shared_ptr<HeldRelay> relay_at(std::size_t i) {
    for (int k = 0; k < 500; ++k) {
      {
        std::lock_guard lock(relays_mu_);
        if (relays_.size() > i) return relays_[i];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }
  std::mutex relays_mu_;
  std::vector<std::shared_ptr<HeldRelay>> relays_;
};

TEST_F(ConsoleScanSim, CloseReturnsThePairsFoundInOrderWithDuplicates) {
  relay_lines({"a pid: 901 ppid: 812", "b pid: 0 ppid: 812", "c nothing", "d pid: 901 ppid: 812\nmore",
               "e pid: 902 ppid: 0", "f pid: 903 ppid: 1"});
  select();
  std::optional<core::ApiResult> result;
  std::thread scan([&] { result = c_->GetMiniProgramId(600); });
  auto relay = relay_at(0);
  ASSERT_TRUE(relay);
  relay->wait_drained();
  EXPECT_EQ(c_->MiniProgramIdListenerClose().Status, 0);
  scan.join();
  ASSERT_TRUE(result);
  ASSERT_EQ(result->Status, 0) << result->Error;
  EXPECT_EQ(json(result->Data), json::array({{{"pid", "901"}, {"ppid", "812"}},
                                             {{"pid", "901"}, {"ppid", "812"}},
                                             {{"pid", "903"}, {"ppid", "1"}}}));
  EXPECT_EQ(c_->MiniProgramIdListenerClose().Status, 0) << "nothing running: nothing happens";
}

TEST_F(ConsoleScanSim, ANewScanEndsTheFirstWithItsPartialList) {
  relay_lines({"pid: 5 ppid: 4"});
  select();
  std::optional<core::ApiResult> first, second;
  std::thread a([&] { first = c_->GetMiniProgramId(600); });
  ASSERT_TRUE(relay_at(0));
  relay_at(0)->wait_drained();
  std::thread b([&] { second = c_->GetMiniProgramId(600); });
  a.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Status, 0);
  EXPECT_EQ(json(first->Data), json::array({{{"pid", "5"}, {"ppid", "4"}}}));
  ASSERT_TRUE(relay_at(1));
  relay_at(1)->wait_drained();
  c_->MiniProgramIdListenerClose();
  b.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Status, 0);
  EXPECT_EQ(json(second->Data).size(), 1u);
}

TEST_F(ConsoleScanSim, ATimeOfZeroEndsAtOnce) {
  relay_lines({});
  select();
  auto r = c_->GetMiniProgramId(0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, 0) << r->Error;
  EXPECT_EQ(json(r->Data), json::array());
}

TEST_F(ConsoleSim, ScanFailsWhenTheLogEndsWhileWanted) {
  set_records({"pid: 5 ppid: 4"}, false);
  select();
  auto r = c_->GetMiniProgramId(600);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, 1) << "an unplugged device is a failure, not a partial list";
}

}  // namespace
}  // namespace tobrin::services::console
