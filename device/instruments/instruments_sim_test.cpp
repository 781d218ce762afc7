// The instruments clients against the simulated instruments service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "device/errors.h"
#include "device/instruments/connection.h"
#include "device/instruments/core_profile.h"
#include "device/instruments/device_info.h"
#include "device/instruments/energy.h"
#include "device/instruments/graphics.h"
#include "device/instruments/instruments_words.h"
#include "device/instruments/network.h"
#include "device/instruments/process_control.h"
#include "device/instruments/screenshot.h"
#include "device/instruments/sysmon_tap.h"
#include "device/testing/sim_fixture.h"
#include "testing/devsim/instruments/instruments_sim.h"

namespace tobrin::device::instruments {
namespace {

using namespace std::chrono_literals;
using devsim::instruments::InstrumentsSim;
using dtx::Dict;
using dtx::Dynamic;
using dtx::List;

constexpr const char* kOldUdid = "00008020-0000000000001304";
constexpr const char* kNewUdid = "00008120-0000000000001701";

devsim::Scenario scenario() {
  devsim::Scenario s = devsim::default_scenario();
  for (auto [udid, version] : {std::pair{kOldUdid, "13.4"}, std::pair{kNewUdid, "17.1"}}) {
    devsim::SimDeviceConfig d = s.devices.front();
    d.udid = udid;
    d.device_id = 0;
    plist::Dictionary& global = d.values[""];
    if (plist::Value* v = global.find("ProductVersion")) {
      *v = plist::make_string(version);
    } else {
      global.add("ProductVersion", plist::make_string(version));
    }
    s.devices.push_back(d);
  }
  return s;
}

Context bounded() { return Context().with_timeout(10s); }

// How the queue's reader sees its end once everything queued is read.
template <class T>
WaitEnd drained(BoundedQueue<T>& q) {
  for (;;) {
    auto v = q.pop(bounded());
    if (!v) return v.error();
  }
}

template <class T>
T next(BoundedQueue<T>& q) {
  auto v = q.pop(bounded());
  EXPECT_TRUE(v.has_value());
  return v ? std::move(*v) : T{};
}

class InstrumentsSimTest : public ::testing::Test {
 protected:
  InstrumentsSimTest() : fx_(scenario()), manager_(fx_.manager()) {}

  DevicePtr device(const std::string& udid = testing::kSimUdid) {
    for (const DevicePtr& d : MUST(manager_.list())) {
      if (d->udid != udid) continue;
      auto ld = MUST(manager_.open_lockdown(bounded(), *d));
      plist::Value v;
      if (ld->get_value("", "ProductVersion", v)) d->properties.product_version = v.as<plist::String>().value;
      return d;
    }
    return nullptr;
  }
  InstrumentsSim& state(const std::string& udid = testing::kSimUdid) {
    return fx_.sim().device(udid)->extension<InstrumentsSim>();
  }
  std::unique_ptr<InstrumentsConnection> open(const std::string& udid = testing::kSimUdid) {
    dev_ = device(udid);
    auto c = InstrumentsConnection::open(bounded(), *dev_);
    EXPECT_TRUE(c) << c.error().text();
    return c ? std::move(*c) : nullptr;
  }
  // The host's calls of `selector` once there are at least n.
  std::vector<devsim::dtx::HostCall> calls(const std::string& selector, std::size_t n = 1,
                                           const std::string& udid = testing::kSimUdid) {
    InstrumentsSim& st = state(udid);
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(st.mu);
        auto got = st.calls_of(selector);
        if (got.size() >= n) return got;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no call " << selector;
    return {};
  }

