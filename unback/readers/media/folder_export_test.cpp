#include "unback/readers/media/folder_export.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/test_util/file_size_limit.h"
#include "unback/export/testing/english_utc_test.h"
#include "unback/readers/media/testing/media_test_env.h"

namespace tobrin::unback::media {
namespace {

using nlohmann::json;

class FolderExportTest : public export_::EnglishUtcTest {
 protected:
  void SetUp() override {
    EnglishUtcTest::SetUp();
    fs::create_directories(dest());
  }
  fs::path dest() const { return t.dir.path() / "chosen"; }
  // The names in the chosen folder.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dest())) out.insert(e.path().filename().string());
    return out;
  }
  static Photo photo(const std::string& dir, const std::string& file, bool live = false, const std::string& original = "") {
    Photo p;
    p.Directory = dir;
    p.Filename = file;
    p.IsLive = live;
    p.OriginalName = original;
    return p;
  }
  static void expect_progress(const PhotoExportProgress& r, int copied, int total, bool error) {
    EXPECT_EQ(r.Copied, copied);
    EXPECT_EQ(r.Total, total);
    EXPECT_EQ(r.Error.empty(), !error) << r.Error;
  }
  MediaTree t;
};

TEST_F(FolderExportTest, SameNamesInTwoFoldersWithTheirClips) {
  write_file(t.media() / "DCIM/100APPLE/IMG_0001.HEIC", "first");
  write_file(t.media() / "DCIM/100APPLE/IMG_0001.MOV", "first clip");
  write_file(t.media() / "DCIM/101APPLE/IMG_0001.HEIC", "second");
  write_file(t.media() / "DCIM/101APPLE/IMG_0001.MOV", "second clip");
  const auto r = export_photos_to_folder(t.tree().string(), {photo("DCIM/100APPLE", "IMG_0001.HEIC", true),
                                                        photo("DCIM/101APPLE", "IMG_0001.HEIC", true)}, dest().string());
  expect_progress(r, 2, 2, false);
  EXPECT_EQ(r.DestDir, dest().string());
  EXPECT_EQ(names(), (std::set<std::string>{"IMG_0001.HEIC", "IMG_0001.MOV", "IMG_0001_1.HEIC", "IMG_0001_1.MOV"}));
  EXPECT_EQ(read_whole(dest() / "IMG_0001_1.MOV"), "second clip");
}

TEST_F(FolderExportTest, NothingInTheFolderIsReplaced) {
  write_file(t.media() / "DCIM/100APPLE/IMG_0001.HEIC", "photo");
  write_file(t.media() / "DCIM/100APPLE/IMG_0001.MOV", "clip");
  write_file(dest() / "IMG_0001.HEIC", "mine");
  write_file(dest() / "IMG_0001_1.MOV", "mine too");
  const auto r = export_photos_to_folder(t.tree().string(), {photo("DCIM/100APPLE", "IMG_0001.HEIC", true)}, dest().string());
  expect_progress(r, 1, 1, false);
  EXPECT_EQ(read_whole(dest() / "IMG_0001.HEIC"), "mine");
  EXPECT_EQ(read_whole(dest() / "IMG_0001_1.MOV"), "mine too");
  EXPECT_EQ(read_whole(dest() / "IMG_0001_1.HEIC"), "photo");
  EXPECT_EQ(read_whole(dest() / "IMG_0001_1_1.MOV"), "clip");
}

TEST_F(FolderExportTest, NamesFromOriginalsCleanedAndCaseCollisions) {
  const fs::path dcim = t.media() / "DCIM/100APPLE";
  for (const char* f : {"A.JPG", "a.jpg", "IMG_5.JPG", "IMG_6.JPG", "IMG_6.MOV"}) write_file(dcim / f, f);
  const auto r = export_photos_to_folder(t.tree().string(), {
      photo("DCIM/100APPLE", "A.JPG"), photo("DCIM/100APPLE", "a.jpg"),
      photo("DCIM/100APPLE", "IMG_5.JPG", false, "a:b?.jpg"), photo("DCIM/100APPLE", "IMG_6.JPG", false, "   "),
  }, dest().string());
  expect_progress(r, 4, 4, false);
  EXPECT_EQ(names(), (std::set<std::string>{"A.JPG", "a_1.jpg", "a_b_.jpg", "IMG_6.JPG"}));  // no clip: not live
}

TEST_F(FolderExportTest, MissingAndConfinedSources) {
  const fs::path dcim = t.media() / "DCIM/100APPLE";
  write_file(dcim / "1.JPG", "one");
  write_file(dcim / "3.JPG", "three");
  write_file(t.tree() / "secret.jpg", "secret");
  fs::create_symlink(t.tree() / "secret.jpg", dcim / "4.JPG");
  const auto r = export_photos_to_folder(t.tree().string(), {photo("DCIM/100APPLE", "1.JPG"), photo("DCIM/100APPLE", "2.JPG"),
                                                        photo("DCIM/100APPLE", "3.JPG"), photo("../..", "secret.jpg")}, dest().string());
  // 2.JPG was never in the backup: absent, not a failure.
  expect_progress(r, 2, 3, false);
  EXPECT_EQ(names(), (std::set<std::string>{"1.JPG", "3.JPG"}));

  const auto linked = export_photos_to_folder(t.tree().string(), {photo("DCIM/100APPLE", "4.JPG")}, dest().string());
  expect_progress(linked, 0, 1, true);
  EXPECT_NE(linked.Error.find("leads outside"), std::string::npos);
  EXPECT_EQ(names(), (std::set<std::string>{"1.JPG", "3.JPG"}));
}

TEST_F(FolderExportTest, VoiceMemoNames) {
  for (const char* f : {"2023 rec.m4a", "plain", "x.caf", "y.m4a"}) write_file(t.recordings() / f, f);
  const auto memo = [](const std::string& title, const std::string& path) {
    VoiceMemo m;
    m.Title = title;
    m.Path = path;
    return m;
  };
  const auto r = export_voice_memos_to_folder(t.tree().string(), {
      memo("Meeting", "Recordings/2023 rec.m4a"), memo("Meeting", "plain"), memo("a/b", "x.caf"),
      memo("  ", "y.m4a"), memo("Blank", "   "), memo("Dot", "a/."), memo("Up", "a/.."),
  }, dest().string());
  expect_progress(r, 4, 7, false);
  EXPECT_EQ(names(), (std::set<std::string>{"Meeting.m4a", "Meeting_1.m4a", "a_b.caf", "Voice Memo.m4a"}));
  EXPECT_EQ(read_whole(dest() / "Meeting_1.m4a"), "plain");
}

TEST_F(FolderExportTest, NoRecordsCopyNothing) {
  expect_progress(export_photos_to_folder(t.tree().string(), {}, dest().string()), 0, 0, false);
  EXPECT_TRUE(names().empty());
}

TEST_F(FolderExportTest, AFailedCopyLeavesNoPartialFile) {
  write_file(t.recordings() / "big.m4a", std::string(256 * 1024, 'b'));
  write_file(t.recordings() / "small.m4a", "s");
  VoiceMemo big, small;
  big.Title = "big", big.Path = "big.m4a";
  small.Title = "small", small.Path = "small.m4a";
  PhotoExportProgress r;
  {
    test_util::FileSizeLimit limit(64 * 1024);
    r = export_voice_memos_to_folder(t.tree().string(), {big, small}, dest().string());
  }
  expect_progress(r, 1, 2, true);
  EXPECT_EQ(names(), (std::set<std::string>{"small.m4a"}));
}

TEST(FolderExportRecords, ListsDecodeAndMisfitsFail) {
  auto photos = photos_from_json(json::parse(R"([{"Filename":"a.jpg","Directory":"d","IsLive":true}, {}])"));
  ASSERT_TRUE(photos);
  ASSERT_EQ(photos->size(), 2u);
  EXPECT_TRUE((*photos)[0].IsLive);
  EXPECT_TRUE(photos_from_json(nullptr));
  EXPECT_FALSE(photos_from_json(json::parse(R"([{"Directory":7}])")));
  EXPECT_FALSE(photos_from_json(json::parse(R"({"Directory":"d"})")));
  EXPECT_FALSE(voice_memos_from_json(json::parse(R"([{"Path":["a"]}])")));
  EXPECT_FALSE(voice_memos_from_json(json::parse(R"(["memo"])")));
}

TEST(FolderExportRecords, ProgressText) {
  const PhotoExportProgress p{2, 3, "/home/u/Out", "copy \"a\": failed"};
  EXPECT_EQ(to_json_record(p).dump(), R"({"Copied":2,"Total":3,"DestDir":"/home/u/Out","Error":"copy \"a\": failed"})");
}

}  // namespace
}  // namespace tobrin::unback::media
