#include "unback/readers/personal/calendar.h"

#include "testing/test_util/read_result.h"
#include "unback/readers/personal/ics_text.h"
#include "unback/readers/personal/testing/personal_test_env.h"

namespace tobrin::unback::personal {
namespace {

using test_util::error_text;
using test_util::records_json;

namespace fs = std::filesystem;

constexpr const char* kCalendarDb = "var/mobile/Library/Calendar/Calendar.sqlitedb";
constexpr std::int64_t k2001 = 978307200;

const std::string kSchema =
    "CREATE TABLE Store(ROWID INTEGER PRIMARY KEY, name TEXT, type INTEGER);"
    "CREATE TABLE Calendar(ROWID INTEGER PRIMARY KEY, title TEXT, store_id INTEGER);"
    "CREATE TABLE CalendarItem(ROWID INTEGER PRIMARY KEY, summary TEXT, description TEXT, start_date REAL,"
    " end_date REAL, all_day INTEGER, calendar_id INTEGER, entity_type INTEGER);"
    "INSERT INTO Store VALUES(1, 'Default', 0), (2, 'CalDAV', 2);"
    "INSERT INTO Calendar VALUES(1, 'Home', 1), (2, 'Work', 2);";

using Events = std::vector<CalendarEvent>;

void expect_event(const CalendarEvent& e, std::int64_t id, const std::string& title, std::int64_t start,
                  std::int64_t end, const std::string& notes, bool is_user) {
  EXPECT_EQ(e.ID, id);
  EXPECT_EQ(e.Title, title);
  EXPECT_EQ(e.Start, start);
  EXPECT_EQ(e.End, end);
  EXPECT_EQ(e.Notes, notes);
  EXPECT_EQ(e.IsUser, is_user);
}

class CalendarTest : public PersonalTest {};

TEST_F(CalendarTest, EveryTimeIsConvertedAndOnlyTheDeviceStoreIsLocal) {
  make_db(in_tree(kCalendarDb),
          kSchema +
              "INSERT INTO CalendarItem VALUES(10, 'zero', NULL, 0, 3600, 0, 1, 2);"
              "INSERT INTO CalendarItem VALUES(11, 'neg', 'n', -0.5, -7200.9, 0, 2, 2);"
              "INSERT INTO CalendarItem VALUES(12, NULL, 'a,b', 12.9, 100, 0, 9, 2);"
              "INSERT INTO CalendarItem VALUES(13, 'no start', '', NULL, 100, 0, 1, 2);"
              "INSERT INTO CalendarItem VALUES(14, 'text start', '', 'soon', 100, 0, 1, 2);"
              "INSERT INTO CalendarItem VALUES(15, 'later', '', 5000, 6000, 0, 1, 2);");
  const Events events = MUST(read_calendar_events(tree()));
  ASSERT_EQ(events.size(), 4u);
  expect_event(events[0], 11, "neg", k2001, k2001 - 7200, "n", false);
  expect_event(events[1], 10, "zero", k2001, k2001 + 3600, "", true);
  expect_event(events[2], 12, "", k2001 + 12, k2001 + 100, "a,b", false);
  expect_event(events[3], 15, "later", k2001 + 5000, k2001 + 6000, "", true);

  const auto r = read_calendar_events(tree());
  EXPECT_TRUE(r);
  ASSERT_EQ(records_json(r).size(), 4u);
  EXPECT_EQ(records_json(r)[1].dump(),
            R"({"ID":10,"Title":"zero","Start":978307200,"End":978310800,"Notes":"","IsUser":true,"AllDay":false})");
}

// All-day events as the device stores them: the UTC midnights of their first
// day and of the day after the last (or a second before it). They are dates
// in the file, the same day wherever it is opened; an event at a time stays
// an instant.
TEST_F(CalendarTest, AllDayEventsAreWrittenAsDates) {
  // 2024-12-31 00:00 UTC is 757296000 seconds after 2001.
  make_db(in_tree(kCalendarDb),
          kSchema +
              "INSERT INTO CalendarItem VALUES(1, 'New Year''s Eve', '', 757296000, 757382400, 1, 1, 2);"
              "INSERT INTO CalendarItem VALUES(2, 'Trip', '', 757382400, 757641599, 1, 1, 2);"
              "INSERT INTO CalendarItem VALUES(3, 'Call', '', 757400400, 757404000, 0, 1, 2);"
              "INSERT INTO CalendarItem VALUES(4, 'Unset', '', 757468800, 757555200, NULL, 1, 2);");
  const Events events = MUST(read_calendar_events(tree()));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[0].AllDay);
  EXPECT_TRUE(events[1].AllDay);
  EXPECT_FALSE(events[2].AllDay);
  EXPECT_FALSE(events[3].AllDay);
  EXPECT_EQ(records_json(read_calendar_events(tree()))[0]["AllDay"], true);