  testing::SimFixture fx_;
  DeviceManager manager_;
  DevicePtr dev_;
};

TEST_F(InstrumentsSimTest, TheOldNameAfterTheFirstIsRefusedAndItsStreamIsPlainAfterTheHandshake) {
  std::mutex mu;
  std::vector<log::Record> records;
  log::set_min_level(log::Level::kDebug);
  log::set_sink([&](const log::Record& r) {
    if (r.message.starts_with("instruments:")) {
      std::lock_guard lock(mu);
      records.push_back(r);
    }
  });
  auto conn = open(kOldUdid);
  log::set_sink({});
  log::set_min_level(log::Level::kInfo);
  ASSERT_TRUE(conn);
  auto attr = [](const log::Record& r, const std::string& key) {
    for (const auto& a : r.attrs)
      if (a.key == key) return a.value;
    return std::string("-");
  };
  std::lock_guard lock(mu);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(attr(records[0], "name"), words::kSecureProxyService);
  EXPECT_EQ(attr(records[1], "name"), words::kSecureProxyService);
  EXPECT_NE(attr(records[1], "err"), "-");
  EXPECT_EQ(attr(records[2], "name"), words::kRemoteServerService);
  EXPECT_EQ(attr(records[3], "service"), words::kRemoteServerService);
  DeviceInfo info(*conn);
  EXPECT_EQ(MUST(info.process_list()).size(), 4u);
}

// A device whose dial answers from a table.
struct ScriptedDevice {
  Device device;
  std::vector<std::string> dialled;
  ScriptedDevice(std::string version, bool tunnel, std::function<Error(const std::string&)> answer) {
    device.udid = "SCRIPTED-1";
    device.properties.product_version = std::move(version);
    device.set_dial_func([this, answer](const Context&, const Device&, const std::string& name,
                                        TunnelPtr) -> Result<ServiceConnPtr> {
      dialled.push_back(name);
      return fail(answer(name));
    });
    if (tunnel) device.set_tunnel(std::make_shared<NoTunnel>());
  }
  struct NoTunnel final : Tunnel {
    void close() override {}
    TunnelNet* net() override { return nullptr; }
    std::string peer_addr() const override { return "fd00::1"; }
    ServiceDirectory* rsd() override { return nullptr; }
    bool alive() const override { return true; }
  };
};

Error not_found(const std::string& name) { return Error("device: service not found: " + name).with_id(kErrServiceNotFound); }

TEST(InstrumentsOpen, NameFallbackTable) {
  ScriptedDevice other("16.5", false, [](const std::string&) { return Error("lockdown: PasswordProtected"); });
  auto r = InstrumentsConnection::open(bounded(), other.device);
  ASSERT_FALSE(r);
  EXPECT_EQ(other.dialled, std::vector<std::string>{std::string(words::kSecureProxyService)});
  EXPECT_EQ(r.error().text(), "instruments: open service \"" + std::string(words::kSecureProxyService) +
                                  "\": lockdown: PasswordProtected");

  // From iOS 17 the hub first, and nothing at all without the tunnel.
  const std::vector<std::string> classic(words::kServiceNames.begin(), words::kServiceNames.end());
  const std::vector<std::string> hub_first(words::kServiceHubFirst.begin(), words::kServiceHubFirst.end());
  struct Case {
    const char* version;
    bool tunnel;
    bool names_version;
    const std::vector<std::string>* dialled;
  };
  const std::vector<std::string> none;
  for (const Case& c : {Case{"17.0", true, false, &hub_first}, Case{"16.7.2", false, false, &classic},
                        Case{"17.1", false, true, &none}, Case{"", false, false, &classic},
                        Case{"18beta", false, true, &none}, Case{"16.7.2", true, false, &classic}}) {
    SCOPED_TRACE(std::string(c.version) + (c.tunnel ? " with tunnel" : ""));
    ScriptedDevice d(c.version, c.tunnel, not_found);
    auto all = InstrumentsConnection::open(bounded(), d.device);
    ASSERT_FALSE(all);
    EXPECT_EQ(d.dialled, *c.dialled);
    EXPECT_TRUE(all.error().is(kErrInstrumentsUnavailable));
    EXPECT_EQ(all.error().text().find("instruments service is unavailable on device SCRIPTED-1"), 0u);
    EXPECT_EQ(all.error().text().find(std::string("iOS ") + c.version) != std::string::npos, c.names_version)
        << c.version;
  }
}

TEST_F(InstrumentsSimTest, DeviceWithoutItsTunnelNamesItsVersion) {
  dev_ = device(kNewUdid);
  auto r = InstrumentsConnection::open(bounded(), *dev_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("iOS 17.1"), std::string::npos) << r.error().text();
}

TEST_F(InstrumentsSimTest, DeviceInformation) {
  auto conn = open();
  DeviceInfo info(*conn);
  const auto processes = MUST(info.process_list());
  ASSERT_EQ(processes.size(), 4u);
  EXPECT_EQ(processes[0].Name, "NotesPlus");
  EXPECT_EQ(processes[0].Pid, 101u);
  EXPECT_TRUE(processes[0].IsApplication);
  EXPECT_FALSE(processes[1].IsApplication);
  EXPECT_EQ(processes[0].StartDate,
            ProcessTime(std::chrono::milliseconds(1767168000000 + 3600000)));
  EXPECT_EQ(processes[3].StartDate, kNoStartDate);
  EXPECT_EQ(*MUST(info.hardware_information()).find("numberOfCpus"), Dynamic(std::uint64_t{6}));
  EXPECT_EQ(*MUST(info.network_information()).find("en0"), Dynamic("Wi-Fi"));
  EXPECT_EQ(MUST(info.system_attributes()).size(), 11u);
  EXPECT_EQ(MUST(info.process_attributes()).front(), Dynamic("pid"));
  EXPECT_EQ(MUST(info.directory_listing("/var/mobile/Media")),
            (std::vector<std::string>{"DCIM", "Downloads", "iTunes_Control"}));
  EXPECT_TRUE(MUST(info.directory_listing("/nowhere")).empty());
  {
    std::lock_guard lock(state().mu);
    state().processes.clear();
  }
  EXPECT_TRUE(MUST(info.process_list()).empty());
}

TEST_F(InstrumentsSimTest, LaunchKillAndOutput) {
  auto conn = open();
  ProcessControl pc(*conn);
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, std::string>> output;
  pc.output().set_output_callback([&](std::uint64_t pid, const std::string& text) {
    std::lock_guard lock(mu);
    output.emplace_back(pid, text);
  });
  const std::uint64_t pid = MUST(pc.launch_app("com.example.notes"));
  EXPECT_EQ(pid, 2000u);
  auto launch = calls(std::string(words::kLaunchSelector)).back();
  ASSERT_EQ(launch.arguments.size(), 5u);
  EXPECT_EQ(launch.arguments[0], Dynamic("/private/"));
  EXPECT_EQ(launch.arguments[1], Dynamic("com.example.notes"));
  Dict env;
  env.add("OS_ACTIVITY_DT_MODE", "YES");
  EXPECT_EQ(launch.arguments[2], Dynamic(env));
  EXPECT_EQ(launch.arguments[3], Dynamic(List{}));
  Dict options;
  options.add("StartSuspendedKey", std::uint64_t{0});
  options.add("KillExisting", std::uint64_t{0});
  EXPECT_EQ(launch.arguments[4], Dynamic(options));

  DeviceInfo info(*conn);
  auto listed = MUST(info.process_list());
  ASSERT_EQ(listed.back().Pid, pid);
  EXPECT_EQ(listed.back().Name, "NotesPlus");

  // The caller's entries replace the defaults of the same key.
  Dict mine_env;
  mine_env.add("OS_ACTIVITY_DT_MODE", "NO");
  mine_env.add("LANG", "en");
  Dict mine_options;
  mine_options.add("KillExisting", std::uint64_t{1});
  MUST(pc.launch_app_with_args("com.example.chat", List{Dynamic("-v")}, mine_env, mine_options));
  auto with_args = calls(std::string(words::kLaunchSelector), 2).back();
  EXPECT_EQ(with_args.arguments[2], Dynamic(mine_env));
  EXPECT_EQ(with_args.arguments[3], Dynamic(List{Dynamic("-v")}));
  Dict expected_options;
  expected_options.add("KillExisting", std::uint64_t{1});
  expected_options.add("StartSuspendedKey", std::uint64_t{0});
  EXPECT_EQ(with_args.arguments[4], Dynamic(expected_options));

  MUST(pc.start_observing_pid(pid));
  MUST(pc.kill_process(pid));
  EXPECT_EQ(calls(std::string(words::kKillSelector)).back().arguments, (List{Dynamic(pid)}));
  auto after = MUST(info.process_list());
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const RunningProcess& p) { return p.Pid == pid; }));
  auto again = pc.kill_process(pid);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().text().find("No such process"), std::string::npos) << again.error().text();
  std::lock_guard lock(mu);
  EXPECT_EQ(output, (std::vector<std::pair<std::uint64_t, std::string>>{{pid, "started\n"}, {pid, "ready\n"}}));
}

