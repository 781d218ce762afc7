#include "unback/readers/personal/reminders.h"

#include "testing/test_util/read_result.h"
#include "unback/readers/personal/testing/personal_test_env.h"

namespace tobrin::unback::personal {
namespace {

using test_util::error_text;
using test_util::records_json;

namespace fs = std::filesystem;

constexpr const char* kStores = "Apps/group.com.apple.reminders/Container_v1/Stores/";
constexpr std::int64_t k2001 = 978307200;

const std::string kSchema =
    "CREATE TABLE ZREMCDBASELIST(Z_PK INTEGER PRIMARY KEY, ZNAME TEXT, ZMARKEDFORDELETION INTEGER);"
    "CREATE TABLE ZREMCDREMINDER(Z_PK INTEGER PRIMARY KEY, ZTITLE TEXT, ZNOTES TEXT, ZCOMPLETED INTEGER,"
    " ZFLAGGED INTEGER, ZPRIORITY INTEGER, ZDUEDATE REAL, ZCREATIONDATE REAL, ZCOMPLETIONDATE REAL,"
    " ZLIST INTEGER, ZMARKEDFORDELETION INTEGER);"
    "INSERT INTO ZREMCDBASELIST VALUES(1, 'Groceries', 0);";

std::vector<std::string> titles(const std::vector<Reminder>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.Title);
  return out;
}

class RemindersTest : public PersonalTest {};

TEST_F(RemindersTest, StoresAreReadInByteOrderAndABadOneFailsTheRead) {
  const std::string one = "INSERT INTO ZREMCDREMINDER VALUES(1, '%s', NULL, 0, 0, 0, 0, 0, 0, 1, 0);";
  auto store = [&](const std::string& name, const std::string& title) {
    std::string sql = one;
    sql.replace(sql.find("%s"), 2, title);
    make_db(in_tree(std::string(kStores) + name), kSchema + sql);
  };
  store("Data-b.sqlite", "b");
  store("Data-A0.sqlite", "A0");
  store("Data-A.sqlite", "A");
  store("Other.sqlite", "not a store");
  std::ofstream(in_tree(std::string(kStores) + "Data-A.sqlite-wal")) << "";
  const auto all = read_all_reminders(tree());
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(titles(*all), (std::vector<std::string>{"A", "A0", "b"}));
  EXPECT_EQ((*all)[0].ID, (*all)[1].ID);

  const auto r = read_all_reminders(tree());
  EXPECT_TRUE(r);
  EXPECT_EQ(records_json(r).size(), 3u);
  EXPECT_EQ(records_json(read_all_reminders((dir.path() / "none").string())).dump(), "[]");

  // A store that is no database among good ones: the read fails and names it.
  std::ofstream(in_tree(std::string(kStores) + "Data-B.sqlite")) << std::string(2048, 'z');
  const auto bad = read_all_reminders(tree());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("Data-B.sqlite"), std::string::npos) << bad.error().text();
  EXPECT_FALSE(read_all_reminders(tree()));
}

TEST_F(RemindersTest, OnlyPositiveTimesAreConvertedAndUnreadableRowsAreSkipped) {
  make_db(in_tree(std::string(kStores) + "Data-1.sqlite"),
          kSchema +
              "INSERT INTO ZREMCDREMINDER VALUES(1, 'due', 'n', 2, 0, 5, 12.9, 0, 30, 1, 0);"
              "INSERT INTO ZREMCDREMINDER VALUES(2, NULL, NULL, -1, 1, -3, -5, 100.5, NULL, 9, 0);"
              "INSERT INTO ZREMCDREMINDER VALUES(3, 'text due', '', 0, 0, 0, 'tomorrow', 0, 0, 1, 0);"
              "INSERT INTO ZREMCDREMINDER VALUES(4, 'deleted', '', 0, 0, 0, 0, 0, 0, 1, 1);"
              "INSERT INTO ZREMCDREMINDER VALUES(5, 'open', '', 0, 0, 12, 0, 0, 0, NULL, NULL);");
  const auto read = read_all_reminders(tree());
  ASSERT_TRUE(read) << read.error().text();
  const auto& all = *read;
  ASSERT_EQ(all.size(), 3u);
  const Reminder& a = all[0];
  EXPECT_EQ(a.ID, 1);
  EXPECT_EQ(a.List, "Groceries");
  EXPECT_TRUE(a.Completed);
  EXPECT_FALSE(a.Flagged);
  EXPECT_EQ(a.Priority, 5);
  EXPECT_EQ(a.Due, k2001 + 12);
  EXPECT_EQ(a.Created, 0);
  EXPECT_EQ(a.CompletedAt, k2001 + 30);
  const Reminder& b = all[1];
  EXPECT_EQ(b.Title, "");
  EXPECT_EQ(b.List, "");
  EXPECT_TRUE(b.Completed);
  EXPECT_TRUE(b.Flagged);
  EXPECT_EQ(b.Priority, -3);
  EXPECT_EQ(b.Due, 0);
  EXPECT_EQ(b.Created, k2001 + 100);
  EXPECT_EQ(b.CompletedAt, 0);
  EXPECT_EQ(all[2].Title, "open");
  EXPECT_EQ(to_json_record(all[2]).dump(),
            R"({"ID":5,"Title":"open","Notes":"","List":"","Completed":false,"Flagged":false,"Priority":12,)"
            R"("Due":0,"Created":0,"CompletedAt":0})");
}

