// Joining processes with apps, and which processes a launch ends.
#include "services/devices/process_match.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/log.h"

#include "services/devices/app_processes.h"

namespace tobrin::services::devices {
namespace {

AppRecord app(std::string id, std::string exe, std::string path) {
  AppRecord a;
  a.bundle_id = std::move(id);
  a.bundle_executable = std::move(exe);
  a.path = std::move(path);
  return a;
}

RunningProcess proc(std::string name, std::string path, bool is_app = true, std::uint64_t pid = 10) {
  return RunningProcess{is_app, std::move(name), pid, std::move(path), kZeroProcessTime};
}

const std::string kBundle = "/private/var/containers/Bundle/Application/";

TEST(ProcessMatchTest, ExecutableKeys) {
  EXPECT_EQ(executable_key(app("a", "Exe", "")), "Exe");
  EXPECT_EQ(executable_key(app("a", "", kBundle + "U/Maps.app")), "Maps");
  EXPECT_EQ(executable_key(app("a", "", kBundle + "U/Tool/")), "Tool");
  EXPECT_EQ(executable_key(app("a", "", "")), ".");
  EXPECT_EQ(process_executable(proc("N", "")), "N");
  EXPECT_EQ(process_executable(proc("N", "///")), "N");
  EXPECT_EQ(process_executable(proc("N", "/a/b/Exe/")), "Exe");
}

TEST(ProcessMatchTest, TableOfProcesses) {
  std::vector<AppRecord> apps = {
      app("com.a.one", "Shared", kBundle + "1/One.app"),
      app("com.a.two", "Shared", kBundle + "2/Two.app"),
      app("com.a.notes", "Notes", kBundle + "3/Notes.app"),
      app("com.a.notes", "Notes", kBundle + "3/Notes.app"),  // listed twice: not ambiguous
      app("com.a.outer", "Outer", "/Applications/Outer.app"),
      app("com.a.inner", "Inner", "/Applications/Outer.app/PlugIns/Inner.appex"),
  };
  auto index = index_apps_by_executable(apps);
  struct Case {
    RunningProcess p;
    std::string want;  // bundle id or "" for no match
  };
  const Case cases[] = {
      {proc("Shared", "Shared"), ""},                                   // the name two apps share
      {proc("x", kBundle + "2/Two.app/Shared"), "com.a.two"},           // a path inside one bundle still matches
      {proc("Notes", ""), "com.a.notes"},                               // empty path: the name alone
      {proc("Other", "Notes"), "com.a.notes"},                          // the bare path is the executable
      {proc("Notes", "/usr/bin/other"), ""},                            // a path given: the name plays no part
      {proc("x", "/Applications/Outer.app/PlugIns/Inner.appex/Inner"), "com.a.inner"},  // the longer bundle path
      {proc("x", "3/Notes.app/Notes"), "com.a.notes"},                  // a tail of bundle path + executable
      // Prefix stripped on one side only: still a tail of bundle path + executable.
      {proc("x", "file:///private" + kBundle.substr(8) + "1/One.app/Shared"), "com.a.one"},
  };
  for (const auto& c : cases) {
    const AppRecord* got = find_app_for_process(apps, index, c.p);
    EXPECT_EQ(got == nullptr ? std::string() : got->bundle_id, c.want) << c.p.Name << " " << c.p.RealAppName;
  }
  auto rows = process_details({proc("Notes", ""), proc("launchd", "/sbin/launchd", false)}, apps);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["CFBundleIdentifier"], "com.a.notes");
  EXPECT_EQ(rows[1]["CFBundleIdentifier"], "");
  EXPECT_EQ(rows[1]["CFBundleExecutable"], "launchd");
  EXPECT_EQ(rows[1]["Pid"], 10u);
}

TEST(LaunchMatchTest, OnlyProcessesInsideTheBundleAreEnded) {
  AppRecord notes = app("com.a.notes", "Notes", kBundle + "3/Notes.app");
  EXPECT_TRUE(process_matches_executable(proc("Notes", ""), notes, "Notes"));
  EXPECT_TRUE(process_matches_executable(proc("x", "Notes"), notes, "Notes"));
  EXPECT_TRUE(process_matches_executable(proc("x", kBundle + "3/Notes.app/Notes"), notes, "Notes"));
  EXPECT_FALSE(process_matches_executable(proc("x", "3/Notes.app/Notes"), notes, "Notes"));  // a part is not enough
  EXPECT_FALSE(process_matches_executable(proc("x", kBundle + "3/Notes.appx/Notes"), notes, "Notes"));
  EXPECT_FALSE(process_matches_executable(proc("x", "/a/Notes"), app("id", "Notes", ""), "Notes"));
  device::Device d;
  for (auto [v, want] : {std::pair<std::string, std::optional<int>>{"26.0.1", 26}, {" 17 ", 17}, {"", std::nullopt},
                         {"x.1", std::nullopt}}) {
    d.properties.product_version = v;
    EXPECT_EQ(device_major_version(&d), want) << v;
  }
  EXPECT_EQ(device_major_version(nullptr), std::nullopt);
}

// A device whose running instances of the app go away after `gone_after`
// process lists (never when negative); `on_list` runs with each list.
class PollingInstruments final : public Instruments {
 public:
  int gone_after = -1;
  int lists = 0;
  std::function<Result<void>(int)> on_list = [](int) -> Result<void> { return {}; };

