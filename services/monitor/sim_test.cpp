// MonitorService against the device simulator: the device session, the
// installation proxy and the selection are the simulator's; the screenshot
// and attribute calls answer through doubles that script slow, hanging and
// failing devices (listener_sim_test.cpp drives the simulated instruments
// service itself).
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "i18n/catalogue.h"
#include "core/events.h"
#include "core/ui_context.h"
#include "device/instruments/connection.h"
#include "services/devices/device_service.h"
#include "core/testing/recording_ui.h"
#include "services/devices/session.h"
#include "services/devices/testing/instruments_double.h"
#include "services/monitor/monitor_service.h"
#include "services/monitor/record_dirs.h"
#include "services/monitor/screenshots.h"
#include "services/monitor/testing/sim_support.h"
#include "services/monitor/testing/test_support.h"
#include "testing/devsim/simulator.h"

namespace tobrin::services::monitor {
namespace {

namespace fs = std::filesystem;

// What the device layer answers for a device that offers no instruments service.
const std::string kNoInstruments = std::string(device::instruments::kErrInstrumentsUnavailable.name) + " on device 1";
using core::testing::RecordingUi;
using nlohmann::json;
using testing::LogCapture;
const std::string kUdid = devsim::default_scenario().devices.front().udid;

class MonitorSim : public testing::SimSessionTest {
 protected:
  void SetUp() override {
    SimSessionTest::SetUp();
    m_ = MonitorService::create(ins_.access());
    MonitorLimits limits;
    limits.listener_wait = std::chrono::milliseconds(5000);
    m_->set_limits_ForTesting(limits);
  }
  void TearDown() override {
    m_->shutdown_monitor();
    EXPECT_TRUE(m_->listener_tasks().wait_for(std::chrono::seconds(10)));
    m_->wait_for_background_ForTesting();
    SimSessionTest::TearDown();
  }
  std::string start() {
    auto r = m_->StartListeners({}, {-1});  // no listener: the screenshot calls alone
    EXPECT_EQ(r.Status, 0) << r.Error;
    return r.Data.get<std::string>();
  }

