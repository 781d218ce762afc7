// The simulator as its own process, and its scenario files.
#include <gtest/gtest.h>

#include <fstream>

#include "device/manager.h"
#include "testing/devsim/process.h"
#include "testing/devsim/scenario.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::devsim {
namespace {

using namespace std::chrono_literals;
using test_util::TempDir;

// The YAML form of a scalar picks its plist kind: 42 and -3 become integers, 0.5 a real and true a
// boolean, while the quoted "16.5" stays a string instead of turning into a real. The !!binary
// text AAEC is base64 for the bytes 0, 1, 2.
TEST(Scenario, ScalarsBecomePlistKinds) {
  auto s = MUST(parse_scenario(R"(
devices:
  - udid: ABC-1
    connection: Network
    device_id: 7
    values:
      "":
        Count: 42
        Negative: -3
        Ratio: 0.5
        Flag: true
        Version: "16.5"
        Text: hello
        Blob: !!binary AAEC
      com.apple.mobile.battery: {BatteryCurrentCapacity: 80}
    services: [com.apple.afc]
timeline:
  - {at_ms: 10, detach: ABC-1}
  - {at_ms: 20, attach: ABC-1}
)"));
  // Fatal on a mismatch, because the next line indexes the list.
  ASSERT_EQ(s.devices.size(), 1u);
  const SimDeviceConfig& d = s.devices[0];
  EXPECT_EQ(d.connection_type, "Network");
  EXPECT_EQ(d.device_id, 7u);
  const plist::Dictionary& v = d.values.at("");
  EXPECT_EQ(v.find("Count")->as<plist::Integer>().as_signed(), 42);
  EXPECT_EQ(v.find("Negative")->as<plist::Integer>().as_signed(), -3);
  EXPECT_EQ(v.find("Ratio")->as<plist::Real>().value, 0.5);
  EXPECT_TRUE(v.find("Flag")->as<plist::Boolean>().value);
  EXPECT_EQ(v.find("Version")->as<plist::String>().value, "16.5");
  EXPECT_EQ(v.find("Text")->as<plist::String>().value, "hello");
  EXPECT_EQ(v.find("Blob")->as<plist::Data>().value, (Bytes{0, 1, 2}));
  ASSERT_TRUE(d.services);
  EXPECT_EQ(d.services->count("com.apple.afc"), 1u);
  ASSERT_EQ(s.timeline.size(), 2u);
  // A detach entry is stored as an event with attach false, and events keep the file's order.
  EXPECT_FALSE(s.timeline[0].attach);
  EXPECT_TRUE(s.timeline[1].attach);
}

TEST(Scenario, BadFilesGiveClearErrors) {
  // In turn: an unclosed list, a top level that is not a map, a device without a udid, values
  // given as a list, and a timeline entry that names neither attach nor detach.
  for (const char* text : {"devices: [", "- just a list", "devices:\n  - connection: USB\n",
                           "devices:\n  - udid: A\n    values: [1]\n", "timeline:\n  - {at_ms: 1}\n"}) {
    auto s = parse_scenario(text);
    ASSERT_FALSE(s) << text;
    EXPECT_NE(s.error().text().find("devsim scenario"), std::string::npos) << s.error().text();
  }
  EXPECT_FALSE(load_scenario("/nonexistent/scenario.yaml"));
  Scenario def = default_scenario();
  ASSERT_EQ(def.devices.size(), 1u);
  EXPECT_EQ(def.devices[0].values.at("").find("ProductVersion")->as<plist::String>().value, "16.5");
}

// The simulator executable as its own process, on this build's tobrin-devsim.
class DevsimProcess : public testing::DevsimProcess {
 public:
  DevsimProcess(const std::string& socket, const std::string& scenario)
      : testing::DevsimProcess(TOBRIN_DEVSIM_PATH, socket, scenario) {
    // A constructor cannot use ASSERT_TRUE, which returns from the function, so a failed start is
    // recorded here and the test body still runs.
    EXPECT_TRUE(running()) << "no socket from " << TOBRIN_DEVSIM_PATH;
  }
};

TEST(DevsimProcess, ServesDevicesSessionsAndTimeline) {
  TempDir dir;
  std::string scenario = dir.file("scenario.yaml");
  std::ofstream(scenario) << R"(
devices:
  - udid: PROC-1
    connection: USB
    values:
      "": {ProductVersion: "17.2.1", SerialNumber: SN-PROC}
  - udid: PROC-2
    connection: Network
    attached: false
timeline:
  - {at_ms: 300, attach: PROC-2}
)";
  std::string socket = dir.file("usbmuxd.sock");
  DevsimProcess proc(socket, scenario);
  device::MapEnvironment env;
  // Points the manager at the simulator's socket instead of the machine's own daemon.
  env.set("TOBRIN_USBMUXD_SOCKET", socket);
  env.set("TOBRIN_PAIR_RECORD_DIR", dir.file("records"));
  device::DeviceManager m({.env = &env});

  auto sub = MUST(m.subscribe({}));
  // PROC-1 is attached at start and PROC-2 only by the timeline at 300 ms, which fixes the order
  // of the two events. The 5 s limit turns a missing event into a failure instead of a hang.
  auto first = sub->events().pop(Context().with_timeout(5s));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->device->udid, "PROC-1");
  auto second = sub->events().pop(Context().with_timeout(5s));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->device->udid, "PROC-2");
  sub->stop();

  auto d = MUST(m.get_with_connection({}, "PROC-1", ""));
  auto ld = MUST(m.open_lockdown({}, *d));
  std::string version;
  ASSERT_TRUE(ld->get_value("", "ProductVersion", version));
  EXPECT_EQ(version, "17.2.1");
  ld->close();
  m.fill_serial_number({}, *d);
  EXPECT_EQ(d->properties.serial_number, "SN-PROC");
  EXPECT_EQ(proc.stop(), 0);
}

TEST(DevsimProcess, DefaultScenarioAndUsage) {
  TempDir dir;
  std::string socket = dir.file("d.sock");
  DevsimProcess proc(socket, "");
  device::MapEnvironment env;
  env.set("TOBRIN_USBMUXD_SOCKET", socket);
  device::DeviceManager m({.env = &env});
  auto list = MUST(m.list());
  // The default scenario's one device is attached from the start, so it is listed without waiting
  // for an event.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->properties.connection_type, "USB");
  EXPECT_EQ(proc.stop(), 0);
  // An unknown option must make the executable exit with a nonzero status; its error output is
  // discarded.
  EXPECT_NE(std::system((std::string(TOBRIN_DEVSIM_PATH) + " --bogus 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace tobrin::devsim
