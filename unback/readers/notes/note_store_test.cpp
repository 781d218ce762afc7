#include "unback/readers/notes/note_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/strings.h"
#include "testing/test_util/read_result.h"
#include "testing/test_util/temp_dir.h"
#include "unback/common/tree_paths.h"
#include "unback/export/testing/english_utc_test.h"
#include "unback/readers/notes/testing/notes_test_env.h"

namespace tobrin::unback::notes {
namespace {

using test_util::error_text;
using test_util::record_json;
using test_util::records_json;

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class NoteStore : public export_::EnglishUtcTest {
 protected:
  test_util::TempDir dir{"note-store"};
  std::string tree() const { return dir.path().string(); }
  fs::path modern() const { return dir.path() / std::string(common::tree::kNoteStoreDb); }
  fs::path legacy() const { return dir.path() / std::string(common::tree::kLegacyNotesDb); }
};

TEST_F(NoteStore, ModernListBodiesAndOneNote) {
  const Bytes body = note_body("Groceries\nmilk\n\xEF\xBF\xBC",
                               json::array({{{"length", 10}, {"style", {{"style", 0}}}},
                                            {{"length", 5}, {"style", {{"style", 103}, {"checklist", {{"done", 1}}}}}},
                                            {{"length", 1}, {"attachment", {{"id", "TBL"}}}}}));
  make_db(modern(),
          "CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZTITLE1 TEXT, ZSNIPPET TEXT,"
          " ZMODIFICATIONDATE1 REAL, ZNOTEDATA INTEGER, ZMARKEDFORDELETION INTEGER, ZIDENTIFIER TEXT, ZTYPEUTI TEXT,"
          " ZMEDIA INTEGER, ZFILENAME TEXT, ZSUMMARY TEXT, ZMERGEABLEDATA1 BLOB);"
          "CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, ZNOTE INTEGER, ZDATA BLOB);"
          "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZTITLE1, ZSNIPPET, ZMODIFICATIONDATE1, ZNOTEDATA) VALUES"
          " (1, 'Groceries', 'milk', 1.9, 1), (2, 'Old', NULL, -0.5, 2);"
          "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZTITLE1, ZNOTEDATA, ZMARKEDFORDELETION) VALUES (3, 'Gone', 3, 1);"
          "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZIDENTIFIER, ZTYPEUTI, ZSUMMARY) VALUES"
          " (10, 'TBL', 'public.comma-separated-values-text', 'a\nb');"
          "INSERT INTO ZICNOTEDATA VALUES (1, 1, X'" + hex_lower(body) + "'), (2, 2, NULL), (3, 3, NULL);");

  const auto list = load_notes(tree(), false, 0);
  ASSERT_TRUE(list) << error_text(list);
  ASSERT_EQ(records_json(list).size(), 2u) << "a note marked for deletion is not listed";
  EXPECT_EQ(records_json(list)[0]["ID"], 1);
  EXPECT_EQ(records_json(list)[0]["Modified"], 978307201);
  EXPECT_EQ(records_json(list)[0]["Body"], "");
  EXPECT_EQ(records_json(list)[0]["HTML"], "");
  EXPECT_TRUE(records_json(list)[0]["Segments"].is_null());
  EXPECT_EQ(records_json(list)[1]["Modified"], 978307200) << "-0.5 truncates toward zero";

  const auto one = read_note(tree(), 1);
  ASSERT_TRUE(one) << error_text(one);
  EXPECT_EQ(record_json(one)["Body"], "Groceries\nmilk");
  ASSERT_EQ(record_json(one)["Segments"].size(), 3u);
  EXPECT_EQ(record_json(one)["Segments"][2]["Type"], "table") << "the row's content text as a table of lines";
  EXPECT_EQ(record_json(one)["HTML"],
            "<p class=\"title\">Groceries</p>"
            "<p class=\"checklist checked\"><span class=\"mk\">\u2611</span>milk</p>"
            "<table><tr><td>a</td></tr><tr><td>b</td></tr></table>");

  EXPECT_EQ(record_json(read_note(tree(), 0))["ID"], 1) << "no filter: the first note";
  const auto missing = read_note(tree(), 99);
  EXPECT_FALSE(missing);
  EXPECT_NE(error_text(missing).find("note 99 not found"), std::string::npos);
}

TEST_F(NoteStore, ManyNotesKeepTheirOrderAndTheirOwnBodies) {
  // Enough notes for the bodies to be decoded in several batches on several
  // threads: each note must come back in the query's order with its own body.
  const Bytes gzip_body = note_body("gzip kind\n", json::array({{{"length", 10}}}));
  const Bytes zlib_body = note_body("zlib kind\n", json::array({{{"length", 10}}}), "zlib");
  constexpr int kNotes = 300;
  make_db(modern(),
          "CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZTITLE1 TEXT, ZSNIPPET TEXT,"
          " ZMODIFICATIONDATE1 REAL, ZNOTEDATA INTEGER, ZMARKEDFORDELETION INTEGER, ZIDENTIFIER TEXT, ZTYPEUTI TEXT,"
          " ZMEDIA INTEGER, ZFILENAME TEXT, ZSUMMARY TEXT, ZMERGEABLEDATA1 BLOB);"
          "CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, ZNOTE INTEGER, ZDATA BLOB);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kNotes) + ")"
          " INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZTITLE1, ZSNIPPET, ZMODIFICATIONDATE1, ZNOTEDATA)"
          " SELECT i, 'Note ' || i, 's' || i, (i * 7) % " + std::to_string(kNotes) + ", i FROM n;"
          "INSERT INTO ZICNOTEDATA SELECT Z_PK, Z_PK, CASE Z_PK % 3 WHEN 0 THEN X'" + hex_lower(gzip_body) +
          "' WHEN 1 THEN X'" + hex_lower(zlib_body) + "' ELSE X'78' END FROM ZICCLOUDSYNCINGOBJECT;");
  const auto notes = load_notes(tree(), true, 0);
  ASSERT_TRUE(notes) << notes.error().text();
  ASSERT_EQ(notes->size(), static_cast<std::size_t>(kNotes));
  for (std::size_t k = 0; k < notes->size(); ++k) {
    const Note& n = (*notes)[k];
    EXPECT_EQ(n.Modified, 978307200 + kNotes - 1 - static_cast<std::int64_t>(k)) << "newest first, at " << k;
    EXPECT_EQ(n.Title, "Note " + std::to_string(n.ID));
    switch (n.ID % 3) {
      case 0:
        EXPECT_EQ(n.Body, "gzip kind") << n.ID;
        EXPECT_EQ(n.HTML, "<p class=\"body\">gzip kind</p>") << n.ID;
        break;
      case 1:
        EXPECT_EQ(n.Body, "zlib kind") << n.ID;
        EXPECT_EQ(n.HTML, "<p class=\"body\">zlib kind</p>") << n.ID;
        break;
      default:
        EXPECT_EQ(n.Body, "") << "a damaged body gives none: " << n.ID;
        EXPECT_EQ(n.HTML, "<p>s" + std::to_string(n.ID) + "</p>") << "the row's own snippet";
    }
  }
}

TEST_F(NoteStore, AnEmptyModernStoreDoesNotFallBack) {
  make_db(modern(),
          "CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZTITLE1 TEXT, ZSNIPPET TEXT,"
          " ZMODIFICATIONDATE1 REAL, ZMARKEDFORDELETION INTEGER);"
          "CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, ZNOTE INTEGER, ZDATA BLOB);");
  make_db(legacy(), "CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, ZTITLE TEXT, ZSUMMARY TEXT, ZMODIFICATIONDATE REAL);"
                    "INSERT INTO ZNOTE VALUES (5, 'legacy', 's', 0);");
  EXPECT_EQ(records_json(load_notes(tree(), false, 0)), json::array());
}

TEST_F(NoteStore, AnUnreadableModernStoreFailsWithoutAskingTheLegacyOne) {
  // The note store's objects without the table of note bodies.
  make_db(modern(),
          "CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZTITLE1 TEXT, ZSNIPPET TEXT,"
          " ZMODIFICATIONDATE1 REAL, ZNOTEDATA INTEGER, ZMARKEDFORDELETION INTEGER, ZIDENTIFIER TEXT, ZTYPEUTI TEXT,"
          " ZMEDIA INTEGER, ZFILENAME TEXT, ZSUMMARY TEXT, ZMERGEABLEDATA1 BLOB);");
  make_db(legacy(), "CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, ZTITLE TEXT, ZSUMMARY TEXT, ZMODIFICATIONDATE REAL);"
                    "INSERT INTO ZNOTE VALUES (5, 'legacy', 's', 0);");
  // A read that worked has no error text.
  for (const std::string& error : {error_text(load_notes(tree(), false, 0)), error_text(read_note(tree(), 5))}) {
    // The first query form's complaint, not the last one's.
    EXPECT_NE(error.find("no such table: ZICNOTEDATA"), std::string::npos) << error;
    EXPECT_NE(error.find(common::tree::kNoteStoreDb), std::string::npos) << error;
  }
}

TEST_F(NoteStore, TheLegacyStoreAnswersWithoutAModernOne) {
  make_db(legacy(),
          "CREATE TABLE ZNOTE (Z_PK INTEGER, ZTITLE TEXT, ZSUMMARY TEXT, ZMODIFICATIONDATE REAL);"
          "CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, ZCONTENT TEXT, ZOWNER INTEGER);"
          "INSERT INTO ZNOTE VALUES (5, 'first', 'summary', 0), (5, 'dup', 'x', 0);"
          "INSERT INTO ZNOTE VALUES (6, 'second', 'no body <b>', 10);"
          "INSERT INTO ZNOTEBODY VALUES (1, 'line1\nline2', 5);");
  const auto list = load_notes(tree(), false, 0);
  ASSERT_TRUE(list) << error_text(list);
  ASSERT_EQ(records_json(list).size(), 3u);
  EXPECT_EQ(records_json(list)[0]["Snippet"], "line1\nline2");
  EXPECT_EQ(record_json(read_note(tree(), 5))["Title"], "first") << "of two rows with one id, the first";
  const auto one = read_note(tree(), 6);
  ASSERT_TRUE(one);
  EXPECT_EQ(record_json(one)["Body"], "no body <b>");
  EXPECT_EQ(record_json(one)["HTML"], "<p>no body &lt;b&gt;</p>");
  EXPECT_TRUE(record_json(one)["Segments"].is_null());
}

TEST_F(NoteStore, WithoutStoresAndWithDamagedLegacyFiles) {
  EXPECT_EQ(records_json(load_notes(tree(), false, 0)), json::array());
  EXPECT_FALSE(read_note(tree(), 1));
  fs::create_directories(legacy().parent_path());
  std::ofstream(legacy()) << std::string(4096, 'x');
  const auto r = load_notes(tree(), false, 0);
  EXPECT_FALSE(r);
  EXPECT_NE(error_text(r).find("not a database"), std::string::npos) << error_text(r);
}

}  // namespace
}  // namespace tobrin::unback::notes
