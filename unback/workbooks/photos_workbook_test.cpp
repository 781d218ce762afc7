#include "unback/workbooks/photos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/file_util.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"
#include "unback/export/testing/scripted_destination.h"
#include "unback/workbooks/testing/read_workbook.h"

namespace tobrin::unback::workbooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Stand-ins of the photo reader's helpers: the largest JPEG of a folder, the
// picture kind from the name, clips named <stem>.MOV.
PhotoReaders readers(std::vector<std::string>* thumb_folders) {
  PhotoReaders r;
  r.find_thumbnail = [thumb_folders](const ConfinedDir& media, const std::string& folder) -> std::optional<Bytes> {
    thumb_folders->push_back(folder);
    std::optional<Bytes> best;
    for (const auto& e : media.list(folder).value_or(std::vector<ConfinedEntry>())) {
      const auto bytes = MUST(media.read_file(folder + "/" + e.name));
      if (!best || bytes.size() > best->size()) best = Bytes(bytes.begin(), bytes.end());
    }
    return best;
  };
  r.image_ext = [](const std::string& path) -> std::string {
    if (path.ends_with(".PNG") || path.ends_with(".png")) return "png";
    if (path.ends_with(".JPG")) return "jpg";
    return "";
  };
  r.payload.live_clip_name = [](const ConfinedDir& media, const std::string& dir, const std::string& file) {
    const std::string clip = file.substr(0, file.rfind('.')) + ".MOV";
    return media.is_file(dir + "/" + clip) ? clip : std::string();
  };
  return r;
}

class PhotosWorkbookTest : public export_::ScriptedExportTest {
 protected:
  fs::path media() const { return dir.path() / "tree" / "var/mobile/Media"; }
  json pictures(const std::vector<std::string>& specs) const {
    return testing::make_pictures(TOBRIN_WORKBOOKS_ORACLE_DIR, media(), specs);
  }
  std::string target() const { return (dir.path() / "Photos.xlsx").string(); }
  test_util::TempDir dir;
};

TEST_F(PhotosWorkbookTest, ThumbnailsOrOwnPicturesInColumnBAndFilesBeside) {
  const json hashes = pictures({"PhotoData/Thumbnails/V2/DCIM/100APPLE/IMG_1.HEIC/small.JPG:JPEG:20",
                                "PhotoData/Thumbnails/V2/DCIM/100APPLE/IMG_1.HEIC/large.JPG:JPEG:90",
                                "DCIM/100APPLE/IMG_2.PNG:PNG:30", "DCIM/100APPLE/IMG_3.MOV:PNG:30"});
  std::ofstream(media() / "DCIM/100APPLE/IMG_1.HEIC") << "HEIC";
  std::ofstream(media() / "DCIM/100APPLE/IMG_1.MOV") << "CLIP";
  {
    std::ofstream big(media() / "DCIM/100APPLE/IMG_4.JPG", std::ios::binary);
    big << "\xFF\xD8" << std::string(kMaxPictureBytes, 'x');
  }
  std::ofstream(dir.path() / "tree" / "outside.png") << "\x89PNG";
  const json photos = json::array({
      {{"ID", 1}, {"Filename", "IMG_1.HEIC"}, {"OriginalName", " Beach.heic "}, {"Directory", "DCIM/100APPLE"},
       {"Kind", 0}, {"IsLive", true}, {"Width", 4}, {"Height", 3}},
      {{"ID", 2}, {"Filename", "IMG_2.PNG"}, {"Directory", "DCIM/100APPLE"}, {"Kind", 0}},
      {{"ID", 3}, {"Filename", "IMG_3.MOV"}, {"Directory", "DCIM/100APPLE"}, {"Kind", 1}, {"Duration", 2.5}},
      {{"ID", 4}, {"Filename", "IMG_4.JPG"}, {"Directory", "DCIM/100APPLE"}, {"Kind", 0}},
      {{"ID", 5}, {"Filename", "outside.png"}, {"Directory", "../.."}, {"Kind", 0}},
  });
  std::vector<std::string> folders;
  dest.answer({target(), ""});
  const auto res = build_photos_workbook(dest, (dir.path() / "tree").string(), "photos", photos.dump(), readers(&folders));
  ASSERT_TRUE(res) << res.error().text();

  const fs::path copied = dir.path() / "Photos" / "media";
  EXPECT_EQ(MUST(read_file(copied / "Beach.heic")), "HEIC");
  EXPECT_EQ(MUST(read_file(copied / "Beach.MOV")), "CLIP");  // the photo's stem, the clip's extension
  EXPECT_TRUE(fs::exists(copied / "IMG_2.PNG"));
  EXPECT_FALSE(fs::exists(copied / "outside.png"));

  const json s = testing::read_workbook(TOBRIN_WORKBOOKS_ORACLE_DIR, target())["sheets"][0];
  EXPECT_EQ(s["name"], "photos");
  const json& rows = s["rows"];
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0][0], "Name");
  EXPECT_EQ(rows[0][1], "Image");
  EXPECT_EQ(rows[1][0], " Beach.heic ");
  EXPECT_EQ(rows[1][2], "media/Beach.heic");
  EXPECT_EQ(rows[1][3], "media/Beach.MOV");
  EXPECT_EQ(rows[3][9], "0:03");
  EXPECT_EQ(rows[5][2], "../../outside.png");  // not copied: the cleaned recorded path
  std::map<int, std::string> shown;
  for (const auto& img : s["images"]) {
    EXPECT_EQ(img["col"], 1);
    shown[img["row"].get<int>()] = img["sha256"];
  }
  // The largest thumbnail; a photo's own picture; no video frame, no oversized file, nothing outside.
  EXPECT_EQ(shown, (std::map<int, std::string>{{1, hashes["PhotoData/Thumbnails/V2/DCIM/100APPLE/IMG_1.HEIC/large.JPG"]},
                                               {2, hashes["DCIM/100APPLE/IMG_2.PNG"]}}));
  EXPECT_EQ(s["heights"], json({{"2", 84.0}, {"3", 84.0}}));
  for (const auto& f : folders) EXPECT_EQ(f.rfind("PhotoData/Thumbnails/V2/", 0), 0u) << f;
}

TEST_F(PhotosWorkbookTest, NoPhotosNoFolderAndCancelTouchesNothing) {
  std::vector<std::string> folders;
  dest.answer({target(), ""});
  ASSERT_TRUE(build_photos_workbook(dest, (dir.path() / "tree").string(), "photos", "[]", readers(&folders)));
  EXPECT_TRUE(fs::exists(target()));
  EXPECT_FALSE(fs::exists(dir.path() / "Photos"));
  fs::remove(target());
  dest.answer({"", ""});
  const auto res = build_photos_workbook(dest, (dir.path() / "tree").string(), "photos", "[]", readers(&folders));
  EXPECT_TRUE(res->cancelled());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace tobrin::unback::workbooks