TEST_F(RemindersTest, PriorityLabelsInBothLanguages) {
  struct Case {
    std::int64_t p;
    const char* en;
    const char* zh_key;
  } cases[] = {{0, "None", "export_reminder_priority_none"},  {1, "High", "export_reminder_priority_high"},
               {-3, "High", "export_reminder_priority_high"}, {2, "Medium", "export_reminder_priority_medium"},
               {5, "Medium", "export_reminder_priority_medium"}, {6, "Low", "export_reminder_priority_low"},
               {9, "Low", "export_reminder_priority_low"},    {12, "Low", "export_reminder_priority_low"}};
  for (const auto& c : cases) EXPECT_EQ(reminder_priority_label(c.p), c.en) << c.p;
  ASSERT_TRUE(i18n::select_language("zh-CN"));
  for (const auto& c : cases) {
    EXPECT_EQ(reminder_priority_label(c.p), i18n::localize(c.zh_key)) << c.p;
    EXPECT_NE(reminder_priority_label(c.p), c.en);
  }
}

TEST_F(RemindersTest, TheWrittenTodosReadBack) {
  const std::vector<Reminder> rs = {
      {4, "Buy milk, eggs", "2 l;\nfresh", "Home\\Shop", true, true, 12, 1700000000, 1690000000, 1700001000},
      {4, "", "", "", true, false, 0, 0, 0, 0},
      {6, "open", "", "", false, false, -3, -1, 0, 1700001000},
      {7, "medium", "", "", false, false, 5, 0, 0, 0},
  };
  const fs::path file = dir.path() / "todos.ics";
  std::ofstream(file, std::ios::binary) << write_ics_todos(rs);
  const auto comps = read_cards("ics", file)["components"];
  ASSERT_EQ(comps.size(), 4u);
  using V = std::vector<std::string>;
  EXPECT_EQ(comps[0]["type"], "VTODO");
  EXPECT_EQ(prop_values(comps[0], "UID"), V{"reminder-4@tobrin"});
  EXPECT_EQ(prop_values(comps[1], "UID"), V{"reminder-4-2@tobrin"});
  EXPECT_EQ(prop_values(comps[0], "SUMMARY"), V{"Buy milk, eggs"});
  EXPECT_EQ(prop_values(comps[0], "DESCRIPTION"), V{"2 l;\nfresh"});
  EXPECT_EQ(prop_values(comps[0], "CATEGORIES"), V{"Home\\Shop"});
  EXPECT_EQ(prop_values(comps[0], "CREATED"), V{"20230722T042640Z"});
  EXPECT_EQ(prop_values(comps[0], "DUE"), V{"20231114T221320Z"});
  EXPECT_EQ(prop_values(comps[0], "PRIORITY"), V{"9"});
  EXPECT_EQ(prop_values(comps[0], "STATUS"), V{"COMPLETED"});
  EXPECT_EQ(prop_values(comps[0], "COMPLETED"), V{"20231114T223000Z"});
  // Completed without a time, and open with one: no completion line.
  EXPECT_EQ(prop_values(comps[1], "STATUS"), V{"COMPLETED"});
  EXPECT_TRUE(prop_values(comps[1], "COMPLETED").empty());
  EXPECT_EQ(prop_values(comps[1], "SUMMARY"), V{""});
  for (const char* absent : {"DESCRIPTION", "CATEGORIES", "CREATED", "DUE", "PRIORITY"})
    EXPECT_TRUE(prop_values(comps[1], absent).empty()) << absent;
  EXPECT_EQ(prop_values(comps[2], "STATUS"), V{"NEEDS-ACTION"});
  EXPECT_TRUE(prop_values(comps[2], "COMPLETED").empty());
  EXPECT_TRUE(prop_values(comps[2], "PRIORITY").empty());
  EXPECT_TRUE(prop_values(comps[2], "DUE").empty());
  EXPECT_EQ(prop_values(comps[3], "PRIORITY"), V{"5"});
}

TEST_F(RemindersTest, ExportTakesTheSelectionInPayloadOrderOrEveryStore) {
  make_db(in_tree(std::string(kStores) + "Data-1.sqlite"),
          kSchema + "INSERT INTO ZREMCDREMINDER VALUES(1, 'first', '', 0, 0, 0, 0, 0, 0, 1, 0);");
  make_db(in_tree(std::string(kStores) + "Data-2.sqlite"),
          kSchema + "INSERT INTO ZREMCDREMINDER VALUES(1, 'second', '', 0, 0, 0, 0, 0, 0, 1, 0);");
  const fs::path out = dir.path() / "r.ics";
  auto summaries = [&](const std::string& payload) {
    dest.answer({out.string(), ""});
    const auto r = export_reminders_ics(dest, tree(), payload);
    EXPECT_TRUE(r) << r.error().text();
    std::vector<std::string> s;
    const auto cards = read_cards("ics", out);
    for (const auto& c : cards["components"]) s.push_back(prop_values(c, "SUMMARY").at(0));
    return s;
  };
  EXPECT_EQ(summaries(""), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(summaries(R"([{"ID":3,"Title":"y"},{"ID":2,"Title":"x","Priority":1}])"),
            (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(dest.asked.back().title, "Export Reminders");
  EXPECT_EQ(dest.asked.back().pattern, "*.ics");
  EXPECT_FALSE(export_reminders_ics(dest, tree(), R"([{"Priority":"high"}])"));
}

}  // namespace
}  // namespace tobrin::unback::personal
