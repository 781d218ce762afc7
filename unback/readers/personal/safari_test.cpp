#include "unback/readers/personal/safari.h"

#include "testing/test_util/read_result.h"
#include "unback/readers/personal/testing/personal_test_env.h"

namespace tobrin::unback::personal {
namespace {

using test_util::error_text;
using test_util::records_json;

constexpr const char* kBookmarksDb = "var/mobile/Library/Safari/Bookmarks.db";
constexpr const char* kHistoryDb = "var/mobile/Library/Safari/History.db";
constexpr const char* kTabsDb = "var/mobile/Library/Safari/SafariTabs.db";
constexpr const char* kAppTabsDb = "Apps/com.apple.mobilesafari/Library/Safari/SafariTabs.db";
constexpr std::int64_t k2001 = 978307200;

const std::string kBookmarkSchema =
    "CREATE TABLE bookmarks(id INTEGER PRIMARY KEY, special_id INTEGER, parent INTEGER, type INTEGER, title TEXT,"
    " url TEXT, num_children INTEGER, hidden INTEGER, order_index INTEGER, external_uuid TEXT, deleted INTEGER);";

class SafariTest : public PersonalTest {};

TEST_F(SafariTest, ATreeWithoutSafariHasNothingForAllThree) {
  // A failed read has no list (null).
  for (const auto& data : {records_json(read_safari_bookmarks(tree())), records_json(read_safari_history(tree())),
                           records_json(read_safari_tabs(tree()))})
    EXPECT_EQ(data.dump(), "[]");
}

TEST_F(SafariTest, BookmarksAreDedupedOnTitleAndAddressByteForByte) {
  make_db(in_tree(kBookmarksDb),
          kBookmarkSchema +
              "INSERT INTO bookmarks(id, parent, type, title, url) VALUES(1, 0, 1, 'Favorites', NULL);"
              "INSERT INTO bookmarks(id, parent, type, title, url) VALUES(2, 1, 0, 'News', 'https://n.example/');"
              "INSERT INTO bookmarks(id, parent, type, title, url) VALUES(3, 1, 0, 'Docs', 'https://d.example/');"
              "INSERT INTO bookmarks(id, parent, type, title, url) VALUES(4, 1, 0, 'News', 'https://n.example/');"
              "INSERT INTO bookmarks(id, parent, type, title, url) VALUES(5, 1, 0, 'NEWS', 'https://n.example/');"
              "INSERT INTO bookmarks(id, parent, type, title, url) VALUES(6, 1, 0, 'News', 'https://n.example/x');"
              "INSERT INTO bookmarks(id, parent, type, title, url) VALUES(7, 1, 0, NULL, 'https://t.example/');"
              // Title and address that join to the same bytes without the separator.
              "INSERT INTO bookmarks(id, parent, type, title, url) VALUES(8, 1, 0, 'ab', 'c');"
              "INSERT INTO bookmarks(id, parent, type, title, url) VALUES(9, 1, 0, 'a', 'bc');");
  const auto r = read_safari_bookmarks(tree());
  ASSERT_TRUE(r) << error_text(r);
  std::vector<std::int64_t> ids;
  for (const auto& b : records_json(r)) ids.push_back(b["ID"]);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3, 5, 6, 8, 9}));
  EXPECT_EQ(records_json(r)[0].dump(), R"({"ID":2,"Title":"News","URL":"https://n.example/"})");
}

