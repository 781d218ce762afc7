// Run reports against the HTTPS stand-in: the report as sent, queueing when
// the send fails, delivery with its delay by a later refresh, and a report
// queued while a flush is delivering another.
#include "server/run_reports.h"

#include <gtest/gtest.h>

#include "server/testing/runtime_rig.h"

namespace tobrin::server {
namespace {

using nlohmann::json;
using testing::kNow;
using testing::slurp;
using testing::spit;
using namespace std::chrono_literals;

void fail_with(int status, testing::AppServer& s) {
  s.on_run([status](const httplib::Request&, httplib::Response& res) { res.status = status; });
}

// The text a report is sent and queued as, member for member.
TEST(RunReportText, EncodedBytes) {
  RunReport full{2, 1, "r-1", "20261026", "windows", "dev \"x\"", 12, "window closed",
                 std::vector<UsageEvent>{{0, 1, "feature", "a", {}}, {1, 2, "error", "b", {{"code", "E_1"}, {"at", "x"}}}},
                 3, 90};
  RunReport bare;
  bare.events.emplace();
  struct Case {
    QueuedRunReport queued;
    const char* text;
  };
  const Case cases[] = {
      {{1714552201, full},
       R"({"savedAt":1714552201,"report":{"v":2,"ver":1,"run":"r-1","appVersion":"20261026","os":"windows",)"
       R"("device":"dev \"x\"","duration":12,"reason":"window closed","events":[{"i":0,"t":1,"c":"feature","e":"a"},)"
       R"({"i":1,"t":2,"c":"error","e":"b","m":{"at":"x","code":"E_1"}}],"dropped":3,"delay":90}})"},
      {{-1, RunReport{}},
       R"({"savedAt":-1,"report":{"v":2,"ver":1,"run":"","appVersion":"","os":"","device":"","duration":0,)"
       R"("reason":"","events":null,"dropped":0}})"},
      {{0, bare},
       R"({"savedAt":0,"report":{"v":2,"ver":1,"run":"","appVersion":"","os":"","device":"","duration":0,)"
       R"("reason":"","events":[],"dropped":0}})"},
      {{5, std::nullopt}, R"({"savedAt":5,"report":null})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.queued).dump(), c.text);
    QueuedRunReport back;
    ASSERT_TRUE(decode(json::parse(c.text), back)) << c.text;
    EXPECT_EQ(back.saved_at, c.queued.saved_at);
    EXPECT_EQ(back.report, c.queued.report) << c.text;
  }
}

// What a queued report file may hold: absent and null members keep their
// defaults, unknown ones are ignored, any member of another type fails.
TEST(RunReportText, DecodeAcceptsAndRejects) {
  const auto report = [](std::optional<std::vector<UsageEvent>> events) {
    RunReport r;
    r.events = std::move(events);
    return r;
  };
  struct Case {
    const char* text;
    std::optional<RunReport> want;  // nullopt: the decode fails
  };
  const Case cases[] = {
      {R"({})", report(std::nullopt)},
      {R"({"events":null,"delay":null,"v":null,"extra":[1]})", report(std::nullopt)},
      {R"({"events":[]})", report(std::vector<UsageEvent>{})},
      {R"({"events":[null,{"i":3,"m":{"k":"v"},"x":1}]})", report(std::vector<UsageEvent>{{}, {3, 0, "", "", {{"k", "v"}}}})},
      {R"({"events":[{"m":null}]})", report(std::vector<UsageEvent>{{}})},
      {R"({"events":5})", std::nullopt},
      {R"({"events":{}})", std::nullopt},
      {R"({"events":[7]})", std::nullopt},
      {R"({"events":[{"i":"x"}]})", std::nullopt},
      {R"({"events":[{"i":1.5}]})", std::nullopt},
      {R"({"events":[{"m":[]}]})", std::nullopt},
      {R"({"events":[{"m":"k"}]})", std::nullopt},
      {R"({"events":[{"m":{"k":1}}]})", std::nullopt},
      {R"({"events":[{"m":{"k":null}}]})", std::nullopt},
      {R"({"events":[{"m":{"a":"b","k":{}}}]})", std::nullopt},
      {R"({"v":1.5})", std::nullopt},
      {R"({"run":7})", std::nullopt},
      {R"({"delay":"9"})", std::nullopt},
      {R"([])", std::nullopt},
      {R"("report")", std::nullopt},
  };
  for (const Case& c : cases) {
    RunReport got;
    const bool ok = decode(json::parse(c.text), got);
    EXPECT_EQ(ok, c.want.has_value()) << c.text;
    if (ok && c.want) {
      EXPECT_EQ(got, *c.want) << c.text;
    }
  }
  struct QueuedCase {
    const char* text;
    bool ok;
    bool has_report;  // when it reads
  };
  const QueuedCase queued[] = {
      {R"({"savedAt":1})", true, false},
      {R"({"savedAt":1,"report":null})", true, false},
      {R"({"savedAt":1,"report":{}})", true, true},
      {R"({"savedAt":1,"report":5})", false, false},
      {R"({"savedAt":1,"report":{"v":"x"}})", false, false},
      {R"({"savedAt":"x","report":{}})", false, false},
      {R"({"savedAt":1,"report":[]})", false, false},
  };
  for (const QueuedCase& c : queued) {
    QueuedRunReport got;
    EXPECT_EQ(decode(json::parse(c.text), got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got.report.has_value(), c.has_report) << c.text;
    }
  }
}

class RunReportTest : public ::testing::Test {
 protected:
  std::filesystem::path queue_file() { return rig_.state_dir() / std::string(words::kQueuedReportFile); }
  testing::RuntimeRig rig_;
};

TEST_F(RunReportTest, TheReportAsSentOncePerRun) {
  ServerRuntime& rt = rig_.runtime();
  rt.state().start_background_refresh("20261026");
  ASSERT_TRUE(rt.state().wait_first_refresh(30s));
  rt.journal().log_usage_event("user-app", "install");
  rt.journal().log_usage_event("设备", "");
  rt.reports().send_run_report("window closed");
  rt.reports().send_run_report("again");
  rt.journal().log_usage_event("late", "");
  auto bodies = rig_.server().run_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  json sent = json::parse(bodies[0]);
  std::string want = R"({"v":2,"ver":1,"run":")" + rt.state().identity().run_id + R"(","appVersion":"20261026","os":"windows","device":")" +
                     rt.installation().id() + R"(","duration":)" + std::to_string(sent["duration"].get<int>()) +
                     R"(,"reason":"window closed","events":[{"i":0,"t":)" + std::to_string(sent["events"][0]["t"].get<int>()) +
                     R"(,"c":"feature","e":"user_app_install"}],"dropped":1})";
  EXPECT_EQ(bodies[0], want);
  EXPECT_FALSE(std::filesystem::exists(queue_file()));
}

TEST_F(RunReportTest, ARunWithoutEventsReportsNull) {
  ServerRuntime& rt = rig_.runtime();
  rt.reports().send_run_report("update");
  json sent = json::parse(rig_.server().run_bodies().at(0));
  EXPECT_TRUE(sent["events"].is_null());
  EXPECT_EQ(sent["dropped"], 0);
  EXPECT_EQ(sent["reason"], "update");
  EXPECT_FALSE(sent.contains("delay"));
}

TEST_F(RunReportTest, AnUndeliveredReportWaitsForTheNextRunsFirstRefresh) {
  fail_with(500, rig_.server());
  std::string first_run;
  {
    ServerRuntime& rt = rig_.runtime();
    testing::LogCapture logs;
    rt.journal().log_usage_event("tools", "reboot");
    rt.reports().send_run_report("window closed");
    first_run = rt.state().identity().run_id;
    EXPECT_EQ(logs.count("queued for the next start"), 1);
  }
  json queued = json::parse(slurp(queue_file()));
  EXPECT_EQ(queued["savedAt"], kNow);
  EXPECT_EQ(queued["report"]["run"], first_run);
  EXPECT_TRUE(slurp(queue_file()).starts_with(R"({"savedAt":)" + std::to_string(kNow) + R"(,"report":{"v":2,)"));

  fail_with(204, rig_.server());
  rig_.unix_ = kNow + 90;
  ServerRuntime& next = rig_.runtime();
  testing::LogCapture logs;
  next.state().start_background_refresh("20261026");  // its fetch fails; the flush still runs
  ASSERT_TRUE(next.state().wait_first_refresh(30s));
  auto bodies = rig_.server().run_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  json delivered = json::parse(bodies[1]);
  json want = queued["report"];
  want["delay"] = 90;
  EXPECT_EQ(delivered, want);
  EXPECT_EQ(bodies[1].substr(bodies[1].size() - 11), R"("delay":90})");
  EXPECT_FALSE(std::filesystem::exists(queue_file()));
  EXPECT_EQ(logs.attr("queued run report delivered", "run"), first_run);
  EXPECT_EQ(logs.attr("queued run report delivered", "delay"), "90");
}

TEST_F(RunReportTest, OnlyTheLastUndeliveredReportIsKept) {
  fail_with(500, rig_.server());
  std::string second;
  for (int run = 0; run < 2; ++run) {
    ServerRuntime& rt = rig_.runtime();
    rt.reports().send_run_report("window closed");
    second = rt.state().identity().run_id;
  }
  EXPECT_EQ(json::parse(slurp(queue_file()))["report"]["run"], second);
}

TEST_F(RunReportTest, AClockThatRanBackGivesNoDelay) {
  fail_with(500, rig_.server());
  rig_.runtime().reports().send_run_report("x");
  fail_with(204, rig_.server());
  rig_.unix_ = kNow - 1000;
  ServerRuntime& rt = rig_.runtime();
  rt.reports().flush_queued_run_reports();
  EXPECT_FALSE(json::parse(rig_.server().run_bodies().back()).contains("delay"));
}

TEST_F(RunReportTest, UnreadableQueuedReportsStayUntilReplaced) {
  ServerRuntime& rt = rig_.runtime();
  for (std::string bad : {"not json", R"({"savedAt":1,"report":null})", R"({"savedAt":1,"report":{"run":""}})",
                          R"({"savedAt":"x","report":{"run":"r"}})"}) {
    spit(queue_file(), bad);
    EXPECT_FALSE(rt.reports().load_queued_run_reports()) << bad;
    rt.reports().flush_queued_run_reports();
    EXPECT_EQ(slurp(queue_file()), bad);
  }
  EXPECT_TRUE(rig_.server().run_bodies().empty());
}

TEST_F(RunReportTest, AReportQueuedDuringAFlushIsNeitherLostNorSentTwice) {
  fail_with(500, rig_.server());
  std::string first_run;
  {
    ServerRuntime& rt = rig_.runtime();
    rt.reports().send_run_report("window closed");
    first_run = rt.state().identity().run_id;
  }
  // The first run's report is held on its way; any other report is refused.
  rig_.server().on_run([&](const httplib::Request& req, httplib::Response& res) {
    if (json::parse(req.body)["run"] == first_run) {
      rig_.server().held([](const httplib::Request&, httplib::Response& r) { r.status = 204; })(req, res);
    } else {
      res.status = 500;
    }
  });
  ServerRuntime& flushing = rig_.runtime();
  std::thread flush([&] { flushing.reports().flush_queued_run_reports(); });
  rig_.server().wait_held(1);
  std::string racing_run;
  {
    ServerRuntime& racing = rig_.runtime();  // a window closing meanwhile
    racing.reports().send_run_report("window closed");
    racing_run = racing.state().identity().run_id;
  }
  rig_.server().release();
  flush.join();
  ASSERT_TRUE(std::filesystem::exists(queue_file()));
  EXPECT_EQ(json::parse(slurp(queue_file()))["report"]["run"], racing_run);

  fail_with(204, rig_.server());
  flushing.reports().flush_queued_run_reports();
  EXPECT_FALSE(std::filesystem::exists(queue_file()));
  int first = 0, racing = 0;
  for (const auto& b : rig_.server().run_bodies()) {
    first += json::parse(b)["run"] == first_run;
    racing += json::parse(b)["run"] == racing_run;
  }
  EXPECT_EQ(first, 2);   // refused once at its shutdown, delivered once
  EXPECT_EQ(racing, 2);  // refused once at its shutdown, delivered once
}

}  // namespace
}  // namespace tobrin::server