TEST_F(InstrumentsSimTest, LaunchReplyOnlyAsUnsigned) {
  auto conn = open();
  ProcessControl pc(*conn);
  struct Case {
    Dynamic reply;
    const char* fragment;
  };
  // A device's archive carries signed integers only when they are negative.
  for (const Case& c : {Case{Dynamic(std::int64_t{-812}), "not a process identifier"},
                        Case{Dynamic(812.0), "not a process identifier"},
                        Case{Dynamic(), "holds no process identifier"}}) {
    {
      std::lock_guard lock(state().mu);
      state().launch_reply = c.reply;
    }
    auto r = pc.launch_app("com.example.maps");
    ASSERT_FALSE(r) << c.fragment;
    EXPECT_EQ(r.error().text().find("instruments: launch \"com.example.maps\""), 0u) << r.error().text();
    EXPECT_NE(r.error().text().find(c.fragment), std::string::npos) << r.error().text();
  }
}

TEST_F(InstrumentsSimTest, SysmonConfiguresStreamsAndFansOut) {
  {
    std::lock_guard lock(state().mu);
    state().sample_rate_hz = 200;
    state().system_attributes.push_back(Dynamic(std::uint64_t{7}));  // not a name: sent, not used
  }
  auto conn = open();
  auto tap = MUST(SysmonTap::start(bounded(), *conn, 10));
  EXPECT_EQ(tap->system_attributes().size(), 11u);
  CancelScope first(Context::background());
  auto a = tap->receive_system_sample(first.context());
  auto b = tap->receive_system_sample(Context::background());
  auto cpu = tap->receive_cpu_usage(Context::background());
  const SystemSamplePtr s = next(*a);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Processes.size(), 4u);
  EXPECT_TRUE(s->System.contains("physMemSize"));
  EXPECT_EQ(s->SystemCPU.PerCPU->size(), 6u);
  const CPUUsageSample c = next(*cpu);
  EXPECT_EQ(c.CPUCount, 6u);
  EXPECT_TRUE(c.Type == 41 || c.Type == 43);

  Dict config;
  {
    std::lock_guard lock(state().mu);
    ASSERT_EQ(state().sysmon_configs.size(), 1u);
    config = state().sysmon_configs[0].as<Dict>();
  }
  EXPECT_EQ(config.keys(), (std::vector<std::string>{"ur", "bm", "procAttrs", "sysAttrs", "cpuUsage", "physFootprint",
                                                      "sampleInterval"}));
  // As the device reads them: non-negative integers are unsigned in an archive.
  EXPECT_EQ(*config.find("ur"), Dynamic(std::uint64_t{10}));
  EXPECT_EQ(*config.find("bm"), Dynamic(std::uint64_t{0}));
  EXPECT_EQ(config.find("sysAttrs")->as<List>().back(), Dynamic(std::uint64_t{7}));
  EXPECT_EQ(*config.find("cpuUsage"), Dynamic(true));
  EXPECT_EQ(*config.find("sampleInterval"), Dynamic(std::uint64_t{500000000}));
  EXPECT_EQ(calls("start").size(), 1u);

  // Cancelling one subscriber closes its queue only, after what it held.
  first.cancel();
  EXPECT_EQ(drained(*a), WaitEnd::kStopped);
  EXPECT_TRUE(b->pop(bounded()).has_value());
  // A subscriber that reads nothing keeps the newest 16.
  auto idle = tap->receive_cpu_usage(Context::background());
  std::size_t sent_before;
  {
    std::lock_guard lock(state().mu);
    sent_before = state().samples_sent;
  }
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(state().mu);
      if (state().samples_sent >= sent_before + 24) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // Sent is not yet received: on a loaded machine the last ones may still
  // be on their way.
  for (int i = 0; i < 2000 && idle->size() < kSysmonQueue; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(idle->size(), kSysmonQueue);
  std::uint64_t last = 0;
  while (auto v = idle->try_pop()) {
    EXPECT_GT(v->EndMachAbsTime, last);
    last = v->EndMachAbsTime;
  }
  MUST(tap->stop());
  // The connection's close ends every subscriber after what it queued.
  conn->close();
  EXPECT_EQ(drained(*b), WaitEnd::kStopped);
  EXPECT_EQ(drained(*cpu), WaitEnd::kStopped);
  EXPECT_EQ(drained(*idle), WaitEnd::kStopped);
}

