// The device service against the simulator: list, select, the sheet, the
// attach/detach listener, a stalled device, and the driver check without a
// daemon. The simulator runs in-process on a temporary socket; the process
// environment points the device layer at it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/call_scope.h"
#include "i18n/catalogue.h"
#include "core/testing/recording_ui.h"
#include "core/ui_context.h"
#include "device/lockdown_protocol.h"
#include "services/devices/device_service.h"
#include "services/devices/driver_check.h"
#include "services/devices/device_access.h"
#include "services/devices/registry.h"
#include "services/devices/testing/instruments_double.h"
#include "services/devices/testing/sheet_cost.h"
#include "testing/devsim/simulator.h"
#include "testing/test_util/temp_dir.h"

#ifndef TOBRIN_DEVICES_TESTDATA
#error "TOBRIN_DEVICES_TESTDATA must name the scenario folder"
#endif

namespace tobrin::services::devices {
namespace {

using core::testing::RecordingUi;

constexpr const char* kPhone = "00008030-001A2C3E0C41802E";
constexpr const char* kPad = "00008103-000C35E11A08001E";

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

devsim::Scenario two_devices() {
  std::ifstream in(std::string(TOBRIN_DEVICES_TESTDATA) + "/two_devices.yaml");
  std::stringstream ss;
  ss << in.rdbuf();
  return MUST(devsim::parse_scenario(ss.str()));
}

class DevicesSim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    ASSERT_TRUE(i18n::select_language("en-US"));
    sim_ = MUST(devsim::Simulator::start(dir_.file("usbmuxd.sock"), scenario()));
    ::setenv("TOBRIN_USBMUXD_SOCKET", sim_->socket_path().c_str(), 1);
    ::setenv("TOBRIN_PAIR_RECORD_DIR", dir_.file("records").c_str(), 1);
    core::reset_ui_context_ForTesting();
    ui_ = std::make_shared<RecordingUi>();
    core::set_ui_context(ui_);
  }
  void TearDown() override {
    core::reset_ui_context_ForTesting();
    sim_->stop();
  }
  virtual devsim::Scenario scenario() { return two_devices(); }

  nlohmann::json select(DeviceService& s, std::int64_t id) {
    auto r = s.SelectDeviceById(id);
    EXPECT_EQ(r.Status, 0) << r.Error;
    return r.Data;
  }

  test_util::TempDir dir_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::shared_ptr<RecordingUi> ui_;
  DeviceAccessPtr access_ = std::make_shared<const DeviceAccess>();
};

TEST_F(DevicesSim, ListsBothDevicesSortedWithLockdownNames) {
  DeviceService s(access_);
  auto r = s.ListDevices();
  ASSERT_EQ(r.Status, 0) << r.Error;
  const auto& list = r.Data["DeviceList"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["Properties"]["DeviceName"], "Lena's iPhone");  // l < s
  EXPECT_EQ(list[0]["DeviceID"], 7);
  EXPECT_EQ(list[0]["Properties"]["SerialNumber"], kPhone);
  EXPECT_EQ(list[0]["Properties"]["DeviceVersion"], "16.7.8");
  EXPECT_EQ(list[1]["Properties"]["DeviceName"], "Studio iPad");
  EXPECT_EQ(access_->properties().get(kPad)->product_type, "iPad13,16");
}