  const fs::path file = dir.path() / "days.ics";
  std::ofstream(file, std::ios::binary) << write_ics_events(events);
  const auto ours = read_cards("ics", file)["components"];
  EXPECT_EQ(prop_values(ours[0], "DTSTART"), std::vector<std::string>{"20241231"});
  const nlohmann::json parsed = read_parsed_cards("ics", file);
  ASSERT_EQ(parsed.size(), 4u);
  const auto day = [](const char* d) { return nlohmann::json{{"date", d}}; };
  EXPECT_EQ(parsed[0]["start"], day("2024-12-31"));
  EXPECT_EQ(parsed[0]["end"], day("2025-01-01"));  // the day after, as the format counts it
  EXPECT_EQ(parsed[1]["start"], day("2025-01-01"));
  EXPECT_EQ(parsed[1]["end"], day("2025-01-04"));
  EXPECT_EQ(parsed[2]["start"], (nlohmann::json{{"utc", "2025-01-01T05:00:00"}}));
  EXPECT_EQ(parsed[3]["end"], (nlohmann::json{{"utc", "2025-01-03T00:00:00"}}));

  // Times a payload may carry that no calendar holds: no date line, no overflow.
  CalendarEvent far = events[0];
  far.Start = INT64_MAX;
  far.End = INT64_MAX;
  CalendarEvent before = events[0];
  before.Start = INT64_MIN;
  before.End = INT64_MIN + 1;
  const std::string text = write_ics_events({far, before});
  EXPECT_EQ(text.find("DTSTART"), std::string::npos) << text;
  EXPECT_EQ(text.find("DTEND"), std::string::npos) << text;
}

TEST_F(CalendarTest, OldDatabasesAreReadFromTheirEventTable) {
  make_db(in_tree(kCalendarDb),
          "CREATE TABLE Event(ROWID INTEGER PRIMARY KEY, summary TEXT, description TEXT, start_date REAL,"
          " end_date REAL, calendar_id INTEGER);"
          "INSERT INTO Event VALUES(3, 'old', 'x', 20, 30, 1), (2, 'older', NULL, 10, 20, 1);");
  const Events events = MUST(read_calendar_events(tree()));
  ASSERT_EQ(events.size(), 2u);
  expect_event(events[0], 2, "older", k2001 + 10, k2001 + 20, "", true);
  expect_event(events[1], 3, "old", k2001 + 20, k2001 + 30, "x", true);
}

TEST_F(CalendarTest, AMissingFileIsAnEmptyListAndAnUnreadableOneAnError) {
  auto missing = read_calendar_events(tree());
  EXPECT_TRUE(missing);
  EXPECT_EQ(records_json(missing).dump(), "[]");

  // Neither event table: a database this reader cannot read, not one without events.
  make_db(in_tree(kCalendarDb), "CREATE TABLE Other(x);");
  auto no_tables = read_calendar_events(tree());
  EXPECT_FALSE(no_tables);
  EXPECT_NE(error_text(no_tables).find("no such table: CalendarItem"), std::string::npos) << error_text(no_tables);

  fs::remove(in_tree(kCalendarDb));
  make_db(in_tree(kCalendarDb),
          "CREATE TABLE Store(ROWID INTEGER PRIMARY KEY, type INTEGER);"
          "CREATE TABLE Calendar(ROWID INTEGER PRIMARY KEY, store_id INTEGER);"
          "CREATE TABLE CalendarItem(ROWID INTEGER PRIMARY KEY, summary TEXT, calendar_id INTEGER);");
  auto wrong_columns = read_calendar_events(tree());
  EXPECT_FALSE(wrong_columns);
  EXPECT_NE(error_text(wrong_columns).find("no such column"), std::string::npos) << error_text(wrong_columns);

  fs::remove(in_tree(kCalendarDb));
  std::ofstream(in_tree(kCalendarDb)) << std::string(4096, 'x');
  auto broken = read_calendar_events(tree());
  EXPECT_FALSE(broken);
  EXPECT_NE(error_text(broken).find("not a database"), std::string::npos) << error_text(broken);
}

TEST_F(CalendarTest, IcsEscapeRunsItsStepsInOrder) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a,b;c\\d", "a\\,b\\;c\\\\d"},
      {"l1\r\nl2\rl3\nl4", "l1\\nl2\\nl3\\nl4"},
      {"\r\r\n", "\\n\\n"},
      {"\\n", "\\\\n"},
      {"time: 10:30", "time: 10:30"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ics_escape(c.in), c.out) << c.in;
}