  void close() override {}
  Result<std::vector<RunningProcess>> process_list(const Context&) override {
    ++lists;
    TRY(on_list(lists));
    if (gone_after >= 0 && lists >= gone_after) return std::vector<RunningProcess>{proc("launchd", "/sbin/launchd", false, 1)};
    return std::vector<RunningProcess>{proc("Notes", kBundle + "3/Notes.app/Notes", true, 77)};
  }
  Result<std::uint64_t> launch(const Context&, const std::string&, const LaunchOptions&) override { return 1; }
  Result<void> kill(const Context&, std::uint64_t) override { return {}; }
  Result<nlohmann::ordered_json> hardware_information(const Context&) override { return unused(); }
  Result<nlohmann::ordered_json> network_information(const Context&) override { return unused(); }
  Result<ByteBuffer> take_screenshot(const Context&) override { return unused(); }
  Result<nlohmann::json> sysmon_system_attributes(const Context&) override { return unused(); }
  Result<nlohmann::json> sysmon_process_attributes(const Context&) override { return unused(); }

 private:
  static std::unexpected<Error> unused() { return fail("not asked of this device"); }
};

// The warnings logged while the object lives.
class Warnings {
 public:
  Warnings() {
    log::set_sink([this](const log::Record& r) {
      if (r.level != log::Level::kWarn) return;
      std::string line = r.message;
      for (const auto& a : r.attrs) line += " " + a.key + "=" + a.value;
      lines.push_back(line);
    });
  }
  ~Warnings() { log::set_sink({}); }
  std::vector<std::string> lines;
};

TEST(LaunchMatchTest, EndedInstancesAreAwaitedTenTimes) {
  using namespace std::chrono_literals;
  AppRecord notes = app("com.a.notes", "Notes", kBundle + "3/Notes.app");
  {
    // Instances that outlive every check: ten lists 150 ms apart, one warning.
    PollingInstruments ins;
    Warnings warnings;
    auto start = Clock::now();
    wait_process_gone(Context(), ins, notes, "Notes");
    EXPECT_GE(Clock::now() - start, kGoneChecks * kGonePeriod);
    EXPECT_EQ(ins.lists, kGoneChecks);
    EXPECT_EQ(warnings.lines, std::vector<std::string>{"apps: launch: instances still running bundle=com.a.notes exec=Notes"});
  }
  {
    // Gone at the third check: no more lists, no warning.
    PollingInstruments ins;
    ins.gone_after = 3;
    Warnings warnings;
    wait_process_gone(Context(), ins, notes, "Notes");
    EXPECT_EQ(ins.lists, 3);
    EXPECT_TRUE(warnings.lines.empty());
  }
  {
    // The caller's context ends during the wait: it ends at once, silently.
    PollingInstruments ins;
    std::stop_source stop;
    ins.on_list = [&](int n) -> Result<void> {
      if (n == 2) stop.request_stop();
      return {};
    };
    Warnings warnings;
    wait_process_gone(Context(stop.get_token(), Clock::time_point::max()), ins, notes, "Notes");
    EXPECT_EQ(ins.lists, 2);
    EXPECT_TRUE(warnings.lines.empty());
  }
  {
    // A list that fails: one warning with its error, no further checks.
    PollingInstruments ins;
    ins.on_list = [](int n) -> Result<void> {
      if (n == 4) return fail("instruments: channel closed");
      return {};
    };
    Warnings warnings;
    wait_process_gone(Context(), ins, notes, "Notes");
    EXPECT_EQ(ins.lists, 4);
    EXPECT_EQ(warnings.lines,
              std::vector<std::string>{"apps: launch: waiting for ended instances bundle=com.a.notes error=instruments: channel closed"});
  }
}

TEST(ProcessMatchTest, StartDateIsATimeInUtc) {
  using namespace std::chrono;
  const struct {
    ProcessTime t;
    const char* text;
  } cases[] = {
      {kZeroProcessTime, "0001-01-01T00:00:00Z"},  // the device gave no date
      {ProcessTime{sys_days{2024y / 5 / 1} + 8h + 30min + 250ms}, "2024-05-01T08:30:00.25Z"},
      {ProcessTime{sys_days{2026y / 12 / 31} + 23h + 59min + 59s + 999999us}, "2026-12-31T23:59:59.999999Z"},
      {ProcessTime{sys_days{1970y / 1 / 1} - 500ms}, "1969-12-31T23:59:59.5Z"},  // before the epoch
  };
  for (const auto& c : cases) EXPECT_EQ(process_time_text(c.t), c.text);
  RunningProcess p = proc("N", "");
  p.StartDate = cases[1].t;
  EXPECT_EQ(p.to_json()["StartDate"], "2024-05-01T08:30:00.25Z");
  EXPECT_EQ(proc("N", "").to_json()["StartDate"], "0001-01-01T00:00:00Z");
}

}  // namespace
}  // namespace tobrin::services::devices
