#include "unback/readers/media/photos.h"

#include <gtest/gtest.h>

#include "testing/test_util/python_db.h"
#include "testing/test_util/read_result.h"
#include "testing/test_util/temp_dir.h"
#include "unback/readers/media/testing/media_test_env.h"

namespace tobrin::unback::media {
namespace {

using test_util::error_text;
using test_util::records_json;

using nlohmann::json;

constexpr const char* kAssetTable =
    "CREATE TABLE ZASSET(Z_PK INTEGER PRIMARY KEY, ZFILENAME TEXT, ZDIRECTORY TEXT, ZDATECREATED REAL, "
    "ZWIDTH INTEGER, ZHEIGHT INTEGER, ZDURATION REAL, ZKIND INTEGER, ZTRASHEDSTATE INTEGER);"
    "CREATE TABLE ZADDITIONALASSETATTRIBUTES(Z_PK INTEGER PRIMARY KEY, ZASSET INTEGER, ZORIGINALFILENAME TEXT, "
    "ZORIGINALFILESIZE INTEGER);";

fs::path library(const MediaTree& t) { return t.media() / "PhotoData/Photos.sqlite"; }

class PhotosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dcim = t.media() / "DCIM/100APPLE";
    write_file(dcim / "IMG_0001.HEIC", "still");
    write_file(dcim / "IMG_0001.MOV", clip_with("avc1"));
    write_file(dcim / "IMG_0002.HEIC", "still");
    write_file(dcim / "IMG_0002.MOV", clip_with("hvc1"));
    write_file(dcim / "IMG_0003.MOV", "video");
    write_file(dcim / "IMG_0003.mp4", clip_with("avc1"));  // clip-like, beside a video
    write_file(dcim / "IMG_0004.JPG", "jpeg");
  }
  std::vector<Photo> read() {
    auto photos = read_photos(t.tree().string());
    EXPECT_TRUE(photos) << photos.error().text();
    return photos ? *photos : std::vector<Photo>{};
  }
  MediaTree t;
};

TEST_F(PhotosTest, PrimaryLibraryWithLiveFlagsDatesAndSkippedRows) {
  test_util::make_python_db(library(t), std::string(kAssetTable) +
      "INSERT INTO ZASSET VALUES(1,'IMG_0001.HEIC','DCIM/100APPLE',0.0,4032,3024,0,0,0);"
      "INSERT INTO ZASSET VALUES(2,'IMG_0002.HEIC','DCIM/100APPLE',-0.5,10,20,0,0,0);"
      "INSERT INTO ZASSET VALUES(3,'IMG_0003.MOV','DCIM/100APPLE',100.9,1920,1080,12.5,1,0);"
      "INSERT INTO ZASSET VALUES(4,'IMG_0004.JPG','DCIM/100APPLE',200,1,1,0,0,0);"
      "INSERT INTO ZASSET VALUES(5,NULL,'DCIM/100APPLE',300,1,1,0,0,0);"
      "INSERT INTO ZASSET VALUES(6,'IMG_0006.JPG','DCIM/100APPLE',400,1,1,0,0,1);"
      "INSERT INTO ZASSET VALUES(7,'IMG_0007.PNG','DCIM/100APPLE',500,NULL,1,0,0,0);"
      "INSERT INTO ZASSET VALUES(8,'IMG_0008.JPG','DCIM/100APPLE',600,2,3,0,7,NULL);"
      "INSERT INTO ZADDITIONALASSETATTRIBUTES VALUES(1,1,'Beach.HEIC',123456);"
      "INSERT INTO ZADDITIONALASSETATTRIBUTES VALUES(2,3,'Clip.MOV',999);");
  const auto photos = read();
  ASSERT_EQ(photos.size(), 5u);  // NULL name, trashed and NULL width rows left out
  struct Want {
    std::int64_t id, date;
    const char* original;
    std::int64_t size, kind;
    bool live, playable;
  } want[] = {
      {2, 978307200, "", 0, 0, true, false},  // HEVC clip; -0.5 truncates toward zero
      {1, 978307200, "Beach.HEIC", 123456, 0, true, true},
      {3, 978307300, "Clip.MOV", 999, 1, false, false},
      {4, 978307400, "", 0, 0, false, false},
      {8, 978307800, "", 0, 7, false, false},
  };
  for (std::size_t i = 0; i < photos.size(); ++i) {
    SCOPED_TRACE(photos[i].Filename);
    EXPECT_EQ(photos[i].ID, want[i].id);
    EXPECT_EQ(photos[i].Date, want[i].date);
    EXPECT_EQ(photos[i].OriginalName, want[i].original);
    EXPECT_EQ(photos[i].Size, want[i].size);
    EXPECT_EQ(photos[i].Kind, want[i].kind);
    EXPECT_EQ(photos[i].IsLive, want[i].live);
    EXPECT_EQ(photos[i].LivePlayable, want[i].playable);
  }
  EXPECT_EQ(photos[2].Duration, 12.5);
  EXPECT_EQ(photos[1].Width, 4032);
  EXPECT_EQ(photos[1].Height, 3024);
  EXPECT_EQ(photos[1].Directory, "DCIM/100APPLE");
}