TEST_F(DevicesSim, IdentifyingValuesNeedASession) {
  auto reg = MUST(access_->registry());
  auto dev = MUST(reg.get_by_id(Context(), 7));
  // Without a session (as the device list reads): the name, not the serial.
  auto raw = MUST(reg.manager().open_tcp(Context(), *dev, device::lockdown::kPort));
  device::LockdownClient plain(device::new_service_conn(std::move(raw)));
  plain.set_deadline(Clock::now() + std::chrono::seconds(5));
  EXPECT_FALSE(plain.get_value("", "SerialNumber"));
  auto all = MUST(plain.get_value("", ""));
  EXPECT_TRUE(all.as<plist::Dictionary>().find("DeviceName") != nullptr);
  EXPECT_TRUE(all.as<plist::Dictionary>().find("InternationalMobileEquipmentIdentity") == nullptr);
  plain.close();
  // With one (as the sheet reads): everything.
  auto session = MUST(reg.open_lockdown(Context(), *dev));
  session->set_deadline(Clock::now() + std::chrono::seconds(5));
  auto serial = MUST(session->get_value("", "SerialNumber"));
  EXPECT_EQ(serial.as<plist::String>().value, "F17ZK2Q1N72J");
  session->close();
}

TEST_F(DevicesSim, SelectionAndItsFailures) {
  DeviceService s(access_);
  EXPECT_EQ(s.DeviceInfo().Status, 1);
  EXPECT_NE(s.DeviceInfo().Error.find("no device selected"), std::string::npos);
  auto entry = select(s, 9);
  EXPECT_EQ(entry["Properties"]["SerialNumber"], kPad);
  auto missing = s.SelectDeviceById(12345);
  EXPECT_EQ(missing.Status, 1);
  EXPECT_EQ(missing.Data, i18n::localize("device_select_fail"));
  EXPECT_EQ(access_->selection().selected_device()->udid, kPad);  // the earlier one stays
}

TEST_F(DevicesSim, SheetOfTheIPhone) {
  DeviceService s(access_);
  select(s, 7);
  testing::SheetCostMeter meter(*sim_);
  auto r = device_info(*access_);
  ASSERT_EQ(r.Status, 0) << r.Error;
  const testing::SheetCost cost = meter.cost();
  // One daemon connection each for the list, lockdown (with the pair record
  // read on it), the diagnostics relay and the file service.
  EXPECT_LE(cost.connections, 4);
  const auto& d = r.Data;
  EXPECT_EQ(d["DeviceName"], "Lena's iPhone");
  EXPECT_EQ(d["Marketing-name"], "iPhone 11");  // from MobileGestalt
  EXPECT_EQ(d["ChipName"], "A13 Bionic");
  EXPECT_EQ(d["RAM"], 4.0);
  EXPECT_EQ(d["Screen"]["size"], 6.1);
  EXPECT_EQ(d["Main-screen-width"], 828);
  EXPECT_EQ(d["DiskUsage"]["TotalDiskCapacity"], 64000000000LL);
  EXPECT_EQ(d["Battery"]["BatteryHealth"], 80);  // 2496 / 3110
  EXPECT_EQ(d["Battery"]["CycleCount"], 517.0);
  EXPECT_EQ(d["Battery"]["AdapterDetailsWatts"], 12.0);
  EXPECT_EQ(d["camera"]["BackCameraModuleSerialNumString"], "DN89235F4KQ1MXR7A");
  EXPECT_EQ(d["DisplayPanelID"], "G9P9242TCY1LQ7R18+A23F45B1C8D2");
  EXPECT_EQ(d["NANDInfo"]["vendor"], "Kioxia");
  EXPECT_EQ(d["NANDInfo"]["marketingName"], "64GB TLC NAND");
  EXPECT_EQ(d["PartNotes"]["battery"]["vendor"], "sunwoda");
  EXPECT_EQ(d["PartNotes"]["display"]["vendor"], "samsung_display");
  EXPECT_EQ(d["PartNotes"]["backCamera"]["vendor"], "lg_innotek");
  EXPECT_EQ(d["PartNotes"]["frontCamera"]["vendor"], "foxconn");
  EXPECT_EQ(d["TotalBytes"], 64000000000ULL);
  EXPECT_EQ(d["TotalSpace"], "64.0GB");
  EXPECT_EQ(d["rsegisterInfo"]["regulatory-model-number"], "A2221");
  EXPECT_EQ(d["rsegisterInfo"]["region-info"], "LL/A");
  EXPECT_EQ(d["RegionInfo"], "LL/A");
  EXPECT_EQ(d["InternationalMobileEquipmentIdentity"], "356789104455219");
  EXPECT_TRUE(d["TunnelServices"].is_null());
  EXPECT_GE(cost.requests, 10);
  // The hardware and network parts, from the device's instruments service.
  auto more = device_info_more(*access_);
  ASSERT_EQ(more.Status, 0) << more.Error;
  EXPECT_EQ(more.Data.dump(),
            R"({"NetworkInformation":{"en0":"Wi-Fi","pdp_ip0":"Cellular","lo0":"Loopback"},)"
            R"("HardwareInformation":{"numberOfPhysicalCpus":6,"numberOfCpus":6,"hwCPUtype":16777228,)"
            R"("hwCPUsubtype":2,"speedOfCpus":0}})");
}