TEST_F(InstrumentsSimTest, SysmonThatCannotBeConfiguredClosesItsConnectionAndNeverStarts) {
  {
    std::lock_guard lock(state().mu);
    state().fault = devsim::dtx::Fault::kSilence;
    state().fault_after_calls = 3;  // the two attribute lists and the channel request answer; setConfig does not
  }
  auto conn = open();
  conn->conn().set_call_timeout_ForTesting(300ms);
  auto tap = SysmonTap::start(bounded(), *conn, 10);
  ASSERT_FALSE(tap);
  EXPECT_NE(tap.error().text().find("sysmon configuration"), std::string::npos) << tap.error().text();
  EXPECT_TRUE(conn->conn().closed());
  std::lock_guard lock(state().mu);
  EXPECT_TRUE(state().calls_of("start").empty());
}

TEST_F(InstrumentsSimTest, GraphicsNetworkEnergyAndCoreProfile) {
  auto conn = open();
  {
    GraphicsMonitor g(*conn);
    auto q = g.receive(Context::background());
    MUST(g.start_monitoring());
    MUST(g.start_monitoring_for_pid(812));
    auto sample = parse_graphics_sample(next(*q).Payload.at(0));
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->FPS, 59);
    EXPECT_EQ(calls(std::string(words::kGraphicsStartSelector)).back().arguments, (List{Dynamic(0.0)}));
    EXPECT_EQ(calls(std::string(words::kGraphicsStartForPidSelector)).back().arguments,
              (List{Dynamic(0.0), Dynamic(std::uint64_t{812})}));
    MUST(g.stop_monitoring());
  }
  auto net_conn = open();
  NetworkMonitor n(*net_conn);
  auto events = n.receive(Context::background());
  MUST(n.start());
  std::vector<NetworkEvent> got;
  for (int i = 0; i < 7; ++i) got.push_back(next(*events));
  ASSERT_TRUE(got[0].Interface && got[1].Interface && got[2].Connection && got[3].Connection && got[4].Connection);
  EXPECT_EQ(got[1].Interface->Name, "utun3");
  EXPECT_EQ(*got[2].Connection, (NetworkConnectionInfo{4, 101, 1001, "192.168.1.20", 52344, "17.253.144.10", 443}));
  EXPECT_EQ(got[3].Connection->LocalAddr, "fe80::1");
  EXPECT_EQ(got[3].Connection->RemoteAddr, "2001:db8::5");
  ASSERT_TRUE(got[5].Update && got[6].Update);
  EXPECT_EQ(got[5].Update->ConnectionSerial, 1001u);
  EXPECT_EQ(got[6].Update->ConnectionSerial, 1002u);
  EXPECT_FALSE(events->pop(Context().with_timeout(50ms)).has_value());  // the early and the tunnel update are gone
  MUST(n.stop());

  auto energy_conn = open();
  EnergyMonitor e(*energy_conn);
  MUST(e.start_sampling({}));
  EXPECT_EQ(calls(std::string(words::kEnergyStartSelector)).back().arguments, (List{Dynamic(List{})}));
  const Dict sample = MUST(e.sample({812}));
  EXPECT_TRUE(sample.find("812"));
  EXPECT_EQ(calls(std::string(words::kEnergySampleSelector)).back().arguments,
            (List{Dynamic(Dict{}), Dynamic(List{Dynamic(std::uint64_t{812})})}));
  MUST(e.stop_sampling({812}));

  auto profile_conn = open();
  CoreProfileSession p(*profile_conn);
  auto raw = p.receive(Context::background());
  MUST(p.configure(std::nullopt));
  MUST(p.configure(std::vector<std::uint64_t>{1, 2}));
  MUST(p.start());
  EXPECT_EQ(next(*raw).Payload.at(0), Dynamic(Bytes(64, 0)));
  auto configs = calls(std::string(words::kSetConfigSelector), 2);
  auto uuid = [](const devsim::dtx::HostCall& c) {
    return c.arguments.at(0).as<Dict>().find("tc")->as<List>().at(0).as<Dict>().find("uuid")->as<std::string>();
  };
  EXPECT_NE(uuid(configs[0]), uuid(configs[1]));
  EXPECT_EQ(uuid(configs[0]).size(), 36u);
  EXPECT_EQ(uuid(configs[0])[14], '4');
  const auto prepare = calls(std::string(words::kCoreProfilePrepareSelector));
  const auto start = calls("start");
  EXPECT_LT(prepare.back().identifier, start.back().identifier);
}