TEST_F(PhotosTest, OlderSchemaReadByTheFallback) {
  test_util::make_python_db(library(t),
      "CREATE TABLE ZGENERICASSET(Z_PK INTEGER PRIMARY KEY, ZFILENAME TEXT, ZDIRECTORY TEXT, ZDATECREATED REAL, "
      "ZWIDTH INTEGER, ZHEIGHT INTEGER, ZDURATION REAL, ZKIND INTEGER, ZTRASHEDSTATE INTEGER);"
      "INSERT INTO ZGENERICASSET VALUES(1,'IMG_0001.HEIC','DCIM/100APPLE',10,3,4,0,0,0);"
      "INSERT INTO ZGENERICASSET VALUES(2,'IMG_0003.MOV','DCIM/100APPLE',20,3,4,2.0,1,0);");
  const auto r = read_photos(t.tree().string());
  ASSERT_TRUE(r) << error_text(r);
  const json want = json::parse(R"([
    {"ID":1,"Filename":"IMG_0001.HEIC","OriginalName":"","Directory":"DCIM/100APPLE","Date":978307210,"Width":3,
     "Height":4,"Size":0,"Duration":0.0,"Kind":0,"IsLive":true,"LivePlayable":true},
    {"ID":2,"Filename":"IMG_0003.MOV","OriginalName":"","Directory":"DCIM/100APPLE","Date":978307220,"Width":3,
     "Height":4,"Size":0,"Duration":2.0,"Kind":1,"IsLive":false,"LivePlayable":false}])");
  EXPECT_EQ(json::parse(records_json(r).dump()), want);
  // Keys in the record's field order.
  std::vector<std::string> keys;
  const auto first = records_json(r)[0];
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ID", "Filename", "OriginalName", "Directory", "Date", "Width", "Height",
                                            "Size", "Duration", "Kind", "IsLive", "LivePlayable"}));
}

TEST_F(PhotosTest, MissingLibraryIsAnEmptyList) {
  const auto r = read_photos(t.tree().string());
  EXPECT_TRUE(r);
  EXPECT_EQ(records_json(r), nlohmann::ordered_json::array());
}

TEST_F(PhotosTest, FailuresTheFallbackDoesNotCover) {
  struct Case {
    const char* name;
    std::string sql;  // "" writes a file that is no database
  } cases[] = {
      {"not a database", ""},
      {"neither table", "CREATE TABLE other(x);"},
      {"asset table without a selected column",
       "CREATE TABLE ZASSET(Z_PK INTEGER PRIMARY KEY, ZFILENAME TEXT);"},
  };
  for (const auto& c : cases) {
    fs::remove(library(t));
    if (c.sql.empty()) write_file(library(t), std::string(4096, 'x'));
    else test_util::make_python_db(library(t), c.sql);
    const auto r = read_photos(t.tree().string());
    EXPECT_FALSE(r) << c.name;
    EXPECT_FALSE(error_text(r).empty()) << c.name;
  }
}

