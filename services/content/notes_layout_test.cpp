// Notes as a device stores them, through the bound read and export calls: a
// web link (its address in the attachment row's ZURLSTRING), bulleted and
// dashed list items, a picture whose original lies in its media folder (a
// generation folder between) beside a small preview of other bytes than its
// name says, and a picture of which only such a preview is in the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/base64.h"
#include "base/file_util.h"
#include "services/content/unback_export.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"
#include "services/content/notes_replies.h"
#include "services/content/testing/export_ui_test.h"
#include "unback/readers/notes/testing/notes_test_env.h"
#include "unback/workbooks/testing/read_workbook.h"

namespace tobrin::services::content {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The "&" is deliberate: HTML must show it as "&amp;", while the table export keeps the address as
// it is.
constexpr const char* kLink = "https://example.org/trip?a=1&b=2";

// Builds a small Notes account with two notes. "Trip" has a link, two list items and a picture
// with both original and preview; "Later" has a picture with just a preview.
class NotesLayoutTest : public ExportUiTest {
 protected:
  void SetUp() override {
    ExportUiTest::SetUp();
    const fs::path account = tree() / "Apps/group.com.apple.notes/Accounts/LOCAL";
    // Each entry gives path, image format and size. Both previews are PNG data under a .jpeg name,
    // so code that trusts the extension would label them wrongly. The returned hashes are looked
    // up by these same paths.
    hashes = unback::workbooks::testing::make_pictures(
        TOBRIN_WORKBOOKS_ORACLE_DIR, account,
        {"Media/M1/1_4F2A/IMG_7.jpeg:JPEG:64", "Previews/P1-1-192x192-0.jpeg:PNG:16",
         "Previews/P2-1-192x192-0.jpeg:PNG:20"});
    original = MUST(read_file(account / "Media/M1/1_4F2A/IMG_7.jpeg"));
    only_preview = MUST(read_file(account / "Previews/P2-1-192x192-0.jpeg"));
    // The object replacement character, U+FFFC, marks the place of an attachment in a note's text.
    // It takes three bytes in UTF-8 but counts as one character in the run lengths below.
    const std::string obj = "\xEF\xBF\xBC";
    using oj = nlohmann::ordered_json;
    // The runs must cover the text exactly: 5 + 5 + 5 for the three lines, then 1 for the link, 1
    // for the line break and 1 for the picture, 18 characters in all. Style 100 is the bulleted
    // item and 101 the dashed one.
    const Bytes trip = unback::notes::note_body(
        "Trip\nmilk\neggs\n" + obj + "\n" + obj,
        oj::array({{{"length", 5}, {"style", {{"style", 0}}}},
                   {{"length", 5}, {"style", {{"style", 100}}}},
                   {{"length", 5}, {"style", {{"style", 101}}}},
                   {{"length", 1}, {"attachment", {{"id", "L1"}, {"uti", "public.url"}}}},
                   {{"length", 1}},
                   {{"length", 1}, {"attachment", {{"id", "P1"}, {"uti", "public.jpeg"}}}}}));
    // "Later" and its line break make 6 characters, followed by one for the picture.
    const Bytes later = unback::notes::note_body(
        "Later\n" + obj, oj::array({{{"length", 6}}, {{"length", 1}, {"attachment", {{"id", "P2"}, {"uti", "public.jpeg"}}}}}));
    // Notes, media and attachments share one table and refer to each other by Z_PK. Attachment 21
    // (P1) points to media 10, whose file exists under Media/M1; attachment 22 (P2) points to
    // media 11, for which no file was made, so its preview is all there is. The note bodies go in
    // as hex literals.
    unback::notes::make_db(
        tree() / "Apps/group.com.apple.notes/NoteStore.sqlite",
        "CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZTITLE1 TEXT, ZSNIPPET TEXT,"
        " ZMODIFICATIONDATE1 REAL, ZCREATIONDATE1 REAL, ZNOTEDATA INTEGER, ZMARKEDFORDELETION INTEGER,"
        " ZISPASSWORDPROTECTED INTEGER, ZFOLDER INTEGER, ZTITLE2 TEXT, ZIDENTIFIER TEXT, ZTYPEUTI TEXT, ZNOTE INTEGER,"
        " ZMEDIA INTEGER, ZFILENAME TEXT, ZSUMMARY TEXT, ZMERGEABLEDATA1 BLOB, ZURLSTRING TEXT);"
        "CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, ZNOTE INTEGER, ZDATA BLOB);"
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZTITLE1, ZSNIPPET, ZMODIFICATIONDATE1, ZNOTEDATA) VALUES"
        " (1, 'Trip', 'milk', 700000000, 1), (2, 'Later', '', 690000000, 2);"
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZIDENTIFIER, ZFILENAME) VALUES (10, 'M1', 'IMG_7.jpeg'),"
        " (11, 'M2', 'photo.jpeg');"
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZIDENTIFIER, ZTYPEUTI, ZNOTE, ZMEDIA, ZURLSTRING) VALUES"
        " (20, 'L1', 'public.url', 1, NULL, '" + std::string(kLink) + "'), (21, 'P1', 'public.jpeg', 1, 10, NULL),"
        " (22, 'P2', 'public.jpeg', 2, 11, NULL);"
        "INSERT INTO ZICNOTEDATA VALUES (1, 1, X'" + hex_lower(trip) + "'), (2, 2, X'" + hex_lower(later) + "');");
  }
  fs::path tree() const { return dir.path() / "tree"; }
  // Sets the answer for the next save dialog. An answer serves one dialog, so this is called again
  // before each export.
  std::string target(const std::string& name) {
    const std::string p = (dir.path() / name).string();
    ui->answer({p, ""});
    return p;
  }

  test_util::TempDir dir{"notes-layout"};
  // Content hashes of the generated pictures, by path within the account folder.
  json hashes;
  std::string original, only_preview;
  UnbackExport real{built_kind_exporters()};
};