TEST_F(CalendarTest, UtcDateTimesAndTheirLimits) {
  EXPECT_EQ(format_ics_date_time(0), "19700101T000000Z");
  EXPECT_EQ(format_ics_date_time(k2001 + 12), "20010101T000012Z");
  EXPECT_EQ(format_ics_date_time(253402300799), "99991231T235959Z");
  EXPECT_EQ(format_ics_date_time(253402300800), "");
  EXPECT_EQ(format_ics_date_time(INT64_MIN), "");
}

TEST_F(CalendarTest, TheWrittenFileReadsBackWithEveryLineAndValue) {
  const Events events = {
      {7, "Meeting, room 1; \\ \"A\"", 1700000000, 1700003600, "line 1\r\nline 2\rline 3\nend", true},
      {8, "", 0, -5, "", false},
      {7, "same id", 1700000000, 0, "", false},
  };
  const std::string text = write_ics_events(events);
  const fs::path file = dir.path() / "events.ics";
  std::ofstream(file, std::ios::binary) << text;
  const auto cards = read_cards("ics", file);
  const auto& comps = cards["components"];
  ASSERT_EQ(comps.size(), 3u);
  EXPECT_EQ(prop_values(comps[0], "SUMMARY"), std::vector<std::string>{"Meeting, room 1; \\ \"A\""});
  EXPECT_EQ(prop_values(comps[0], "DESCRIPTION"), std::vector<std::string>{"line 1\nline 2\nline 3\nend"});
  EXPECT_EQ(prop_values(comps[0], "DTSTART"), std::vector<std::string>{"20231114T221320Z"});
  EXPECT_EQ(prop_values(comps[0], "DTEND"), std::vector<std::string>{"20231114T231320Z"});
  EXPECT_EQ(prop_values(comps[1], "SUMMARY"), std::vector<std::string>{""});
  EXPECT_TRUE(prop_values(comps[1], "DTSTART").empty());
  EXPECT_TRUE(prop_values(comps[1], "DTEND").empty());
  EXPECT_TRUE(prop_values(comps[1], "DESCRIPTION").empty());
  EXPECT_EQ(prop_values(comps[0], "UID"), std::vector<std::string>{"event-7@tobrin"});
  EXPECT_EQ(prop_values(comps[2], "UID"), std::vector<std::string>{"event-7-2@tobrin"});
  const auto stamp = prop_values(comps[0], "DTSTAMP");
  ASSERT_EQ(stamp.size(), 1u);
  EXPECT_EQ(prop_values(comps[1], "DTSTAMP"), stamp);
  EXPECT_EQ(prop_values(comps[2], "DTSTAMP"), stamp);

  // The whole text but the stamp is fixed.
  std::string fixed = text;
  for (std::size_t at; (at = fixed.find(stamp[0])) != std::string::npos;) fixed.replace(at, stamp[0].size(), "S");
  EXPECT_EQ(fixed,
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tobrin//Tobrin Dev Tools//EN\r\nCALSCALE:GREGORIAN\r\n"
            "BEGIN:VEVENT\r\nUID:event-7@tobrin\r\nDTSTAMP:S\r\nDTSTART:20231114T221320Z\r\n"
            "DTEND:20231114T231320Z\r\nSUMMARY:Meeting\\, room 1\\; \\\\ \"A\"\r\n"
            "DESCRIPTION:line 1\\nline 2\\nline 3\\nend\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:event-8@tobrin\r\nDTSTAMP:S\r\nSUMMARY:\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:event-7-2@tobrin\r\nDTSTAMP:S\r\nDTSTART:20231114T221320Z\r\n"
            "SUMMARY:same id\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n");
}