  std::shared_ptr<MonitorService> m_;
  devices::testing::InstrumentsDoubleAccess ins_{{}, access_->stores()};
};

TEST_F(MonitorSim, NoDeviceGivesTheSelectionMessage) {
  auto shot = m_->TaskScreenshot(start());
  EXPECT_EQ(shot.Status, 1);
  EXPECT_EQ(shot.Data, i18n::localize("not_select_device"));
  EXPECT_EQ(m_->GetSysmonProcessAttributes().Data, i18n::localize("not_select_device"));
  EXPECT_EQ(m_->ScreenshotListener(start(), 200).Data, i18n::localize("not_select_device"));
  EXPECT_FALSE(m_->refresh_process_table()) << "no device: no table, at once";
  auto empty = m_->TaskScreenshot("");
  EXPECT_EQ(empty.Status, 1);
  EXPECT_NE(empty.Error.find("the record folder is empty"), std::string::npos) << empty.Error;
  EXPECT_EQ(ins_->opened, 0);
}

TEST_F(MonitorSim, ScreenshotsSizeAndExport) {
  select();
  std::string dir = start();
  auto shot = m_->TaskScreenshot(dir);
  ASSERT_EQ(shot.Status, 0) << shot.Error;
  fs::path image = shot.Data["ImagePath"].get<std::string>();
  EXPECT_EQ(image.parent_path(), fs::path(dir));
  EXPECT_EQ(core::testing::slurp(image), devices::testing::tiny_png());
  auto ms = std::stoll(image.stem().string());
  EXPECT_EQ(shot.Data["TimeStamp"], ms / 1000) << "seconds of the same instant";
  EXPECT_EQ(ins_->closed, ins_->opened) << "the connection is closed after the call";
  auto second = m_->TaskScreenshot(dir);
  ASSERT_EQ(second.Status, 0);
  fs::remove(second.Data["ImagePath"].get<std::string>());  // the user deleted it

  EXPECT_EQ(m_->MonitorRecordSize().Data, (json{{"Bytes", 0}, {"Screenshots", 0}})) << "nothing recorded yet";
  auto export_early = m_->ExportMonitorFile((dir_.path() / "out").string());
  EXPECT_EQ(export_early.Data, i18n::localize("export_no_data"));

  auto close = m_->CloseListeners({"system"}, dir, {"cpu"});
  ASSERT_EQ(close.Status, 0) << close.Error;
  fs::path record = close.Data.get<std::string>();
  json index = json::parse(core::testing::slurp(fs::path(dir) / kScreenshotIndexName));
  EXPECT_EQ(index, json::array({{{"ImagePath", image.filename().string()}, {"TimeStamp", ms / 1000}}}))
      << "relative names, the deleted image left out";
  auto size = m_->MonitorRecordSize();
  std::int64_t want = static_cast<std::int64_t>(fs::file_size(record) + fs::file_size(image) +
                                                fs::file_size(fs::path(dir) / kScreenshotIndexName));
  EXPECT_EQ(size.Data, (json{{"Bytes", want}, {"Screenshots", 1}})) << "the marker is not counted";

  fs::path dest = dir_.path() / "exports";
  fs::create_directories(dest);
  for (int twice = 0; twice < 2; ++twice) {
    auto r = m_->ExportMonitorFile(dest.string());
    ASSERT_EQ(r.Status, 0) << r.Error;
  }
  fs::path copy = dest / fs::path(dir).filename();
  EXPECT_EQ(core::testing::slurp(copy / record.filename()), core::testing::slurp(record));
  EXPECT_EQ(core::testing::slurp(copy / image.filename()), devices::testing::tiny_png());
  EXPECT_TRUE(fs::exists(copy / kScreenshotIndexName));
  EXPECT_FALSE(fs::exists(copy / kMarkerFileName)) << "the ownership note stays behind";
  auto into_itself = m_->ExportMonitorFile(dir);
  EXPECT_EQ(into_itself.Status, 1);
  EXPECT_EQ(into_itself.Data, i18n::localize("operation_fail"));
  EXPECT_EQ(core::testing::slurp(record), core::testing::slurp(copy / record.filename())) << "the record is intact";
  auto no_folder = m_->ExportMonitorFile("");
  EXPECT_EQ(no_folder.Status, 1);
  EXPECT_EQ(no_folder.Data, i18n::localize("pc_folder_required"));
  EXPECT_FALSE(fs::exists(fs::current_path() / record.filename())) << "nothing lands in the working folder";
}

TEST_F(MonitorSim, ARecordWithoutScreenshotsExportsAsOneFile) {
  select();
  std::string dir = start();
  auto close = m_->CloseListeners({"system"}, dir, {});
  ASSERT_EQ(close.Status, 0);
  fs::path record = close.Data.get<std::string>();
  EXPECT_EQ(m_->MonitorRecordSize().Data, (json{{"Bytes", fs::file_size(record)}, {"Screenshots", 0}}));
  fs::path dest = dir_.path() / "exports";
  fs::create_directories(dest);
  ASSERT_EQ(m_->ExportMonitorFile(dest.string()).Status, 0);
  EXPECT_EQ(core::testing::slurp(dest / record.filename()), core::testing::slurp(record));
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
  // Into the record's own folder the file would overwrite itself.
  EXPECT_EQ(m_->ExportMonitorFile(dir).Status, 1);
  EXPECT_EQ(core::testing::slurp(dest / record.filename()), core::testing::slurp(record));
}

TEST_F(MonitorSim, ScreenshotFailuresLeaveNoFileAndNoEntry) {
  select();
  std::string dir = start();
  ins_->screenshot_error = "instruments: screenshot refused: service connection dropped";
  auto r = m_->TaskScreenshot(dir);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, i18n::localize("ideviceService_fail"));
  ins_->screenshot_error.reset();
  ins_->open_error = kNoInstruments;
  EXPECT_EQ(m_->TaskScreenshot(dir).Data, i18n::localize("dev_service_fail"));
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".png") << e.path();
  auto same = std::chrono::system_clock::now();
  auto a = save_screenshot_file(dir, same, "one");
  auto b = save_screenshot_file(dir, same, "two");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(fs::path(*b).stem().string(), fs::path(*a).stem().string() + "-1") << "the second name form";
  EXPECT_EQ(core::testing::slurp(fs::path(dir) / *b), "two");
}

TEST_F(MonitorSim, TheScreenshotLoopKeepsItsPeriodAndStops) {
  select();
  std::string dir = start();
  auto r = m_->ScreenshotListener(dir, 40);
  ASSERT_EQ(r.Status, 0) << r.Error;
  ASSERT_TRUE(core::testing::eventually([&] { return ui_->named(core::events::kScreenshotMessage).size() >= 3; }));
  EXPECT_EQ(m_->ListenerFlagClose(kScreenshotListener).Status, 0);
  ASSERT_TRUE(m_->listener_tasks().wait_for(std::chrono::seconds(5)));
  auto events = ui_->named(core::events::kScreenshotMessage);
  for (const auto& [name, e] : events) {
    fs::path p = e["ImagePath"].get<std::string>();
    EXPECT_EQ(p.parent_path(), fs::path(dir));
    EXPECT_TRUE(fs::exists(p));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ui_->named(core::events::kScreenshotMessage).size(), events.size()) << "nothing after the close";
  EXPECT_EQ(ins_->closed, ins_->opened);
  auto close = m_->CloseListeners({"system"}, dir, {});
  ASSERT_EQ(close.Status, 0);
  EXPECT_EQ(json::parse(core::testing::slurp(fs::path(dir) / kScreenshotIndexName)).size(), events.size());
}

