// The configuration refresh against the HTTPS stand-in: first refresh and
// cache, single flight, the waiter's limit, issue-time order, staleness,
// and the run reports that go with it.
#include "server/config_refresh.h"

#include <gtest/gtest.h>

#include "server/testing/runtime_rig.h"

namespace tobrin::server {
namespace {

using nlohmann::json;
using testing::kNow;
using testing::slurp;
using testing::spit;
using namespace std::chrono_literals;

json payload(std::int64_t iat, std::string latest = "20261027") {
  return {{"latest", latest}, {"min", ""}, {"url", "https://site"}, {"notes", "通知"}, {"notesEn", "Notice"},
          {"winUrl", "https://x/pkg.zip"}, {"winSha256", "ab"}, {"iat", iat}};
}

class RefreshTest : public ::testing::Test {
 protected:
  testing::RuntimeRig rig_;
};

TEST_F(RefreshTest, TheFirstRefreshKeepsTheConfigurationInMemoryAndOnDisk) {
  std::string env = rig_.envelope(payload(kNow - 10));
  rig_.server().serve_envelope(env);
  ServerRuntime& rt = rig_.runtime();
  EXPECT_FALSE(rt.state().current_remote_config().loaded);
  rt.state().start_background_refresh("20261026");
  ASSERT_TRUE(rt.state().wait_first_refresh(30s));
  auto current = rt.state().current_remote_config();
  ASSERT_TRUE(current.loaded);
  EXPECT_FALSE(current.stale);
  EXPECT_EQ(current.config.latest, "20261027");
  EXPECT_EQ(current.config.notes_en, "Notice");

  auto requests = rig_.server().config_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["device"], rt.installation().id());
  EXPECT_EQ(requests[0]["run"], rt.state().identity().run_id);
  EXPECT_EQ(requests[0]["appVersion"], "20261026");
  CachedConfig cached = rt.files().read_state_file();
  EXPECT_EQ(cached.config, env);
  EXPECT_EQ(cached.fetched_at, kNow);
  EXPECT_EQ(cached.device, rt.installation().id());
}

TEST_F(RefreshTest, TheCachedConfigurationIsThereBeforeTheFirstRefreshAnswers) {
  std::string env = rig_.envelope(payload(kNow - 100, "20261030"));
  spit(rig_.state_dir() / std::string(words::kStateFile), json{{"config", env}, {"fetchedAt", 5}}.dump());
  rig_.server().on_config(rig_.server().held([](const httplib::Request&, httplib::Response& res) { res.status = 500; }));
  ServerRuntime& rt = rig_.runtime();
  rt.state().start_background_refresh("20261026");
  auto current = rt.state().current_remote_config();
  ASSERT_TRUE(current.loaded);
  EXPECT_EQ(current.config.latest, "20261030");
  EXPECT_FALSE(rt.state().wait_first_refresh(50ms));
  rig_.server().release();
  ASSERT_TRUE(rt.state().wait_first_refresh(30s));
  EXPECT_EQ(rt.state().current_remote_config().config.latest, "20261030");  // the failed fetch changed nothing
  EXPECT_EQ(rt.files().read_state_file().fetched_at, 5);
}

TEST_F(RefreshTest, ACachedConfigurationThatNoLongerVerifiesIsPassedOver) {
  std::string expired = rig_.signer().envelope(rig_.order({{"payload", payload(kNow - 200000).dump()}, {"iexp", kNow - 100000}}));
  std::string file = json{{"config", expired}, {"fetchedAt", 5}}.dump();
  spit(rig_.state_dir() / std::string(words::kStateFile), file);
  ServerRuntime& rt = rig_.runtime();
  testing::LogCapture logs;
  rt.state().start_background_refresh("20261026");
  EXPECT_FALSE(rt.state().current_remote_config().loaded);
  EXPECT_EQ(logs.count("verify"), 0);
  ASSERT_TRUE(rt.state().wait_first_refresh(30s));
  EXPECT_EQ(rig_.server().config_requests().size(), 1u);
}

TEST_F(RefreshTest, OneRefreshAtATimeAndAForcedCallerGetsItsOwn) {
  rig_.server().on_config(rig_.server().held([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(json{{"config", rig_.envelope(payload(kNow))}}.dump(), "application/json");
  }));
  ServerRuntime& rt = rig_.runtime();
  bool first = false, joined = false, forced = false;
  std::thread a([&] { first = rt.state().refresh_now(false); });
  rig_.server().wait_held(1);
  std::thread b([&] { joined = rt.state().refresh_now(false); });
  std::thread c([&] { forced = rt.state().refresh_and_get_state(); });
  while (rt.state().waiting_ForTesting() < 2) std::this_thread::sleep_for(1ms);
  rig_.server().release();
  a.join();
  b.join();
  c.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(joined);
  EXPECT_TRUE(forced);
  // The unforced caller shared the first fetch; the forced one made a second.
  EXPECT_EQ(rig_.server().config_requests().size(), 2u);
}

TEST_F(RefreshTest, AWaiterGivesUpAfterItsLimitWhileTheRefreshGoesOn) {
  rig_.server().on_config(rig_.server().held([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(json{{"config", rig_.envelope(payload(kNow))}}.dump(), "application/json");
  }));
  auto o = rig_.options();
  o.refresh_wait = 100ms;
  ServerRuntime& rt = rig_.runtime(o);
  testing::LogCapture logs;
  bool first = false;
  std::thread a([&] { first = rt.state().refresh_now(false); });
  rig_.server().wait_held(1);
  EXPECT_FALSE(rt.state().refresh_now(false));
  EXPECT_EQ(logs.attr("gave up waiting", "wait"), "100ms");
  rig_.server().release();
  a.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(rt.state().current_remote_config().loaded);
}

TEST_F(RefreshTest, AnEqualIssueTimeReplacesALowerOneIsRefused) {
  ServerRuntime& rt = rig_.runtime();
  testing::LogCapture logs;
  rig_.server().serve_envelope(rig_.envelope(payload(kNow, "20261027")));
  ASSERT_TRUE(rt.state().refresh_now(false));
  rig_.server().serve_envelope(rig_.envelope(payload(kNow, "20261028")));
  ASSERT_TRUE(rt.state().refresh_now(false));
  EXPECT_EQ(rt.state().current_remote_config().config.latest, "20261028");
  std::string kept = rt.files().read_state_file().config;
  rig_.server().serve_envelope(rig_.envelope(payload(kNow - 1, "20261099")));
  EXPECT_FALSE(rt.state().refresh_now(false));
  EXPECT_EQ(rt.state().current_remote_config().config.latest, "20261028");
  EXPECT_EQ(rt.files().read_state_file().config, kept);
  EXPECT_EQ(logs.attr("older than", "iat"), std::to_string(kNow - 1));
  EXPECT_EQ(logs.attr("older than", "current"), std::to_string(kNow));
}

TEST_F(RefreshTest, StaleAfterThreeDaysOfTrustedTime) {
  ServerRuntime& rt = rig_.runtime();
  const std::int64_t iat = kNow;
  rig_.server().serve_envelope(rig_.envelope(payload(iat)));
  ASSERT_TRUE(rt.state().refresh_now(false));
  rig_.unix_ = iat + kStaleAfter;
  EXPECT_FALSE(rt.state().current_remote_config().stale);
  rig_.unix_ = iat + kStaleAfter + 1;
  EXPECT_TRUE(rt.state().current_remote_config().stale);
  // A clock set back never makes the age negative: trusted time stays at iat.
  rig_.unix_ = iat - 5000;
  EXPECT_EQ(rt.state().trusted_now(), iat);
  EXPECT_EQ(rt.state().clock_floor(), iat);
  EXPECT_FALSE(rt.state().current_remote_config().stale);
}

TEST_F(RefreshTest, FailuresLeaveEverythingAsItWas) {
  ServerRuntime& rt = rig_.runtime();
  testing::LogCapture logs;
  rig_.server().on_config([](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content(R"({"error":"down for maintenance"})", "application/json");
  });
  EXPECT_FALSE(rt.state().refresh_now(false));
  EXPECT_EQ(logs.attr("fetch failed", "error"), "/v1/config: down for maintenance");
  EXPECT_EQ(logs.attr("fetch failed", "base"), rig_.server().base());
  rig_.server().serve_envelope(rig_.signer().envelope(rig_.order({{"payload", payload(kNow).dump()}, {"respace", "p"}})));
  EXPECT_FALSE(rt.state().refresh_now(false));
  EXPECT_EQ(logs.attr("does not verify", "error"), kErrSignatureInvalid.name);
  EXPECT_FALSE(rt.state().current_remote_config().loaded);
  EXPECT_EQ(rt.files().read_state_file().config, "");
}

}  // namespace
}  // namespace tobrin::server
