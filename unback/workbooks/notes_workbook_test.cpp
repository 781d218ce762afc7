#include "unback/workbooks/notes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "base/file_util.h"
#include "testing/test_util/temp_dir.h"
#include "unback/export/testing/scripted_destination.h"
#include "unback/workbooks/testing/read_workbook.h"

namespace tobrin::unback::workbooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using export_::ExportNote;

// Stand-ins of the notes reader: a fixed note list, pictures as data URLs of
// the files "pictures/<attachment id>" ("broken" one that does not decode),
// other attachments "files/<id>".
struct FakeNotes {
  fs::path tree;
  std::vector<ExportNote> notes;
  int loads = 0;
  std::vector<std::string> resolved;

  export_::PayloadReaders readers() {
    export_::PayloadReaders r;
    r.notes.load_notes = [this](const std::string& root) -> Result<std::vector<ExportNote>> {
      EXPECT_EQ(root, tree.string());
      ++loads;
      return notes;
    };
    r.notes.image_data_urls = [this](const std::string&, const ConfinedDir&) {
      return [this](const std::string& id) -> std::string {
        if (id == "broken") return "data:image/png;base64,@@not base64@@";
        auto bytes = read_file(tree / "pictures" / id);
        if (!bytes) return "";
        return "data:image/x;base64," + base64_encode(as_bytes(*bytes));
      };
    };
    r.notes.attachment_files = [this](const std::string&, const ConfinedDir&) {
      return [this](const std::string& id) {
        resolved.push_back(id);
        return fs::exists(tree / "files" / id) ? "files/" + id : std::string();
      };
    };
    return r;
  }
};

ExportNote note(std::int64_t id, std::string body, std::vector<export_::ExportNoteSegment> segments) {
  return ExportNote{id, std::move(body), std::move(segments)};
}
export_::ExportNoteSegment image(std::string id, std::string filename = "") {
  return {"image", std::move(id), "public.png", std::move(filename)};
}

class NotesWorkbookTest : public export_::ScriptedExportTest {
 protected:
  void SetUp() override {
    ScriptedExportTest::SetUp();
    fake.tree = dir.path() / "tree";
    fs::create_directories(fake.tree / "files");
  }
  json pictures(const std::vector<std::string>& specs) const {
    return testing::make_pictures(TOBRIN_WORKBOOKS_ORACLE_DIR, fake.tree / "pictures", specs);
  }
  std::string target() const { return (dir.path() / "Notes.xlsx").string(); }
  Result<export_::Written> build(const json& payload) {
    return build_notes_workbook(dest, fake.tree.string(), "notes", payload.dump(), fake.readers());
  }
  json sheet() const { return testing::read_workbook(TOBRIN_WORKBOOKS_ORACLE_DIR, target())["sheets"][0]; }

  test_util::TempDir dir;
  FakeNotes fake;
};

TEST_F(NotesWorkbookTest, PicturesWidenTheSheetOneColumnPerSlot) {
  const json hashes = pictures({"p1:PNG:20", "p2:PNG:30", "p3:JPEG:40", "p4:PNG:50"});
  std::ofstream(fake.tree / "files" / "F1") << "pdf bytes";
  fake.notes = {
      note(3, "", {}),
      note(1, "First body", {image("p1", "cover.png"), {"table", "T1", "com.apple.notes.table", ""}, image("p2"),
                             {"attachment", "T2", "com.apple.notes.table", ""}, image("broken"), image("p3"),
                             {"attachment", "F1", "com.adobe.pdf", "report.pdf"}, image("missing")}),
      note(2, "Second body", {image("p4")}),
      note(9, "not selected", {image("p1")}),
  };
  dest.answer({target(), ""});
  const json payload = json::array({{{"ID", 1}, {"Title", "One"}, {"Modified", 0}},
                                    {{"ID", 2}, {"Title", "Two"}},
                                    {{"ID", 3}, {"Title", "Three"}},
                                    {{"ID", 44}, {"Title", "Gone"}}});
  const auto res = build(payload);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->path, target());
  EXPECT_EQ(fake.loads, 1);
  EXPECT_EQ(fake.resolved, std::vector<std::string>{"F1"}) << "tables are never files";

  // Unnamed pictures are numbered across the export, named ones count too.
  const fs::path media = dir.path() / "Notes" / "media";
  EXPECT_TRUE(fs::exists(media / "cover.png"));
  EXPECT_TRUE(fs::exists(media / "note_image_2.png"));
  EXPECT_TRUE(fs::exists(media / "note_image_3.jpg"));
  EXPECT_TRUE(fs::exists(media / "note_image_4.png"));
  EXPECT_EQ(MUST(read_file(media / "report.pdf")), "pdf bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator(media), fs::directory_iterator()), 5);

  const json s = sheet();
  EXPECT_EQ(s["name"], "notes");
  const json& rows = s["rows"];
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], json({"Title", "Last Modified", "Content", "Image", "Attachment", "Image", "Image 2", "Image 3"}));
  EXPECT_EQ(rows[1][0], "One");
  EXPECT_EQ(rows[1][2], "First body");
  EXPECT_EQ(rows[1][3], "media/cover.png; media/note_image_2.png; media/note_image_3.jpg");
  EXPECT_EQ(rows[1][4], "media/report.pdf");
  EXPECT_EQ(rows[2][3], "media/note_image_4.png");
  for (std::size_t r = 1; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), 8u);
    for (int c = 5; c < 8; ++c) EXPECT_EQ(rows[r][c], "") << r << "," << c;
  }
  std::map<std::pair<int, int>, std::string> shown;
  for (const auto& img : s["images"]) shown[{img["row"].get<int>(), img["col"].get<int>()}] = img["sha256"];
  EXPECT_EQ(shown, (std::map<std::pair<int, int>, std::string>{
                       {{1, 5}, hashes["p1"]}, {{1, 6}, hashes["p2"]}, {{1, 7}, hashes["p3"]}, {{2, 5}, hashes["p4"]}}));
  EXPECT_EQ(s["heights"], json({{"2", 84.0}, {"3", 84.0}}));
}