TEST_F(DevicesSim, SheetOfTheIPadWithoutGestalt) {
  DeviceService s(access_);
  select(s, 9);
  auto r = s.DeviceInfo();
  ASSERT_EQ(r.Status, 0) << r.Error;
  const auto& d = r.Data;
  EXPECT_TRUE(d["DiskUsage"].is_null());
  EXPECT_EQ(d["Marketing-name"], "iPad Air (5th generation)");  // from the model table
  EXPECT_EQ(d["Main-screen-width"], 1640);
  EXPECT_EQ(d["Main-screen-height"], 2360);
  EXPECT_EQ(d["RAM"], 8.0);
  EXPECT_EQ(d["Battery"]["BatteryHealth"], 97);
  EXPECT_EQ(d["Battery"]["ExternalConnected"], false);
  EXPECT_EQ(d["camera"]["FrontCameraModuleSerialNumString"], "DNL2241C7HX1PL2AB");
  EXPECT_EQ(d["PartNotes"]["display"]["vendor"], "lg_display");
  EXPECT_EQ(d["PartNotes"]["display"]["date"], "2022-05-30");
  EXPECT_FALSE(d.contains("NANDInfo"));
  EXPECT_EQ(d["rsegisterInfo"].size(), 3u);  // no region member
  EXPECT_EQ(d["TotalBytes"], 256000000000ULL);
}

TEST_F(DevicesSim, ListenerFollowsDetachAndAttach) {
  DeviceService s(access_);
  select(s, 7);
  EXPECT_EQ(s.StartDeviceListener().Status, 0);
  EXPECT_EQ(s.StartDeviceListener().Status, 0);  // no second loop
  ASSERT_TRUE(wait_for([&] { return ui_->named("event_DeviceListenMessage").size() >= 2; }));
  ASSERT_TRUE(sim_->detach(kPhone));
  ASSERT_TRUE(wait_for([&] {
    for (auto& e : ui_->named("event_DeviceListenMessage"))
      if (e.second["MessageType"] == "Detached" && e.second["DeviceID"] == 7) return true;
    return false;
  }));
  ASSERT_TRUE(wait_for([&] { return !access_->selection().selected_device(); }));
  EXPECT_FALSE(access_->properties().get(kPhone));
  EXPECT_FALSE(access_->require_device());
  ASSERT_TRUE(sim_->attach(kPhone));
  ASSERT_TRUE(wait_for([&] {
    int attaches = 0;
    for (auto& e : ui_->named("event_DeviceListenMessage"))
      if (e.second["MessageType"] == "Attached" && e.second["Properties"]["SerialNumber"] == kPhone) ++attaches;
    return attaches >= 2;
  }));
  s.stop_listener();
  EXPECT_FALSE(s.listener_running());
}

