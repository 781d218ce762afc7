// Event names and the journal's limits.
#include "server/usage_journal.h"

#include <gtest/gtest.h>

namespace tobrin::server {
namespace {

TEST(EventNames, Normalise) {
  struct Case {
    std::string_view name, detail, want;
  };
  const Case cases[] = {
      {"user-app", "install", "user_app_install"},
      {"all-monitor", "", "all_monitor"},
      {"TOOLS", "wifi_connect", "tools_wifi_connect"},
      {"tab", "INFO", "tab_info"},
      {"menu", "设备信息", "menu"},           // a Chinese-only title cleans to nothing
      {"设备信息", "x", ""},                  // so does such a name: not recorded
      {"--!!--", "start", ""},
      {"  Process_Monitor  ", "--stop--", "process_monitor_stop"},
      {"123abc", "", "abc"},                  // leading digits go
      {"_9_x", "", "x"},
      {"a\xff\xfe" "b", "", "a_b"},           // bytes that are no UTF-8
      {"backup-restore", "start-partial-backup", "backup_restore_start_partial_backup"},
      // 48 characters at most; a long detail is cut, and so is a trailing "_".
      {"console-log", "export-log-and-then-some-more-words-here-x", "console_log_export_log_and_then_some_more_words"},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", "detail",
       "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv"},
  };
  for (const auto& c : cases) {
    std::string got = normalize_event_name(c.name, c.detail);
    EXPECT_EQ(got, c.want) << c.name << " / " << c.detail;
    EXPECT_LE(got.size(), kEventNameLimit);
  }
  EXPECT_EQ(normalize_event_key(std::string(47, 'a') + "-b"), std::string(47, 'a'));
}

TEST(EventFields, KeepOnlyShortPlainPairs) {
  EXPECT_FALSE(normalize_event_fields({}));
  // One row for each reason to refuse a pair: a space in the value, an empty key, an empty value,
  // then a key and a value of 33 characters, one too many. The last row shows that 32 still pass.
  auto m = normalize_event_fields({{"Page Name", "home-1"},
                                   {"x", "has space"},
                                   {"", "v"},
                                   {"k", ""},
                                   {std::string(33, 'k'), "v"},
                                   {"long", std::string(33, 'v')},
                                   {"ok_key", std::string(32, 'v')}});
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (EventFields{{"page_name", "home-1"}, {"ok_key", std::string(32, 'v')}}));
  EXPECT_FALSE(normalize_event_fields({{"你好", "v"}}));
}

// A clock the test moves by hand. The function reads `now` through `this`, so the clock must stay
// in place and outlive the journal that uses it.
struct ManualClock {
  EventJournal::Clock::time_point now{};
  std::function<EventJournal::Clock::time_point()> fn() {
    return [this] { return now; };
  }
};

TEST(Journal, NumbersTimesAndCategories) {
  ManualClock clock;
  EventJournal j(clock.fn());
  // The journal took its start time in the constructor, so the next event comes 1.999 ms after it;
  // times are cut to whole milliseconds, giving 1.
  clock.now += std::chrono::microseconds(1999);
  j.log_usage_event("user-app", "install");
  // This name cleans to "", so it adds one to the dropped count and takes no number: the next
  // event is 1, not 2.
  j.log_usage_event("设备", "");
  clock.now += std::chrono::milliseconds(2500);
  j.append_event("error", "boom", {{"code", "E_1"}});
  // The category is compared exactly, so "Error" is not "error" and is filed as "feature".
  j.append_event("Error", "other");
  clock.now += std::chrono::milliseconds(500);
  auto c = j.close();
  ASSERT_TRUE(c);
  ASSERT_EQ(c->events.size(), 3u);
  EXPECT_EQ(c->events[0], (UsageEvent{0, 1, "feature", "user_app_install", {}}));
  EXPECT_EQ(c->events[1], (UsageEvent{1, 2501, "error", "boom", {{"code", "E_1"}}}));
  EXPECT_EQ(c->events[2].c, "feature");
  EXPECT_EQ(c->dropped, 1);
  // 1.999 + 2500 + 500 ms make 3001.999 ms, cut to 3 whole seconds.
  EXPECT_EQ(c->duration, 3);
  // An empty field map is left out of the record; the second record has a pair and so carries "m".
  EXPECT_EQ(encode(c->events[0]).dump(), R"({"i":0,"t":1,"c":"feature","e":"user_app_install"})");
  EXPECT_EQ(encode(c->events[1]).dump(), R"({"i":1,"t":2501,"c":"error","e":"boom","m":{"code":"E_1"}})");

  // Closed: nothing more is kept, and there is no second report.
  j.log_usage_event("late", "");
  EXPECT_FALSE(j.close());
}

// 2001 events are one more than the limit: number 0 ("e_0") is pushed out and counted as dropped,
// and the others keep their numbers, 1 to 2000.
TEST(Journal, KeepsTheNewest2000) {
  EventJournal j;
  for (int i = 0; i < 2001; ++i) j.log_usage_event("e", std::to_string(i));
  auto c = j.close();
  ASSERT_EQ(c->events.size(), 2000u);
  EXPECT_EQ(c->events.front().i, 1);
  EXPECT_EQ(c->events.front().e, "e_1");
  EXPECT_EQ(c->events.back().i, 2000);
  EXPECT_EQ(c->dropped, 1);
}

}  // namespace
}  // namespace tobrin::server