TEST_F(NotesLayoutTest, TheNoteShowsItsLinkItsListMarksAndItsOriginalPicture) {
  // The id is the note's Z_PK: 1 is "Trip", 2 is "Later".
  const auto r = ReadUnbackNote(tree().string(), 1);
  ASSERT_EQ(r.Status, 0) << r.Error;
  const std::string html = r.Data["HTML"];
  for (const std::string& part : std::vector<std::string>{
           "<p class=\"bulleted\"><span class=\"mk\">\u2022</span>milk</p>",
        "<p class=\"dashed\"><span class=\"mk\">\u2013</span>eggs</p>",
        "<a class=\"attach link\" href=\"https://example.org/trip?a=1&amp;b=2\" target=\"_blank\" "
        "rel=\"noopener noreferrer\">https://example.org/trip?a=1&amp;b=2</a>",
           "src=\"data:image/jpeg;base64," + base64_encode(as_bytes(original)) + "\""})
    EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html.substr(0, 600);
  // The attachment's type identifier must not appear in place of the link.
  EXPECT_EQ(html.find("public.url"), std::string::npos);
  // Only a preview in the tree: it is shown, as the kind its bytes are.
  const auto later = ReadUnbackNote(tree().string(), 2);
  ASSERT_EQ(later.Status, 0) << later.Error;
  // The file is named .jpeg, yet the data URL has to say image/png, as its bytes do.
  EXPECT_NE(later.Data["HTML"].get<std::string>().find("src=\"data:image/png;base64," +
                                                       base64_encode(as_bytes(only_preview)) + "\""),
            std::string::npos);
}

