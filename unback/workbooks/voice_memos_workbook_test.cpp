#include "unback/workbooks/voice_memos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/file_util.h"
#include "testing/test_util/temp_dir.h"
#include "unback/common/tree_paths.h"
#include "unback/export/testing/scripted_destination.h"
#include "unback/workbooks/testing/read_workbook.h"

namespace tobrin::unback::workbooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class VoiceMemosWorkbookTest : public export_::ScriptedExportTest {
 protected:
  void SetUp() override {
    export_::ScriptedExportTest::SetUp();
    fs::create_directories(recordings());
  }

  fs::path recordings() const { return dir.path() / "tree" / common::tree::kVoiceMemoRecordingsDir; }
  void recording(const std::string& name, const std::string& bytes) const {
    std::ofstream(recordings() / name, std::ios::binary) << bytes;
  }
  std::string target() const { return (dir.path() / "out" / "Memos.xlsx").string(); }
  Result<export_::Written> run(const json& memos) {
    fs::create_directories(dir.path() / "out");
    dest.answer({target(), ""});
    return build_voice_memos_workbook(dest, (dir.path() / "tree").string(), "voicememos", memos.dump());
  }
  json sheet() const { return testing::read_workbook(TOBRIN_WORKBOOKS_ORACLE_DIR, target())["sheets"][0]; }

  test_util::TempDir dir;
};

json memo(const std::string& title, const std::string& path, double duration = 0, std::int64_t date = 0) {
  return {{"ID", 1}, {"Title", title}, {"Folder", "F"}, {"Duration", duration}, {"Date", date}, {"Path", path}};
}

TEST_F(VoiceMemosWorkbookTest, CopiesUnderCleanUniqueNamesAndPointsRowsAtThem) {
  recording("a.m4a", "A");
  recording("b.m4a", "B");
  recording("c.m4a", "C");
  recording("noext", "N");
  recording("e.wav", "E");
  const json memos = json::array({
      memo("Talk", "/var/mobile/Media/Recordings/a.m4a"),
      memo("Talk", "Recordings\\b.m4a"),  // same title: numbered
      memo("TALK", "c.m4a"),              // case-blind: numbered too
      memo("a/b:c", "noext"),             // forbidden characters; no extension gives .m4a
      memo("", "x/e.wav"),                // no title: the default name
      memo("Gone", "missing.m4a"),        // no file: the recorded path
      memo("Blank", "  "),                // nothing to copy
  });
  const auto res = run(memos);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->path, target());
  const fs::path media = dir.path() / "out" / "Memos" / "media";
  const std::pair<const char*, const char*> files[] = {
      {"Talk.m4a", "A"}, {"Talk_1.m4a", "B"}, {"TALK_2.m4a", "C"}, {"a_b_c.m4a", "N"}, {"Voice Memo.wav", "E"}};
  for (const auto& [name, bytes] : files) EXPECT_EQ(MUST(read_file(media / name)), bytes) << name;
  EXPECT_EQ(std::distance(fs::directory_iterator(media), fs::directory_iterator()), 5);

  const json s = sheet();
  EXPECT_EQ(s["name"], "voicememos");
  ASSERT_EQ(s["rows"].size(), 8u);
  EXPECT_EQ(s["rows"][0], json({"Title", "Folder", "Duration", "Time", "File"}));
  const char* column5[] = {"media/Talk.m4a", "media/Talk_1.m4a", "media/TALK_2.m4a", "media/a_b_c.m4a",
                           "media/Voice Memo.wav", "missing.m4a", "  "};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(s["rows"][i + 1][4], column5[i]) << i;
  EXPECT_TRUE(s["images"].empty());
  EXPECT_TRUE(s["heights"].empty());
}

TEST_F(VoiceMemosWorkbookTest, DurationsRoundHalvesUpAndDatesUseTheLongLayout) {
  const json memos = json::array({memo("a", "", 59.4, 0), memo("b", "", 59.5, 1700000000), memo("c", "", 3599.6, -5),
                                  memo("d", "", -3, 0), memo("e", "", 1e300, 0)});
  ASSERT_TRUE(run(memos));
  const json rows = sheet()["rows"];
  const std::pair<const char*, json> want[] = {
      {"0:59", ""}, {"1:00", "2023-11-14 22:13:20"}, {"1:00:00", ""}, {"0:00", ""}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i + 1][2], want[i].first) << i;
    EXPECT_EQ(rows[i + 1][3], want[i].second) << i;
  }
  // No folder when nothing was copied.
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "Memos"));
}

TEST_F(VoiceMemosWorkbookTest, OnlyRegularFilesOfTheRecordingsFolderAreCopied) {
  std::ofstream(dir.path() / "tree" / "secret.m4a") << "S";
  fs::create_symlink(dir.path() / "tree" / "secret.m4a", recordings() / "link.m4a");
  fs::create_directories(recordings() / "sub.m4a");
  const json memos = json::array({memo("up", "../../../secret.m4a"), memo("dots", "x/.."), memo("link", "link.m4a"),
                                  memo("folder", "sub.m4a")});
  ASSERT_TRUE(run(memos));
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "Memos"));
  const json rows = sheet()["rows"];
  EXPECT_EQ(rows[3][4], "link.m4a");
}

TEST_F(VoiceMemosWorkbookTest, CancelledDialogTouchesNothing) {
  recording("a.m4a", "A");
  dest.answer({"", ""});
  const auto res = build_voice_memos_workbook(dest, (dir.path() / "tree").string(), "voicememos",
                                              json::array({memo("a", "a.m4a")}).dump());
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->cancelled());
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
  ASSERT_EQ(dest.asked.size(), 1u);
  EXPECT_EQ(dest.asked[0].pattern, "*.xlsx");
  EXPECT_EQ(dest.asked[0].title, "Export Excel");
  EXPECT_EQ(dest.asked[0].default_name.rfind("voicememos_", 0), 0u);
}

}  // namespace
}  // namespace tobrin::unback::workbooks
