#include "unback/readers/notes/notes_export.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/strings.h"
#include "i18n/catalogue.h"
#include "testing/test_util/temp_dir.h"
#include "unback/common/tree_paths.h"
#include "unback/export/naming.h"
#include "unback/export/testing/scripted_destination.h"
#include "unback/readers/notes/testing/notes_test_env.h"

namespace tobrin::unback::notes {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class NotesExport : public export_::ScriptedExportTest {
 protected:
  void SetUp() override {
    export_::ScriptedExportTest::SetUp();
    make_tree();
  }

  void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  void make_tree() {
    const auto account = dir.path() / "tree/Apps/group.com.apple.notes/Accounts/ACC";
    write(account / "FallbackImages/PIC.png", "\x89PNG\r\n\x1a\n-picture-");
    write(account / "Media/M1/report.pdf", "%PDF-1 one");
    write(account / "Media/M2/report.pdf", "%PDF-1 two");
    const std::string obj = "\xEF\xBF\xBC";
    const Bytes body = note_body(
        "Trip\n" + obj + obj + obj + obj + obj,
        json::array({{{"length", 5}, {"style", {{"style", 0}}}},
                     {{"length", 1}, {"attachment", {{"id", "PIC"}, {"uti", "public.png"}}}},
                     {{"length", 1}, {"attachment", {{"id", "PIC"}, {"uti", "public.png"}}}},
                     {{"length", 1}, {"attachment", {{"id", "F1"}, {"uti", "com.adobe.pdf"}}}},
                     {{"length", 1}, {"attachment", {{"id", "F2"}, {"uti", "com.adobe.pdf"}}}},
                     {{"length", 1}, {"attachment", {{"id", "F1"}, {"uti", "com.adobe.pdf"}}}}}));
    const std::string sql =
        "CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZTITLE1 TEXT, ZSNIPPET TEXT,"
        " ZMODIFICATIONDATE1 REAL, ZNOTEDATA INTEGER, ZMARKEDFORDELETION INTEGER, ZIDENTIFIER TEXT, ZTYPEUTI TEXT,"
        " ZMEDIA INTEGER, ZFILENAME TEXT, ZSUMMARY TEXT, ZMERGEABLEDATA1 BLOB);"
        "CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, ZNOTE INTEGER, ZDATA BLOB);"
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZTITLE1, ZSNIPPET, ZMODIFICATIONDATE1, ZNOTEDATA) VALUES"
        " (1, 'Trip <1>', 'trip', 700000000, 1), (2, '', 'plain\nsnippet', -978307200, 2);"
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZIDENTIFIER, ZFILENAME) VALUES (10, 'M1', 'report.pdf'),"
        " (11, 'M2', 'report.pdf');"
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZIDENTIFIER, ZTYPEUTI, ZMEDIA) VALUES"
        " (20, 'F1', 'com.adobe.pdf', 10), (21, 'F2', 'com.adobe.pdf', 11), (22, 'PIC', 'public.png', NULL);"
        "INSERT INTO ZICNOTEDATA VALUES (1, 1, X'" + hex_lower(body) + "'), (2, 2, NULL);";
    make_db(dir.path() / "tree" / std::string(common::tree::kNoteStoreDb), sql);
  }

  Result<export_::Written> run(const std::string& payload, const fs::path& out) {
    dest.answer({out.string(), ""});
    return export_notes_html(dest, (dir.path() / "tree").string(), payload);
  }

  test_util::TempDir dir{"notes-export"};
};

TEST_F(NotesExport, DocumentSectionsMediaAndLinks) {
  const fs::path out = dir.path() / "out/notes.html";
  fs::create_directories(out.parent_path());
  const auto r = run("[]", out);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->path, out.string());
  ASSERT_EQ(dest.asked.size(), 1u);
  EXPECT_EQ(dest.asked[0].title, "Export Notes");
  EXPECT_EQ(dest.asked[0].pattern, "*.html");

  const std::string doc = read_text(out);
  const auto style_at = doc.find("<style>") + 7;
  EXPECT_EQ(doc.substr(style_at, doc.find("</style>") - style_at),
            read_text(TOBRIN_NOTES_ORACLE_DIR "/notes_style.css"));
  EXPECT_EQ(kNotesStyleSheet.size(), 2084u);
  EXPECT_NE(doc.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(doc.find("<h2>Trip &lt;1&gt;</h2>"), std::string::npos);
  EXPECT_NE(doc.find("<h2>(Untitled)</h2>"), std::string::npos);
  EXPECT_EQ(doc.find("data:"), std::string::npos) << "pictures are files now";

  const fs::path media = dir.path() / "out/notes/media";
  EXPECT_TRUE(fs::exists(media / "image1.png"));
  EXPECT_FALSE(fs::exists(media / "image2.png")) << "one picture embedded twice is saved once";
  EXPECT_EQ(read_text(media / "report.pdf"), "%PDF-1 one");
  EXPECT_EQ(read_text(media / "report_1.pdf"), "%PDF-1 two");

  const auto links = test_util::run_program({"/usr/bin/python3", TOBRIN_NOTES_ORACLE_DIR "/check_links.py",
                                             out.string(), (dir.path() / "out/notes").string()});
  ASSERT_EQ(links.exit_code, 0);
  EXPECT_EQ(links.out, "4\n") << "two image sources and two file links, every one resolving";

  // The untitled note has no time line: the one time shown belongs to the first.
  std::size_t times = 0;
  for (auto at = doc.find("class=\"time\""); at != std::string::npos; at = doc.find("class=\"time\"", at + 1)) ++times;
  EXPECT_EQ(times, 1u);
}

TEST_F(NotesExport, PayloadForms) {
  const struct {
    const char* payload;
    int status;
    std::size_t sections;
  } cases[] = {{"", 0, 2}, {" [ ] ", 0, 2}, {"null", 0, 2}, {"[2, 2]", 0, 1}, {"[99]", 0, 0},
               {"{\"a\":1}", 1, 0}, {"[\"1\"]", 1, 0}, {"[1,", 1, 0}};
  int n = 0;
  for (const auto& c : cases) {
    const fs::path out = dir.path() / ("p" + std::to_string(n++)) / "notes.html";
    fs::create_directories(out.parent_path());
    const auto r = run(c.payload, out);
    EXPECT_EQ(r.has_value(), c.status == 0) << c.payload;
    if (c.status != 0) {
      EXPECT_FALSE(fs::exists(out)) << c.payload;
      dest.answers.clear();
      continue;
    }
    const std::string doc = read_text(out);
    std::size_t sections = 0;
    for (auto at = doc.find("<section"); at != std::string::npos; at = doc.find("<section", at + 1)) ++sections;
    EXPECT_EQ(sections, c.sections) << c.payload;
  }
}

TEST_F(NotesExport, CancellingWritesNothing) {
  const auto r = export_notes_html(dest, (dir.path() / "tree").string(), "[]");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "only the tree";
}

}  // namespace
}  // namespace tobrin::unback::notes