TEST_F(InstrumentsSimTest, ScreenshotsWholeFragmentedCompressedAndTheLocation) {
  auto conn = open();
  ScreenshotService shots(*conn);
  Bytes small;
  {
    std::lock_guard lock(state().mu);
    small = state().screenshot();
  }
  EXPECT_EQ(MUST(shots.take_screenshot()).to_bytes(), small);
  const Bytes large = devsim::instruments::make_png(900, 700);
  for (bool compress : {false, true}) {
    {
      std::lock_guard lock(state().mu);
      state().set_screenshot(large);
      state().compress_large = compress;
      ASSERT_GT(large.size(), state().large_reply);  // sent in fragments, or compressed
    }
    EXPECT_EQ(MUST(shots.take_screenshot()).to_bytes(), large) << compress;
  }
  LocationSimulation loc(*conn);
  MUST(loc.start(48.8584, 2.2945));
  EXPECT_EQ(calls(std::string(words::kLocationStartSelector)).back().arguments, (List{Dynamic(48.8584), Dynamic(2.2945)}));
  {
    std::lock_guard lock(state().mu);
    EXPECT_EQ(state().location, (std::pair{48.8584, 2.2945}));
  }
  EXPECT_FALSE(loc.start(std::nan(""), 1.0));
  EXPECT_EQ(calls(std::string(words::kLocationStartSelector)).size(), 1u);  // nothing sent
  MUST(loc.stop());
  EXPECT_TRUE(calls(std::string(words::kLocationStopSelector)).back().arguments.empty());
  std::lock_guard lock(state().mu);
  EXPECT_FALSE(state().location);
}