TEST(PhotoThumbnail, LargestJpegUppercaseFirstEarlierWinsTies) {
  test_util::TempDir dir("thumbs");
  const fs::path f = dir.path() / "IMG_0001.HEIC";
  write_file(f / "a.JPG", std::string(10'000, 'a'));
  write_file(f / "b.jpg", std::string(40'000, 'b'));
  write_file(f / "d.JPG", std::string(40'000, 'd'));
  write_file(f / "c.JPG", std::string(40'000, 'c'));
  write_file(f / "e.jpeg", std::string(90'000, 'e'));
  write_file(f / "f.PNG", std::string(90'000, 'f'));
  const auto folder = folder_of(dir.path());
  const auto best = find_photo_thumbnail(folder, "IMG_0001.HEIC");
  ASSERT_TRUE(best);
  EXPECT_EQ(std::string(best->begin(), best->end()), std::string(40'000, 'c'));
  EXPECT_FALSE(find_photo_thumbnail(folder, "none"));

  write_file(dir.path() / "empty" / "0.jpg", "");
  const auto zero = find_photo_thumbnail(folder, "empty");
  ASSERT_TRUE(zero);  // an empty file can win, and then gives no data URL
  EXPECT_TRUE(zero->empty());
  EXPECT_EQ(thumbnail_data_url(folder, "empty"), "");
}

TEST(PhotoThumbnail, ThumbnailOrAssetCases) {
  MediaTree t;
  const fs::path dcim = t.media() / "DCIM/100APPLE";
  const fs::path thumbs = t.media() / "PhotoData/Thumbnails/V2/DCIM/100APPLE";
  write_file(dcim / "IMG_0001.HEIC", "heic");
  write_file(thumbs / "IMG_0001.HEIC/5005.JPG", "thumb-jpeg");
  write_file(dcim / "IMG_0002.PNG", "png-bytes");
  write_file(dcim / "IMG_0003.HEIC", "heic");
  write_file(dcim / "IMG_0004.gif", "gif-bytes");
  write_file(dcim / "IMG_0005.JPEG", "jpeg-bytes");
  write_file(t.media() / "IMG_0006.PNG", "root-png");
  write_file(t.tree() / "secret.png", "secret");
  fs::create_symlink(t.tree() / "secret.png", dcim / "IMG_0007.PNG");
  fs::create_directories(thumbs / "IMG_0008.JPG");
  write_file(t.tree() / "outside/1.JPG", "outside-thumb");
  fs::create_symlink(t.tree() / "outside/1.JPG", thumbs / "IMG_0008.JPG/1.JPG");
  write_file(dcim / "IMG_0008.JPG", "asset-jpeg");
  struct Case {
    const char* directory;
    const char* filename;
    const char* type;  // "" for no data URL
    const char* bytes;
  } cases[] = {
      {"DCIM/100APPLE", "IMG_0001.HEIC", "image/jpeg", "thumb-jpeg"},
      {"DCIM/100APPLE", "IMG_0002.PNG", "image/png", "png-bytes"},
      {"DCIM/100APPLE", "IMG_0003.HEIC", "", ""},
      {"DCIM/100APPLE", "IMG_0004.gif", "image/gif", "gif-bytes"},
      {"DCIM/100APPLE", "IMG_0005.JPEG", "image/jpeg", "jpeg-bytes"},
      {"", "IMG_0006.PNG", "", ""},
      {"DCIM/100APPLE", "", "", ""},
      {"../..", "secret.png", "", ""},
      {"DCIM/100APPLE", "IMG_0007.PNG", "", ""},  // a link out of the media root
      {"DCIM/100APPLE", "IMG_0008.JPG", "image/jpeg", "asset-jpeg"},  // the linked thumbnail is not used
  };
  for (const auto& c : cases) {
    const std::string url = read_photo_thumbnail_url(t.tree().string(), c.directory, c.filename);
    if (*c.type == 0) {
      EXPECT_EQ(url, "") << c.directory << "/" << c.filename;
      continue;
    }
    const auto parts = split_data_url(url);
    EXPECT_EQ(parts.type, c.type) << c.filename;
    EXPECT_EQ(parts.bytes, c.bytes) << c.filename;
  }
}

TEST(PhotoThumbnail, FilesAbove32MiBAreNotSent) {
  test_util::TempDir dir("big-thumbs");
  const fs::path folder = dir.path() / "thumbs";
  write_file(folder / "big.JPG", "x");
  fs::resize_file(folder / "big.JPG", kMaxThumbnailBytes + 1);
  const auto root = folder_of(dir.path());
  EXPECT_EQ(thumbnail_data_url(root, "thumbs"), "");
  write_file(dir.path() / "big.png", "x");
  fs::resize_file(dir.path() / "big.png", kMaxThumbnailBytes + 1);
  EXPECT_EQ(image_file_data_url(root, "big.png"), "");
  write_file(dir.path() / "empty.png", "");
  EXPECT_EQ(image_file_data_url(root, "empty.png"), "data:image/png;base64,");
}

// The viewer and the export payloads read these keys in this order and form.
TEST(PhotoRecord, WritesTheViewersText) {
  const Photo p{9, "IMG.HEIC", "Plage d\xc3\xa9t\xc3\xa9", "DCIM/100APPLE", 978307200, 4032, 0, 77, 2, 1, true, false};
  EXPECT_EQ(to_json_record(p).dump(),
            R"({"ID":9,"Filename":"IMG.HEIC","OriginalName":"Plage dété","Directory":"DCIM/100APPLE",)"
            R"("Date":978307200,"Width":4032,"Height":0,"Size":77,"Duration":2.0,"Kind":1,"IsLive":true,)"
            R"("LivePlayable":false})");
}

// Numbers as a script writes them: a whole real is an integer, anything
// else in an integer field names its field.
TEST(PhotoRecord, WholeRealsAreIntegersAndMisfitsAreNamed) {
  auto whole = photo_from_json(json::parse(R"({"ID":12.0,"Width":-3.0,"Duration":1})"));
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->ID, 12);
  EXPECT_EQ(whole->Width, -3);
  EXPECT_EQ(whole->Duration, 1.0);
  const std::pair<const char*, const char*> misfits[] = {
      {R"({"ID":1.5})", R"(photo record: "ID" is not an integer)"},
      {R"({"Date":1e16})", R"(photo record: "Date" is not an integer)"},
      {R"({"Size":9223372036854775808})", R"(photo record: "Size" is not an integer)"},
      {R"({"Filename":3})", R"(photo record: "Filename" is not a text)"},
      {R"({"Duration":"1"})", R"(photo record: "Duration" is not a number)"},
      {R"({"LivePlayable":0})", R"(photo record: "LivePlayable" is not true or false)"},
      {R"({"Kind":"1","ID":"x"})", R"(photo record: "ID" is not an integer)"},
      {R"(7)", "photo record: not an object"},
  };
  for (const auto& [text, error] : misfits) {
    auto r = photo_from_json(json::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), error);
  }
}

TEST(PhotoRecord, DecodesWhatItWritesAndNamesAMisfit) {
  Photo p;
  p.ID = 9;
  p.Filename = "IMG.HEIC";
  p.OriginalName = "Beach";
  p.Directory = "DCIM/100APPLE";
  p.Date = 978307200;
  p.Size = 77;
  p.Duration = 1.5;
  p.Kind = 1;
  p.IsLive = true;
  auto back = photo_from_json(json::parse(to_json_record(p).dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(to_json_record(*back), to_json_record(p));
  auto bad = photo_from_json(json{{"Size", "77"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("\"Size\""), std::string::npos) << bad.error().text();
  EXPECT_FALSE(photo_from_json(json{{"IsLive", 1}}));
  EXPECT_FALSE(photo_from_json(json::array()));
  EXPECT_TRUE(photo_from_json(json{{"Filename", nullptr}, {"Width", 3.0}}));
}

}  // namespace
}  // namespace tobrin::unback::media