TEST_F(DevicesSim, DeviceInfoMoreKeepsWhatAnswersAndNeverThrows) {
  DeviceService s(access_);
  EXPECT_EQ(s.DeviceInfoMore().Status, 1);  // nothing selected
  select(s, 7);
  {
    // Network information never answers.
    testing::InstrumentsDoubleAccess ins({}, access_->stores());
    ins->hardware = nlohmann::ordered_json{{"numberOfCpus", 6}};
    ins->network_error = "no reply";
    auto more = DeviceService(ins.access()).DeviceInfoMore();
    EXPECT_EQ(more.Status, 0) << more.Error;
    EXPECT_EQ(more.Data.dump(), R"({"HardwareInformation":{"numberOfCpus":6}})");
    EXPECT_EQ(ins->opened, 1);
    EXPECT_EQ(ins->closed, 1);
  }
  DeviceOpeners exploding;
  exploding.instruments = [](const Context&, device::Device&) -> Result<std::unique_ptr<Instruments>> {
    throw std::runtime_error("instruments exploded");
  };
  auto thrown = DeviceService(std::make_shared<const DeviceAccess>(AccessConfig{}, exploding, access_->stores()))
                    .DeviceInfoMore();
  EXPECT_EQ(thrown.Status, 1);  // an envelope, never null
  EXPECT_NE(thrown.Error.find("instruments exploded"), std::string::npos);
}

class StalledDevice : public DevicesSim {
  devsim::Scenario scenario() override {
    auto sc = two_devices();
    sc.devices[0].lockdown_fault = "silent";
    return sc;
  }
};

TEST_F(StalledDevice, SheetGetsItsTimeLimit) {
  auto g = access_->selection().bump_generation();
  auto reg = MUST(access_->registry());
  auto dev = MUST(reg.get_by_id(Context().with_timeout(std::chrono::milliseconds(500)), 7));
  ASSERT_TRUE(access_->selection().store(dev, g));
  auto start = Clock::now();
  SheetOptions o;
  o.call_limit = std::chrono::milliseconds(700);
  auto r = device_info(*access_, o);
  auto took = Clock::now() - start;
  EXPECT_EQ(r.Status, 1);
  EXPECT_LT(took, std::chrono::seconds(8));
}

// Beside the two healthy devices, a third one that accepts every connection
// and never answers.
constexpr const char* kStuck = "00008101-000E2D4B1A3C001E";

devsim::SimDeviceConfig named_device(std::string udid, std::uint32_t id, std::string name) {
  devsim::SimDeviceConfig c;
  c.udid = std::move(udid);
  c.device_id = id;
  c.values[""].add("DeviceName", plist::make_string(std::move(name)));
  return c;
}

devsim::SimDeviceConfig stuck_device() {
  auto c = named_device(kStuck, 11, "Stuck Phone");
  c.lockdown_fault = "silent";
  return c;
}

class StuckNeighbour : public DevicesSim {
  devsim::Scenario scenario() override {
    auto sc = two_devices();
    sc.devices.push_back(stuck_device());
    return sc;
  }
};

TEST_F(StuckNeighbour, SelectingAndReadingAHealthyDeviceNeverWaitsOnIt) {
  DeviceService s(access_);
  // A listing that is still waiting on the stuck device holds nobody up.
  std::thread listing([&] { (void)s.ListDevices(); });  // its outcome has a test of its own
  auto start = Clock::now();
  auto sel = s.SelectDeviceById(9);
  auto sheet = s.DeviceInfo();
  auto took = Clock::now() - start;
  listing.join();
  ASSERT_EQ(sel.Status, 0) << sel.Error;
  ASSERT_EQ(sheet.Status, 0) << sheet.Error;
  EXPECT_EQ(sheet.Data["DeviceName"], "Studio iPad");
  EXPECT_LT(took, std::chrono::seconds(1));
}

