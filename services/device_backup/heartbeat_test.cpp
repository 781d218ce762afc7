// The command session against the simulated device: answers, silence,
// hang-ups, an unavailable service and cancellation.
#include "services/device_backup/heartbeat.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/log.h"
#include "device/backup/testing/backup_test_util.h"
#include "device/backup/backup_words.h"
#include "testing/devsim/backup/heartbeat_sim.h"

namespace tobrin::services::device_backup {
namespace {

namespace w = device::backup::words;
using devsim::backup::HeartbeatConfig;
using devsim::backup::HeartbeatMessage;
using devsim::backup::HeartbeatSim;
using device::backup::testing::BackupSimFixture;

const HeartbeatTiming kFast{3, std::chrono::milliseconds(20), std::chrono::milliseconds(400),
                            std::chrono::milliseconds(400)};

struct Heartbeat : ::testing::Test {
  BackupSimFixture t;
  std::vector<int> reports;
  HeartbeatSim& sim() { return t.sim_device().extension<HeartbeatSim>(); }
  // Runs the session until it returns on its own or `cancel_after` passes
  // (counted from the device's side of the session when `once_open`).
  void run(std::chrono::milliseconds cancel_after, const HeartbeatTiming& timing = kFast, bool once_open = false) {
    CancelScope scope(Context::background());
    std::jthread stopper([&](std::stop_token st) {
      Context waiter(st, Clock::time_point::max());
      while (once_open && sim().sessions() == 0 && sleep_for(waiter, std::chrono::milliseconds(5))) {
      }
      if (sleep_for(waiter, cancel_after)) scope.cancel();
    });
    backup_command_session(scope.context(), *t.device, [this](int v) { reports.push_back(v); }, timing);
  }
};

TEST_F(Heartbeat, EachExactMarcoGetsOnePoloAndAHangUpReportsALostSession) {
  HeartbeatConfig c;
  c.script = {{"marco", {}}, {"Marco", {}}, {"MARCO", {}}, {"", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l'}},
              {"Marco ", {}}, {"Marco", {}}};
  c.interval = std::chrono::milliseconds(5);
  c.after = HeartbeatConfig::After::kHangUp;
  sim().configure(c);
  run(std::chrono::seconds(20));
  EXPECT_EQ(sim().replies(), (std::vector<std::string>{"Polo", "Polo"}));
  EXPECT_EQ(reports, std::vector<int>{kSessionLost});
}

TEST_F(Heartbeat, CancellingAWaitingSessionReportsNothing) {
  HeartbeatConfig c;
  c.script = {};
  c.interval = std::chrono::seconds(60);  // the device stays silent while the host waits
  sim().configure(c);
  run(std::chrono::milliseconds(150),
      HeartbeatTiming{3, std::chrono::milliseconds(20), std::chrono::seconds(60), std::chrono::seconds(10)}, true);
  EXPECT_EQ(sim().sessions(), 1);
  EXPECT_TRUE(reports.empty());
}

TEST_F(Heartbeat, SilenceLongerThanTheReadLimitBreaksTheSession) {
  HeartbeatConfig c;
  c.script = {{"Marco", {}}};
  c.interval = std::chrono::seconds(60);
  sim().configure(c);
  run(std::chrono::seconds(20));
  EXPECT_EQ(sim().replies(), (std::vector<std::string>{"Polo"}));
  EXPECT_EQ(reports, std::vector<int>{kSessionLost});
}

TEST_F(Heartbeat, AnUnavailableServiceIsTriedThreeTimesThenReported) {
  t.sim_device().services().remove(std::string(w::kHeartbeatServiceName));
  std::vector<std::string> attempts;
  log::set_sink([&](const log::Record& r) {
    for (const auto& a : r.attrs)
      if (a.key == "attempt") attempts.push_back(a.value);
  });
  auto start = Clock::now();
  run(std::chrono::seconds(20), HeartbeatTiming{3, std::chrono::milliseconds(100), std::chrono::seconds(1),
                                                std::chrono::seconds(1)});
  auto took = Clock::now() - start;
  log::set_sink({});
  EXPECT_EQ(attempts, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_GE(took, std::chrono::milliseconds(300));  // a wait follows each of the three failures
  EXPECT_EQ(reports, std::vector<int>{kSessionNotEstablished});
}

TEST_F(Heartbeat, CancellingDuringTheRetryWaitReportsNothing) {
  t.sim_device().services().remove(std::string(w::kHeartbeatServiceName));
  run(std::chrono::milliseconds(100), HeartbeatTiming{3, std::chrono::seconds(30), std::chrono::seconds(1),
                                                      std::chrono::seconds(1)});
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace tobrin::services::device_backup
