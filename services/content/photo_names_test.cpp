// The names of exported photos through the export call: the name the
// library gives a photo (OriginalName), with the extension of the bytes the
// tree holds for it. A device keeps a JPEG of a photo taken as HEIC; that
// JPEG is no ".HEIC" file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/file_util.h"
#include "services/content/unback_export.h"
#include "testing/test_util/temp_dir.h"
#include "services/content/testing/export_ui_test.h"
#include "unback/workbooks/testing/read_workbook.h"

namespace tobrin::services::content {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PhotoNamesTest : public ExportUiTest {
 protected:
  void SetUp() override {
    ExportUiTest::SetUp();
    const fs::path dcim = tree() / "var/mobile/Media/DCIM/100APPLE";
    pictures = unback::workbooks::testing::make_pictures(
        TOBRIN_WORKBOOKS_ORACLE_DIR, dcim, {"IMG_0010.JPG:JPEG:30", "IMG_0012.PNG:PNG:20"});
    write(dcim / "IMG_0010.MOV", "clip of 10");
    // A HEIC file: its bytes name no kind the sniffer knows, so its name stays.
    write(dcim / "IMG_0011.HEIC", std::string("\x00\x00\x00\x18" "ftypheic\x00\x00\x00\x00mif1heic", 24));
    payload = json::array({
        {{"ID", 10}, {"Filename", "IMG_0010.JPG"}, {"OriginalName", "IMG_0010.HEIC"}, {"Directory", "DCIM/100APPLE"},
         {"Kind", 0}, {"IsLive", true}},
        {{"ID", 11}, {"Filename", "IMG_0011.HEIC"}, {"OriginalName", "IMG_0011.HEIC"}, {"Directory", "DCIM/100APPLE"},
         {"Kind", 0}},
        {{"ID", 12}, {"Filename", "IMG_0012.PNG"}, {"OriginalName", "Screenshot.jpg"}, {"Directory", "DCIM/100APPLE"},
         {"Kind", 0}},
    }).dump();
  }
  fs::path tree() const { return dir.path() / "tree"; }
  static void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    MUST(write_file_atomic(p.string(), bytes, AtomicWriteMode{0644, false}));
  }
  static std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }

  test_util::TempDir dir{"photo-names"};
  json pictures;
  std::string payload;
  UnbackExport real{built_kind_exporters()};
};

const std::set<std::string> kWanted = {"IMG_0010.jpg", "IMG_0010.MOV", "IMG_0011.HEIC", "Screenshot.png"};

TEST_F(PhotoNamesTest, FilesTakeTheExtensionOfTheirBytes) {
  const fs::path chosen = dir.path() / "chosen";
  fs::create_directories(chosen);
  ui->answer({chosen.string(), ""});
  const auto r = real.ExportUnbackData(tree().string(), "photos", "files", payload);
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data["Copied"], 3) << r.Data.dump();
  EXPECT_EQ(names(chosen), kWanted);
  EXPECT_EQ(MUST(read_file(chosen / "IMG_0010.jpg")), MUST(read_file(tree() / "var/mobile/Media/DCIM/100APPLE/IMG_0010.JPG")));
}

TEST_F(PhotoNamesTest, TableMediaTakeTheExtensionOfTheirBytes) {
  ui->answer({(dir.path() / "Photos.csv").string(), ""});
  const auto r = real.ExportUnbackData(tree().string(), "photos", "csv", payload);
  ASSERT_EQ(r.Status, 0) << r.Error;
  const fs::path folder = dir.path() / "Photos";
  ASSERT_EQ(r.Data, folder.string());
  EXPECT_EQ(names(folder / "media"), kWanted);
  const std::string csv = MUST(read_file(folder / "Photos.csv"));
  EXPECT_NE(csv.find("media/IMG_0010.jpg"), std::string::npos) << csv;
  EXPECT_NE(csv.find("media/Screenshot.png"), std::string::npos) << csv;
}

}  // namespace
}  // namespace tobrin::services::content