// A bookmark or tab the user removed stays in the table, marked, until the
// removal is synced: it is no longer the user's. A table from before the
// mark lists every row.
TEST_F(SafariTest, RowsMarkedDeletedAreLeftOut) {
  make_db(in_tree(kBookmarksDb),
          kBookmarkSchema +
              "INSERT INTO bookmarks(id, parent, type, title, url, deleted) VALUES(1, 0, 1, 'Favorites', NULL, 0);"
              "INSERT INTO bookmarks(id, parent, type, title, url, deleted) VALUES(2, 1, 0, 'Kept', 'https://k/', 0);"
              "INSERT INTO bookmarks(id, parent, type, title, url, deleted) VALUES(3, 1, 0, 'Removed', 'https://r/', 1);"
              "INSERT INTO bookmarks(id, parent, type, title, url, deleted) VALUES(4, 1, 0, 'Unmarked', 'https://u/', NULL);");
  make_db(in_tree(kAppTabsDb),
          kBookmarkSchema +
              "INSERT INTO bookmarks(id, parent, type, title, url, hidden, order_index, deleted) VALUES"
              " (1, 0, 1, 'Work', NULL, 0, 0, 0), (5, 1, 0, 'Open', 'https://o/', 0, 0, 0),"
              " (6, 1, 0, 'Closed', 'https://c/', 0, 1, 1);");
  const auto ids = [](const auto& r) {
    EXPECT_TRUE(r) << error_text(r);
    std::vector<std::int64_t> out;
    for (const auto& row : records_json(r)) out.push_back(row["ID"]);
    return out;
  };
  EXPECT_EQ(ids(read_safari_bookmarks(tree())), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(ids(read_safari_tabs(tree())), (std::vector<std::int64_t>{5}));

  std::filesystem::remove(in_tree(kBookmarksDb));
  std::filesystem::remove(in_tree(kAppTabsDb));
  const std::string unmarked =
      "CREATE TABLE bookmarks(id INTEGER PRIMARY KEY, parent INTEGER, type INTEGER, title TEXT, url TEXT,"
      " hidden INTEGER, order_index INTEGER);"
      "INSERT INTO bookmarks VALUES(1, 0, 1, 'Work', NULL, 0, 0), (2, 1, 0, 'Old', 'https://old/', 0, 0);";
  make_db(in_tree(kBookmarksDb), unmarked);
  make_db(in_tree(kAppTabsDb), unmarked);
  EXPECT_EQ(ids(read_safari_bookmarks(tree())), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(ids(read_safari_tabs(tree())), (std::vector<std::int64_t>{2}));
}

TEST_F(SafariTest, EveryVisitIsListedWithItsTimeConverted) {
  make_db(in_tree(kHistoryDb),
          "CREATE TABLE history_items(id INTEGER PRIMARY KEY, url TEXT, domain_expansion TEXT, visit_count INTEGER);"
          "CREATE TABLE history_visits(id INTEGER PRIMARY KEY, history_item INTEGER, visit_time REAL, title TEXT,"
          " load_successful INTEGER);"
          "INSERT INTO history_items VALUES(1, 'https://a.example/', NULL, 2), (2, 'https://b.example/', NULL, 1);"
          "INSERT INTO history_visits VALUES(10, 1, 0, 'A', 1), (11, 1, 86400.7, NULL, 1), (12, 2, -0.5, 'B', 1);");
  const auto r = read_safari_history(tree());
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(records_json(r).size(), 3u);
  EXPECT_EQ(records_json(r)[0].dump(), R"({"ID":11,"URL":"https://a.example/","Title":"","VisitTime":978393600})");
  EXPECT_EQ(records_json(r)[1]["VisitTime"], k2001);
  EXPECT_EQ(records_json(r)[2]["VisitTime"], k2001);
  EXPECT_EQ(records_json(r)[0]["URL"], records_json(r)[1]["URL"]);
}

TEST_F(SafariTest, TabsComeWithTheirGroupAndFlagsAsStored) {
  make_db(in_tree(kAppTabsDb),
          kBookmarkSchema +
              "INSERT INTO bookmarks(id, parent, type, title, url, hidden, order_index) VALUES(1, 0, 1, 'Work', NULL, 0, 0);"
              "INSERT INTO bookmarks(id, parent, type, title, url, hidden, order_index) VALUES(5, 1, 0, 'Mail', 'https://m/', 0, 2);"
              "INSERT INTO bookmarks(id, parent, type, title, url, hidden, order_index) VALUES(6, 1, 0, 'Wiki', 'https://w/', 0, 1);"
              "INSERT INTO bookmarks(id, parent, type, title, url, hidden, order_index) VALUES(7, 0, 0, NULL, 'https://h/', 1, 7);");
  const auto r = read_safari_tabs(tree());
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(records_json(r).size(), 3u);
  EXPECT_EQ(records_json(r)[0].dump(), R"({"ID":7,"Title":"","URL":"https://h/","Folder":"","Hidden":1,"OrderIndex":7})");
  EXPECT_EQ(records_json(r)[1]["ID"], 6);
  EXPECT_EQ(records_json(r)[1]["Folder"], "Work");
  EXPECT_EQ(records_json(r)[2]["ID"], 5);

  // The Safari folder's own tab database comes first.
  make_db(in_tree(kTabsDb), kBookmarkSchema + "INSERT INTO bookmarks(id, parent, type, title, url, hidden, order_index)"
                                              " VALUES(9, 0, 0, 'Own', 'https://o/', 0, 0);");
  const auto own = read_safari_tabs(tree());
  ASSERT_EQ(records_json(own).size(), 1u);
  EXPECT_EQ(records_json(own)[0]["ID"], 9);
}

TEST_F(SafariTest, ASchemaMismatchIsAnErrorForEachDatabase) {
  make_db(in_tree(kTabsDb), "CREATE TABLE tabs(id INTEGER PRIMARY KEY, title TEXT);");
  make_db(in_tree(kBookmarksDb), "CREATE TABLE tabs(id INTEGER PRIMARY KEY, title TEXT);");
  make_db(in_tree(kHistoryDb), "CREATE TABLE history_items(id INTEGER PRIMARY KEY);");
  // A read that worked has no error text.
  for (const std::string& error : {error_text(read_safari_tabs(tree())), error_text(read_safari_bookmarks(tree())),
                                   error_text(read_safari_history(tree()))})
    EXPECT_NE(error.find("no such"), std::string::npos) << error;
}

}  // namespace
}  // namespace tobrin::unback::personal
