/*
 * Creates small note stores in a temporary folder, opens them as the program does and checks the
 * map that load_note_attachments returns. The same rows are read once with the newer and once with
 * the older name of the table data column, so that both query forms get used. A store without the
 * object table covers the failure.
 */
#include "unback/readers/notes/note_attachments.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "testing/test_util/temp_dir.h"
#include "unback/common/backup_db.h"
#include "unback/readers/notes/testing/notes_test_env.h"

namespace tobrin::unback::notes {
namespace {

// The store by Python's sqlite3; `blob_hex` goes into the table row's data.
void make_store(const std::filesystem::path& path, const std::string& data_column, const std::string& blob_hex) {
  // Row 1 is the media row that A and M point at through ZMEDIA. It has no type, so it is never an
  // attachment itself. There is no ZURLSTRING column, so the queries have to do without it.
  const std::string sql =
      "CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZIDENTIFIER TEXT, ZTYPEUTI TEXT, ZMEDIA INTEGER,"
      " ZFILENAME TEXT, ZSUMMARY TEXT, " + data_column + " BLOB);"
      "INSERT INTO ZICCLOUDSYNCINGOBJECT VALUES (1, 'MEDIA-1', NULL, NULL, 'photo.jpg', NULL, NULL);"
      "INSERT INTO ZICCLOUDSYNCINGOBJECT VALUES (2, 'A', 'public.jpeg', 1, NULL, 'first', NULL);"
      "INSERT INTO ZICCLOUDSYNCINGOBJECT VALUES (3, 'T', 'com.apple.notes.table', NULL, NULL, NULL, X'" + blob_hex + "');"
      "INSERT INTO ZICCLOUDSYNCINGOBJECT VALUES (4, 'E', 'com.apple.notes.table', NULL, NULL, NULL, X'');"
      "INSERT INTO ZICCLOUDSYNCINGOBJECT VALUES (5, 'L', 'public.comma-separated-values-text', NULL, NULL,"
      " 'x\ny\nz\nw', NULL);"
      "INSERT INTO ZICCLOUDSYNCINGOBJECT VALUES (6, 'L0', 'public.comma-separated-values-text', NULL, NULL, '', NULL);"
      "INSERT INTO ZICCLOUDSYNCINGOBJECT VALUES (7, 'A', 'public.png', NULL, NULL, 'later', NULL);"
      "INSERT INTO ZICCLOUDSYNCINGOBJECT VALUES (8, 'M', 'public.heic', 1, NULL, NULL, NULL);";
  make_db(path, sql);
}

std::string hex(const Bytes& b) {
  return hex_lower(b);
}

TEST(NoteAttachments, BothQueryFormsLaterRowsWinAndTables) {
  // Object 0 is the table and refers to the "cellColumns" entry in object 1. That maps key object
  // 3 to object 2, which maps the same key to object 4, the note holding "cell". The result is one
  // row with one column.
  const auto table = encode_note(
      "table", {{"wrapper",
                 {{"graph",
                   {{"keys", {"cellColumns"}},
                    {"types", {"com.apple.notes.ICTable"}},
                    {"objects", nlohmann::ordered_json::array(
                                    {{{"map", {{"type", 0}, {"entries", {{{"key", 0}, {"value", {{"object", 1}}}}}}}}},
                                     {{"dict", {{"elements", {{{"key", {{"object", 3}}}, {"value", {{"object", 2}}}}}}}}},
                                     {{"dict", {{"elements", {{{"key", {{"object", 3}}}, {"value", {{"object", 4}}}}}}}}},
                                     nlohmann::ordered_json::object(),
                                     {{"note", {{"text", "cell"}}}}})}}}}}});
  // With ZMERGEABLEDATA the first query names a column the store lacks, so the read succeeds only
  // through the second form.
  for (const std::string column : {"ZMERGEABLEDATA1", "ZMERGEABLEDATA"}) {
    test_util::TempDir dir("notes");
    make_store(dir.path() / "NoteStore.sqlite", column, hex(table));
    auto db = common::open_backup_sqlite((dir.path() / "NoteStore.sqlite").string());
    ASSERT_TRUE(db);
    const auto read = load_note_attachments(*db);
    ASSERT_TRUE(read) << read.error().text();
    const auto& map = *read;
    // Eight rows, less the media row without a type and less one of the two rows named "A", leave
    // six.
    ASSERT_EQ(map.size(), 6u) << column;
    EXPECT_EQ(map.at("M").MediaIdentifier, "MEDIA-1");
    EXPECT_EQ(map.at("M").FileName, "photo.jpg");
    EXPECT_EQ(map.at("A").TypeIdentifier, "public.png") << "the later row of an identifier";
    EXPECT_EQ(map.at("A").ContentText, column == "ZMERGEABLEDATA1" ? "later" : "") << "the older form has no summary";
    EXPECT_EQ(map.at("T").Table, (NoteTable{{"cell"}})) << column;
    EXPECT_TRUE(map.at("E").Table.empty());
    // Four lines become two rows of two cells. The older form reads no summary, so it has no lines
    // to split.
    EXPECT_EQ(map.at("L").Table, column == "ZMERGEABLEDATA1" ? (NoteTable{{"x", "y"}, {"z", "w"}}) : NoteTable{});
    EXPECT_TRUE(map.at("L0").Table.empty());
  }
}

TEST(NoteAttachments, AStoreWithoutTheObjectTableFailsWithTheFirstFormsError) {
  test_util::TempDir dir("notes");
  make_db(dir.path() / "s.sqlite", "CREATE TABLE t(x);");
  auto db = common::open_backup_sqlite((dir.path() / "s.sqlite").string());
  ASSERT_TRUE(db);
  const auto map = load_note_attachments(*db);
  ASSERT_FALSE(map);
  // The text must name the missing table, so an unrelated failure does not pass.
  EXPECT_NE(map.error().text().find("no such table: ZICCLOUDSYNCINGOBJECT"), std::string::npos) << map.error().text();
}

}  // namespace
}  // namespace tobrin::unback::notes