TEST_F(StuckNeighbour, TheDriverCheckAsksTheDaemonOnly) {
  auto start = Clock::now();
  EXPECT_EQ(check_driver().Status, 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

// One device of each state the list tells apart.
constexpr const char* kLocked = "00008101-000C11D2E3F4002E";
constexpr const char* kUntrusted = "00008101-000C11D2E3F4003E";

class MixedDevices : public DevicesSim {
  devsim::Scenario scenario() override {
    auto sc = two_devices();
    sc.devices.push_back(stuck_device());
    auto locked = named_device(kLocked, 12, "Locked Phone");
    locked.password_protected = true;
    sc.devices.push_back(locked);
    auto untrusted = named_device(kUntrusted, 13, "New Phone");
    untrusted.paired = false;
    sc.devices.push_back(untrusted);
    return sc;
  }
};

TEST_F(MixedDevices, TheListShowsEachDevicesStateAndWaitsOnNoneBeyondItsLimit) {
  AccessConfig c;
  c.device_read_limit = std::chrono::milliseconds(1500);
  DeviceService s(std::make_shared<const DeviceAccess>(c));
  auto start = Clock::now();
  auto r = s.ListDevices();
  auto took = Clock::now() - start;
  ASSERT_EQ(r.Status, 0) << r.Error;
  // The stuck device costs its own limit once, not once per device before it.
  EXPECT_LT(took, std::chrono::milliseconds(1500 + 1500));
  std::map<std::string, nlohmann::json> by_udid;
  for (const auto& e : r.Data["DeviceList"]) by_udid[e["Properties"]["SerialNumber"]] = e["Properties"];
  ASSERT_EQ(by_udid.size(), 5u) << r.Data.dump();
  EXPECT_EQ(by_udid[kPhone]["DeviceState"], "ready");
  EXPECT_EQ(by_udid[kPhone]["DeviceModel"], "iPhone 11");
  EXPECT_EQ(by_udid[kPhone]["DeviceVersion"], "16.7.8");
  EXPECT_EQ(by_udid[kPad]["DeviceState"], "ready");
  EXPECT_EQ(by_udid[kPad]["DeviceModel"], "iPad Air (5th generation)");
  EXPECT_EQ(by_udid[kLocked]["DeviceState"], "locked");
  EXPECT_EQ(by_udid[kUntrusted]["DeviceState"], "untrusted");
  EXPECT_EQ(by_udid[kUntrusted]["DeviceName"], "New Phone");  // the name needs no pairing
  EXPECT_EQ(by_udid[kStuck]["DeviceState"], "unresponsive");
  EXPECT_EQ(by_udid[kStuck]["DeviceName"], kStuck);  // no name came back
  EXPECT_FALSE(by_udid[kStuck].contains("DeviceModel"));
}

// The selection seen from two windows of one program: each call carries what
// its page showed (base/call_scope.h), as the bridge passes it on.
CallScope page_showing(std::string udid, bool automatic = false) { return {std::move(udid), automatic}; }

std::string serial_of(const nlohmann::json& entry) { return entry["Properties"]["SerialNumber"]; }

TEST_F(DevicesSim, AnAutomaticPickNeverReplacesASelectionMadeElsewhere) {
  DeviceService s(access_);
  ASSERT_EQ(serial_of(select(s, 9)), kPad);  // the user's choice in the first window
  {
    // The second window opens showing nothing and picks its first USB device.
    ScopedCall second(page_showing("", true));
    auto r = s.SelectDeviceById(7);
    ASSERT_EQ(r.Status, 0) << r.Error;
    EXPECT_EQ(serial_of(r.Data), kPad);  // it is told the selection as it stands
  }
  EXPECT_EQ(access_->selection().selected_device()->udid, kPad);
  {
    // A window that shows the selected device may move it to another connection of it.
    ScopedCall same(page_showing(kPad, true));
    EXPECT_EQ(serial_of(s.SelectDeviceById(9).Data), kPad);
  }
  auto fresh = std::make_shared<const DeviceAccess>();  // a program run with nothing selected
  DeviceService first_run(fresh);
  {
    ScopedCall first(page_showing("", true));  // nothing selected: the pick is taken
    auto r = first_run.SelectDeviceById(7);
    ASSERT_EQ(r.Status, 0) << r.Error;
    EXPECT_EQ(serial_of(r.Data), kPhone);
  }
  EXPECT_EQ(fresh->selection().selected_device()->udid, kPhone);
}

TEST_F(StuckNeighbour, AUsersChoiceWinsOverAnAutomaticPickWhicheverEndsFirst) {
  DeviceServiceOptions o;
  o.select_limit = std::chrono::milliseconds(600);  // how long selecting the stuck device takes
  DeviceService s(access_, o);
  // The user picks the slow device; a new window's automatic pick of a fast
  // one starts after it and ends before it.
  std::thread user([&] { EXPECT_EQ(s.SelectDeviceById(11).Status, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  {
    ScopedCall second(page_showing("", true));
    (void)s.SelectDeviceById(7);  // what it answers depends on the moment; the end state is the test
  }
  user.join();
  EXPECT_EQ(access_->selection().selected_device()->udid, kStuck);
  // The other way round, in a program run with nothing selected: the
  // automatic pick of the slow device starts first, the user's choice of a
  // fast one after it.
  auto fresh = std::make_shared<const DeviceAccess>();
  DeviceService t(fresh, o);
  nlohmann::json automatic_answer;
  std::thread second([&] {
    ScopedCall scope(page_showing("", true));
    auto r = t.SelectDeviceById(11);
    EXPECT_EQ(r.Status, 0) << r.Error;
    automatic_answer = r.Data;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(serial_of(select(t, 9)), kPad);
  second.join();
  EXPECT_EQ(fresh->selection().selected_device()->udid, kPad);
  EXPECT_EQ(serial_of(automatic_answer), kPad);
}

TEST_F(DevicesSim, ADeviceActionRunsOnlyAgainstTheDeviceItsPageShowed) {
  DeviceService s(access_);
  select(s, 7);
  int before = sim_->accepted_connections();
  for (const std::string& shown : {std::string(kPad), std::string()}) {
    // The page still showed the iPad (or nothing) when the selection moved to the iPhone.
    ScopedCall stale(page_showing(shown));
    for (const auto& r : {s.DeviceInfo(), s.DeviceInfoMore()}) {
      EXPECT_EQ(r.Status, 1);
      EXPECT_EQ(r.Data, i18n::localize("device_selection_changed")) << r.Error;
      EXPECT_NE(r.Error.find(kPhone), std::string::npos) << r.Error;
    }
    EXPECT_FALSE(access_->require_device());
    EXPECT_FALSE(access_->current_device(Context()));
  }
  EXPECT_EQ(sim_->accepted_connections(), before);  // refused before any device I/O
  ScopedCall current(page_showing(kPhone));
  auto r = s.DeviceInfo();
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data["DeviceName"], "Lena's iPhone");
}

TEST_F(DevicesSim, EveryPageHearsTheSelectionAsItStands) {
  DeviceService s(access_);
  auto selected = [&] { return ui_->named("event_DeviceSelected"); };
  select(s, 9);
  ASSERT_EQ(selected().size(), 1u);
  EXPECT_EQ(serial_of(selected().back().second), kPad);
  EXPECT_EQ(s.SelectDeviceById(12345).Status, 1);  // a failed request: the selection stays, and is told again
  ASSERT_EQ(selected().size(), 2u);
  EXPECT_EQ(serial_of(selected().back().second), kPad);
  announce_selection(access_->selection());  // as when a page opens its event stream
  ASSERT_EQ(selected().size(), 3u);
  EXPECT_EQ(serial_of(selected().back().second), kPad);
  EXPECT_EQ(s.StartDeviceListener().Status, 0);
  ASSERT_TRUE(wait_for([&] { return ui_->named("event_DeviceListenMessage").size() >= 2; }));
  ASSERT_TRUE(sim_->detach(kPad));
  ASSERT_TRUE(wait_for([&] { return selected().size() == 4u; }));
  EXPECT_TRUE(selected().back().second.is_null());  // the selected device went away
  s.stop_listener();
}

TEST(ListenerSim, ReportsAFailingDaemonOncePerOutage) {
  ASSERT_TRUE(i18n::load_message_bundle());
  test_util::TempDir dir;
  std::string socket = dir.file("usbmuxd.sock");
  ::setenv("TOBRIN_USBMUXD_SOCKET", socket.c_str(), 1);
  ::setenv("TOBRIN_PAIR_RECORD_DIR", dir.file("records").c_str(), 1);
  core::reset_ui_context_ForTesting();
  auto ui = std::make_shared<RecordingUi>();
  core::set_ui_context(ui);
  DeviceServiceOptions o;
  o.listener.retry_delay = std::chrono::milliseconds(40);
  DeviceService s(std::make_shared<const DeviceAccess>(), o);
  ASSERT_EQ(s.StartDeviceListener().Status, 0);
  ASSERT_TRUE(wait_for([&] { return ui->named("event_DeviceListenError").size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several silent retries
  EXPECT_EQ(ui->named("event_DeviceListenError").size(), 1u);
  auto sim = MUST(devsim::Simulator::start(socket, two_devices()));
  ASSERT_TRUE(wait_for([&] { return ui->named("event_DeviceListenMessage").size() >= 2; }));
  sim->stop();  // the subscription is lost; the next failures report once more
  ASSERT_TRUE(wait_for([&] { return ui->named("event_DeviceListenError").size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ui->named("event_DeviceListenError").size(), 2u);
  s.stop_listener();
  core::reset_ui_context_ForTesting();
}

TEST(ListenerSim, ALoopThatEndedCanBeStartedAgain) {
  ASSERT_TRUE(i18n::load_message_bundle());
  ::setenv("TOBRIN_PAIR_RECORD_DIR", "/dev/null/records", 1);  // the registry cannot be made
  core::reset_ui_context_ForTesting();
  auto ui = std::make_shared<RecordingUi>();
  core::set_ui_context(ui);
  DeviceService s(std::make_shared<const DeviceAccess>());
  ASSERT_EQ(s.StartDeviceListener().Status, 0);
  ASSERT_TRUE(wait_for([&] { return ui->named("event_DeviceListenError").size() == 1 && !s.listener_running(); }));
  ASSERT_EQ(s.StartDeviceListener().Status, 0);
  ASSERT_TRUE(wait_for([&] { return ui->named("event_DeviceListenError").size() == 2; }));
  EXPECT_EQ(ui->named("event_DeviceListenError")[0].second[0], i18n::localize("get_device_list_fail"));
  s.stop_listener();
  core::reset_ui_context_ForTesting();
}

TEST(DriverCheckSim, MissingSocketMeansServiceDown) {
  ASSERT_TRUE(i18n::load_message_bundle());
  test_util::TempDir dir;
  ::setenv("TOBRIN_USBMUXD_SOCKET", dir.file("absent.sock").c_str(), 1);
  ::setenv("TOBRIN_PAIR_RECORD_DIR", dir.file("records").c_str(), 1);
  EXPECT_FALSE(check_device_service());
  auto r = check_driver();
  EXPECT_EQ(r.Status, 1);
  EXPECT_FALSE(r.Error.empty());
  core::reset_ui_context_ForTesting();
  auto ui = std::make_shared<RecordingUi>();
  core::set_ui_context(ui);
  ASSERT_TRUE(i18n::select_language("en-US"));
  on_page_ready_driver_check(std::chrono::milliseconds(10));
  ASSERT_TRUE(wait_for([&] { return ui->named("dirveInstall").size() >= 2; }));
  auto ev = ui->named("dirveInstall");
  EXPECT_EQ(ev[0].second["key"], "dirveInstall");
  EXPECT_EQ(ev[1].second["key"], "dirve_failed");
  EXPECT_EQ(ev[1].second["text"], "The installation of Apple driver failed, try to restart and install again");
  core::reset_ui_context_ForTesting();
}

}  // namespace
}  // namespace tobrin::services::devices