TEST_F(InstrumentsSimTest, RefusedChannelsFaultNoticesSilenceAndHangUp) {
  {
    std::lock_guard lock(state().mu);
    state().refused_channels.insert(std::string(words::kDeviceInfoChannel));
    state().cancelled_channels.insert(std::string(words::kScreenshotChannel));
  }
  auto conn = open();
  DeviceInfo info(*conn);
  auto refused = info.process_list();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find(std::string(words::kDeviceInfoChannel)), std::string::npos)
      << refused.error().text();
  ScreenshotService shots(*conn);
  auto cancelled = shots.take_screenshot();
  ASSERT_FALSE(cancelled);
  EXPECT_NE(cancelled.error().text().find("take screenshot"), std::string::npos);

  {
    std::lock_guard lock(state().mu);
    state().refused_channels.clear();
    state().fault = devsim::dtx::Fault::kSilence;
    state().fault_after_calls = 1;  // the channel request is answered, the call is not
  }
  auto quiet = open();
  quiet->conn().set_call_timeout_ForTesting(200ms);
  DeviceInfo slow(*quiet);
  auto timed_out = slow.hardware_information();
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().is_timeout()) << timed_out.error().text();

  {
    std::lock_guard lock(state().mu);
    state().fault = devsim::dtx::Fault::kHangUp;
  }
  auto gone = open();
  DeviceInfo lost(*gone);
  auto hung_up = lost.network_information();
  ASSERT_FALSE(hung_up);
  EXPECT_FALSE(hung_up.error().is_timeout()) << hung_up.error().text();
}

}  // namespace
}  // namespace tobrin::device::instruments