class CalendarExportTest : public PersonalTest {
 protected:
  void SetUp() override {
    PersonalTest::SetUp();
    make_db(in_tree(kCalendarDb), kSchema +
                                      "INSERT INTO CalendarItem VALUES(1, 'one', '', 10, 20, 0, 1, 2);"
                                      "INSERT INTO CalendarItem VALUES(2, 'two', '', 30, 40, 0, 1, 2);");
  }
  // The summaries of the exported file.
  std::vector<std::string> export_summaries(const std::string& payload) {
    const fs::path out = dir.path() / "out.ics";
    fs::remove(out);
    dest.answer({out.string(), ""});
    const auto r = export_calendar_ics(dest, tree(), payload);
    EXPECT_TRUE(r) << r.error().text();
    EXPECT_EQ(r ? r->path : "", out.string());
    std::vector<std::string> titles;
    const auto cards = read_cards("ics", out);
    for (const auto& c : cards["components"]) titles.push_back(prop_values(c, "SUMMARY").at(0));
    return titles;
  }
};

TEST_F(CalendarExportTest, NoSelectionExportsEveryEventAndASelectionOnlyItself) {
  const std::vector<std::string> all = {"one", "two"};
  for (const char* payload : {"", "  \n", "[]", "null"}) EXPECT_EQ(export_summaries(payload), all) << payload;
  EXPECT_EQ(export_summaries(R"([{"ID":9,"Title":"picked","Start":1,"End":2,"$key":"x"}])"),
            std::vector<std::string>{"picked"});
  const auto& o = dest.asked.back();
  EXPECT_EQ(o.title, "Export Calendar");
  EXPECT_EQ(o.filter_name, "iCalendar files (*.ics)");
  EXPECT_EQ(o.pattern, "*.ics");
  EXPECT_EQ(o.default_name.substr(0, 9), "calendar_");
  EXPECT_TRUE(o.default_name.ends_with(".ics"));
}

TEST_F(CalendarExportTest, AMalformedPayloadIsAnErrorAndOpensNoDialog) {
  std::string deep(40, '[');
  deep += std::string(40, ']');
  for (const std::string payload : {"{", R"({"ID":1})", R"([{"ID":"one"}])", R"([1])", deep.c_str()}) {
    const auto r = export_calendar_ics(dest, tree(), payload);
    EXPECT_FALSE(r) << payload;
    EXPECT_NE(r.error().text().find("export payload"), std::string::npos) << r.error().text();
  }
  EXPECT_TRUE(dest.asked.empty());
}

TEST_F(CalendarExportTest, ACancelledDialogWritesNothing) {
  const auto r = export_calendar_ics(dest, tree(), "");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled());
  EXPECT_EQ(dest.asked.size(), 1u);
  EXPECT_FALSE(fs::exists(dir.path() / "out.ics"));
}

}  // namespace
}  // namespace tobrin::unback::personal