TEST_F(NotesWorkbookTest, WithoutPicturesTheTableAloneAndOneSlotForOnePicture) {
  fake.notes = {note(1, "Body", {{"attachment", "F9", "public.data", ""}})};
  dest.answer({target(), ""});
  ASSERT_TRUE(build(json::array({{{"ID", 1}, {"Title", "One"}}})));
  json s = sheet();
  EXPECT_EQ(s["rows"], json::parse(R"([["Title","Last Modified","Content","Image","Attachment"],
                                       ["One","","Body","",""]])"));
  EXPECT_TRUE(s["images"].empty());
  EXPECT_TRUE(s["heights"].empty());
  EXPECT_FALSE(fs::exists(dir.path() / "Notes")) << "nothing copied, no companion folder";

  const json hashes = pictures({"p1:PNG:20"});
  fake.notes.push_back(note(2, "", {image("p1")}));
  fs::remove(target());
  dest.answer({target(), ""});
  ASSERT_TRUE(build(json::array({{{"ID", 1}}, {{"ID", 2}}})));
  s = sheet();
  EXPECT_EQ(s["rows"][0].size(), 6u);
  ASSERT_EQ(s["images"].size(), 1u);
  EXPECT_EQ(s["images"][0]["row"], 2);
  EXPECT_EQ(s["images"][0]["col"], 5);
  EXPECT_EQ(s["heights"], json({{"3", 84.0}}));
}

TEST_F(NotesWorkbookTest, CancelReadsNothingAndBadInputWritesNoWorkbook) {
  dest.answer({"", ""});
  auto res = build(json::array({{{"ID", 1}}}));
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->cancelled());
  EXPECT_EQ(fake.loads, 0);
  ASSERT_FALSE(dest.asked.empty());
  EXPECT_EQ(dest.asked.back().title, "Export Notes to Excel");

  dest.answer({target(), ""});
  res = build_notes_workbook(dest, fake.tree.string(), "notes", "{\"ID\":1}", fake.readers());
  EXPECT_FALSE(res);
  EXPECT_FALSE(fs::exists(target()));

  auto readers = fake.readers();
  readers.notes.load_notes = [](const std::string&) -> Result<std::vector<ExportNote>> {
    return fail("notes: the note store cannot be read");
  };
  dest.answer({target(), ""});
  res = build_notes_workbook(dest, fake.tree.string(), "notes", R"([{"ID":1}])", readers);
  EXPECT_FALSE(res);
  EXPECT_NE(res.error().text().find("note store cannot be read"), std::string::npos) << res.error().text();
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(NotesWorkbookTest, HeaderNumbersTheSlotsFromTwo) {
  EXPECT_EQ(notes_workbook_header(0).size(), 5u);
  const auto h = notes_workbook_header(3);
  EXPECT_EQ(std::vector<std::string>(h.begin() + 5, h.end()), (std::vector<std::string>{"Image", "Image 2", "Image 3"}));
}

}  // namespace
}  // namespace tobrin::unback::workbooks