TEST_F(NotesLayoutTest, ExportsCarryTheLinkAndTheOriginalUnderTheExtensionOfItsBytes) {
  // The document: its pictures saved from the rendered notes, the link in place.
  target("Notes.html");
  // The document export takes note ids, whereas the table exports below take the listed notes.
  const auto doc = real.ExportUnbackData(tree().string(), "notes", "html", "[1, 2]");
  ASSERT_EQ(doc.Status, 0) << doc.Error;
  const fs::path folder = dir.path() / "Notes";
  // The pictures make this an export with a companion folder, named after the chosen file without
  // its extension.
  ASSERT_EQ(doc.Data, folder.string());
  EXPECT_NE(MUST(read_file(folder / "Notes.html")).find("href=\"https://example.org/trip?a=1&amp;b=2\""),
            std::string::npos);
  // Pictures are numbered across the whole document, not per note: image1 belongs to "Trip" and
  // image2 to "Later". Their extensions follow the bytes, .jpg and .png.
  EXPECT_EQ(read_file(folder / "media/image1.jpg").value_or(""), original);
  EXPECT_EQ(read_file(folder / "media/image2.png").value_or(""), only_preview);

  // The table: each picture under its own name with the extension of its
  // bytes, the link's address among the attachments.
  const auto listed = ReadUnbackNotes(tree().string());
  ASSERT_EQ(listed.Status, 0) << listed.Error;
  target("Notes.csv");
  const auto csv = real.ExportUnbackData(tree().string(), "notes", "csv", listed.Data.dump());
  ASSERT_EQ(csv.Status, 0) << csv.Error;
  // The folder "Notes" already exists from the document export, so this one gets "_1" and the
  // workbook's later "_2". The file inside keeps its plain name, Notes.csv.
  const fs::path table = dir.path() / "Notes_1";
  ASSERT_EQ(csv.Data, table.string());
  const auto read = test_util::run_program({"/usr/bin/python3", std::string(TOBRIN_WHATSAPP_ORACLE_DIR) + "/read_export.py",
                                            "csv", (table / "Notes.csv").string()});
  ASSERT_EQ(read.exit_code, 0);
  const json rows = json::parse(read.out);
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  // Column positions in the table. Rows are picked by title, which passes over the header row and
  // leaves the order of the notes open.
  const std::size_t title = 0, image = 3, attachment = 4;
  for (const auto& row : rows) {
    if (row[title] == "Trip") {
      EXPECT_EQ(row[image], "media/IMG_7.jpeg");
      EXPECT_EQ(row[attachment], kLink);
    } else if (row[title] == "Later") {
      // The database calls this picture photo.jpeg; since its bytes are PNG, it is saved as
      // photo.png. IMG_7.jpeg really is a JPEG and keeps its name.
      EXPECT_EQ(row[image], "media/photo.png");
    }
  }
  EXPECT_EQ(read_file(table / "media/IMG_7.jpeg").value_or(""), original);
  EXPECT_EQ(read_file(table / "media/photo.png").value_or(""), only_preview);

  // The workbook embeds the picture itself, not its preview.
  target("Notes.xlsx");
  const auto book = real.ExportUnbackData(tree().string(), "notes", "excel", listed.Data.dump());
  ASSERT_EQ(book.Status, 0) << book.Error;
  ASSERT_EQ(book.Data, (dir.path() / "Notes_2").string());
  const auto pictures = unback::workbooks::testing::workbook_pictures(
      TOBRIN_WORKBOOKS_ORACLE_DIR, (fs::path(book.Data.get<std::string>()) / "Notes.xlsx").string());
  // The pictures by their paths in the account folder.
  const auto has = [&](const std::string& picture) {
    // Compares content hashes, so it doesn't matter what the workbook calls its pictures.
    return std::find(pictures.begin(), pictures.end(), hashes.at(picture)) != pictures.end();
  };
  EXPECT_TRUE(has("Media/M1/1_4F2A/IMG_7.jpeg"));
  // P1 has its original in the tree, so its preview must stay out; P2's preview goes in for want
  // of anything better.
  EXPECT_FALSE(has("Previews/P1-1-192x192-0.jpeg"));
  EXPECT_TRUE(has("Previews/P2-1-192x192-0.jpeg"));
}

}  // namespace
}  // namespace tobrin::services::content