TEST_F(MonitorSim, ADeviceSlowerThanThePeriodIsAskedAgainAtOnce) {
  select();
  std::string dir = start();
  ins_->screenshot_delay = std::chrono::milliseconds(30);
  ASSERT_EQ(m_->ScreenshotListener(dir, 1).Status, 0);
  ASSERT_TRUE(core::testing::eventually([&] { return ui_->named(core::events::kScreenshotMessage).size() >= 4; }));
  // A second loop replaces the first: its stop signal is closed.
  ASSERT_EQ(m_->ScreenshotListener(dir, 1).Status, 0);
  ASSERT_TRUE(core::testing::eventually([&] { return m_->listener_tasks().count() == 1; })) << "the first loop ended";
  m_->ListenerFlagClose(kScreenshotListener);
  ASSERT_TRUE(m_->listener_tasks().wait_for(std::chrono::seconds(5)));
}

// A device that never answers: closing wakes the blocked request, the
// session closes normally after the device went away, and a new one starts.
TEST_F(MonitorSim, AClosedOrDetachedDeviceEndsTheLoop) {
  select();
  std::string dir = start();
  ins_->hang = true;
  ASSERT_EQ(m_->ScreenshotListener(dir, 200).Status, 0);
  ASSERT_TRUE(core::testing::eventually([&] {
    std::lock_guard lock(ins_->mu);
    return ins_->waiting == 1;
  }));
  ASSERT_TRUE(sim_->detach(kUdid));
  auto t0 = std::chrono::steady_clock::now();
  auto close = m_->CloseListeners({"system"}, dir, {});
  ASSERT_EQ(close.Status, 0) << close.Error;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(ins_->woken, 1);
  EXPECT_EQ(m_->listener_tasks().count(), 0);
  auto next = m_->StartListeners({}, {-1});  // no listener: the screenshot calls alone
  EXPECT_EQ(next.Status, 0) << next.Error;
  ins_->hang = false;
  EXPECT_EQ(m_->TaskScreenshot(next.Data).Data, i18n::localize("device_select_fail")) << "the device is gone";
}

TEST_F(MonitorSim, SysmonAttributes) {
  select();
  auto r = m_->GetSysmonProcessAttributes();
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data, (json{{"processAttributes", json::array({"pid", "name", "cpuUsage"})},
                          {"systemAttributes", json::array({"vmFreeCount", "physMemSize"})}}));
  ins_->attributes_error = "instruments: sysmonProcessAttributes: operation failed";
  EXPECT_EQ(m_->GetSysmonProcessAttributes().Data, i18n::localize("operation_fail"));
  ins_->open_error = kNoInstruments;
  EXPECT_EQ(m_->GetSysmonProcessAttributes().Data, i18n::localize("dev_service_fail"));
  EXPECT_EQ(ins_->closed, ins_->opened);
}

TEST_F(MonitorSim, TheProcessTableOfTheRecord) {
  select();
  {
    std::lock_guard lock(ins_->mu);
    ins_->processes = {
        {true, "NotesPlus", 101, "/private/var/containers/Bundle/Application/NotesPlus.app/NotesPlus", {}},
        {false, "launchd", 1, "/sbin/launchd", {}},
    };
  }
  auto table = m_->refresh_process_table();
  ASSERT_TRUE(table);
  ASSERT_EQ(table->size(), 2u);
  EXPECT_EQ((*table)[0], (json{{"pid", 101}, {"name", "NotesPlus"}, {"CFBundleIdentifier", "com.example.notes"},
                               {"CFBundleDisplayName", "Notes Plus"}}));
  EXPECT_EQ((*table)[1], (json{{"pid", 1}, {"name", "launchd"}, {"CFBundleIdentifier", ""}, {"CFBundleDisplayName", ""}}))
      << "no app: empty app texts";
  std::string dir = start();
  m_->set_last_process_identities({json{{"pid", 9}}});
  auto close = m_->CloseListeners({"system"}, dir, {});
  EXPECT_EQ(json::parse(core::testing::slurp(close.Data.get<std::string>()))["processList"], json(*table));

  // A device that takes too long: the close gives up and uses the last rows.
  LogCapture logs;
  MonitorLimits limits;
  limits.process_table_outer = std::chrono::milliseconds(200);
  m_->set_limits_ForTesting(limits);
  {
    std::lock_guard lock(ins_->mu);
    ins_->process_list_delay = std::chrono::milliseconds(1500);
  }
  dir = start();
  m_->set_last_process_identities({json{{"pid", 9}, {"name", "late"}}});
  auto t0 = std::chrono::steady_clock::now();
  close = m_->CloseListeners({"system"}, dir, {});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400));
  EXPECT_EQ(json::parse(core::testing::slurp(close.Data.get<std::string>()))["processList"],
            json::array({{{"pid", 9}, {"name", "late"}}}));
  auto warns = logs.records(log::Level::kWarn);
  auto timeout = std::find_if(warns.begin(), warns.end(), [](const auto& r) { return !LogCapture::attr(r, "timeout").empty(); });
  ASSERT_NE(timeout, warns.end());
  EXPECT_EQ(LogCapture::attr(*timeout, "timeout"), "3s");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the late answer lands and is dropped
}

}  // namespace
}  // namespace tobrin::services::monitor
