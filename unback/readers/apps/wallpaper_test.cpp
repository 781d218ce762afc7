#include "unback/readers/apps/wallpaper.h"

#include <gtest/gtest.h>

#include <random>

#include "base/base64.h"
#include "unback/common/images.h"
#include "testing/test_util/sentinel_folder.h"
#include "unback/readers/apps/testing/apps_test_env.h"

namespace tobrin::unback::apps {
namespace {

std::string jpeg_like(std::size_t size) {
  std::string s(size, 'j');
  s[0] = '\xff', s[1] = '\xd8', s[2] = '\xff';
  return s;
}

TEST(Wallpaper, Scores) {
  const struct {
    const char* path;
    std::uint64_t size;
    int score;
  } cases[] = {
      {"/t/Apps/x/Home/a.jpg", 200'000, 80 + 18 + 3},
      {"/t/Apps/x/HOME/a.JPG", 2'000'000, 80 + 18 + 18},
      {"/t/Apps/x/a.png", 65'535, 70},
      {"/t/Apps/x/proxy/thumbnail/a.gif", 1, 40 - 18},
      {"/t/Apps/Wallpaper/home/Poster/Original/Background.heic", 1'179'648, 74 + 28 + 24 + 18 + 16 + 12 + 18},
      {"C:\\t\\Apps\\springboard\\a.webp", 0, 70 + 18},
  };
  for (const auto& c : cases) EXPECT_EQ(wallpaper_candidate_score(c.path, c.size), c.score) << c.path;
  EXPECT_TRUE(is_excluded_wallpaper_path("/t/Apps/x/Layer.CA/a.png"));
  EXPECT_FALSE(is_excluded_wallpaper_path("/t/Apps/x/ca/a.png"));
}

TEST(Wallpaper, MediaTypesFromBytesThenExtension) {
  const auto type = [](const char* path, std::string bytes) { return wallpaper_mime_type(path, as_bytes(bytes)); };
  EXPECT_EQ(type("a.png", jpeg_like(3)), "image/jpeg");
  EXPECT_EQ(type("a.jpg", std::string("\x89PNG\r\n\x1a\n", 8)), "image/png");
  EXPECT_EQ(type("a.bin", "RIFF0000WEBPxx"), "image/webp");
  EXPECT_EQ(type("a.bin", "GIF89a"), "image/gif");
  EXPECT_EQ(type("a.JPEG", "zz"), "image/jpeg");
  EXPECT_EQ(type("a.bin", "zz"), "");
}

TEST(Wallpaper, TheBestCandidateWinsAndTiesKeepTheFirstOrLarger) {
  FixtureTree t;
  const auto apps = std::filesystem::path(t.tree()) / "Apps";
  write_bytes(apps / "com.apple.PosterBoard/a/plain.jpg", jpeg_like(1000));
  write_bytes(apps / "com.apple.PosterBoard/b/plain.jpg", jpeg_like(1000));  // same score and size: the first stays
  write_bytes(apps / "com.apple.PosterBoard/too-big/home.jpg", jpeg_like(8'388'609));
  write_bytes(apps / "com.apple.PosterBoard/Stack.ca/wallpaper.jpg", jpeg_like(100));
  write_bytes(apps / "com.apple.PosterBoard/x/picture.bmp", jpeg_like(100));
  auto pick = find_home_screen_wallpaper(t.tree());
  EXPECT_EQ(pick.source, "Apps/com.apple.PosterBoard/a/plain.jpg");
  EXPECT_EQ(pick.data_url, "data:image/jpeg;base64," + base64_encode(as_bytes(jpeg_like(1000))));

  write_bytes(apps / "com.apple.PosterBoard/c/plain.jpg", jpeg_like(70000));  // one size unit more
  EXPECT_EQ(find_home_screen_wallpaper(t.tree()).source, "Apps/com.apple.PosterBoard/c/plain.jpg");
  write_bytes(apps / "com.apple.Preferences/d/plain.jpg", jpeg_like(70001));  // no "poster" in its path
  write_bytes(apps / "com.apple.PosterBoard/e/plain.jpg", jpeg_like(70001));  // equal score, larger
  EXPECT_EQ(find_home_screen_wallpaper(t.tree()).source, "Apps/com.apple.PosterBoard/e/plain.jpg");

  write_bytes(apps / "com.apple.springboard/exact/b.png", jpeg_like(8'388'608));
  EXPECT_EQ(find_home_screen_wallpaper(t.tree()).source, "Apps/com.apple.springboard/exact/b.png")
      << "a file of exactly 8 MiB counts";
}

TEST(Wallpaper, AnUndecodableHeicGivesWayToTheBestOtherPicture) {
  FixtureTree t;
  const auto apps = std::filesystem::path(t.tree()) / "Apps";
  write_bytes(apps / "com.apple.PosterBoard/wallpaper/home.heic", std::string(5000, 'h'));
  write_bytes(apps / "com.apple.PosterBoard/other.png", std::string("\x89PNG\r\n\x1a\nrest", 12));
  const auto pick = find_home_screen_wallpaper(t.tree());
  EXPECT_EQ(pick.source, "Apps/com.apple.PosterBoard/other.png");
  EXPECT_TRUE(pick.data_url.starts_with("data:image/png;base64,"));
  EXPECT_EQ(find_home_screen_wallpaper((t.dir.path() / "none").string()).data_url, "");
}

// A search folder or a picture that is a link leaving the tree gives no
// wallpaper from outside; one that stays inside is still found.
TEST(Wallpaper, LinksLeavingTheTreeAreNotFollowed) {
  FixtureTree t;
  const auto apps = std::filesystem::path(t.tree()) / "Apps";
  test_util::SentinelFolder sentinel(t.dir.path() / "sentinel");
  sentinel.put("wallpaper/home.jpg", jpeg_like(5000));
  std::filesystem::create_directories(apps);
  std::filesystem::create_symlink(sentinel / "wallpaper", apps / "com.apple.PosterBoard");
  write_bytes(apps / "com.apple.springboard/plain.jpg", jpeg_like(100));
  std::filesystem::create_symlink(sentinel / "wallpaper/home.jpg", apps / "com.apple.springboard/wallpaper.jpg");
  auto pick = find_home_screen_wallpaper(t.tree());
  EXPECT_EQ(pick.source, "Apps/com.apple.springboard/plain.jpg");
  EXPECT_EQ(load_wallpaper_data_url(t.tree(), (apps / "com.apple.springboard/wallpaper.jpg").string()).data_url, "");
  EXPECT_TRUE(sentinel.unchanged());
}

// A real HEIC made by heif-enc: our JPEG against heif-convert's, by PSNR.
TEST(Wallpaper, HeicIsReencodedAsJpeg) {
  FixtureTree t;
  const auto work = t.dir.path();
  const auto png = work / "source.png";
  ASSERT_EQ(test_util::run_program({"/usr/bin/python3", "-c",
                                    "import sys\nfrom PIL import Image\nim=Image.new('RGB',(96,64))\n"
                                    "im.putdata([((x*5)%256,(y*7)%256,((x+y)*3)%256) for y in range(64) "
                                    "for x in range(96)])\nim.save(sys.argv[1])",
                                    png.string()})
                .exit_code,
            0);
  const auto heic = std::filesystem::path(t.tree()) / "Apps/com.apple.PosterBoard/wallpaper.jpg";  // brand decides
  std::filesystem::create_directories(heic.parent_path());
  ASSERT_EQ(test_util::run_program({"/usr/bin/heif-enc", "-q", "90", "-o", (work / "w.heic").string(), png.string()})
                .exit_code,
            0);
  std::filesystem::copy_file(work / "w.heic", heic);
  const auto pick = find_home_screen_wallpaper(t.tree());
  ASSERT_TRUE(pick.data_url.starts_with("data:image/jpeg;base64,")) << pick.data_url.substr(0, 40);
  auto jpeg = base64_decode(pick.data_url.substr(std::string("data:image/jpeg;base64,").size()));
  ASSERT_TRUE(jpeg);
  write_bytes(work / "ours.jpg", std::string(as_chars(*jpeg)));
  ASSERT_EQ(test_util::run_program({"/usr/bin/heif-convert", "-q", "85", heic.string(), (work / "ref.jpg").string()})
                .exit_code,
            0);
  const auto psnr =
      test_util::run_program({"/usr/bin/python3", TOBRIN_APPS_ORACLE_DIR "/picture_psnr.py",
                              (work / "ours.jpg").string(), (work / "ref.jpg").string()});
  ASSERT_EQ(psnr.exit_code, 0) << psnr.out;
  EXPECT_TRUE(psnr.out.starts_with("inf") || std::stod(psnr.out) >= 35.0) << psnr.out;

  // Damaged copies decode or fail cleanly.
  std::ifstream in(work / "w.heic", std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), {});
  std::mt19937 rng(85);
  for (int round = 0; round < 150; ++round) {
    std::string bytes = original;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k)
      bytes[rng() % bytes.size()] = static_cast<char>(rng() % 256);
    if (auto image = common::decode_heic(as_bytes(bytes))) {
      EXPECT_EQ(image->pixels.size(), static_cast<std::size_t>(image->width) * image->height * 3);
    }
  }
  EXPECT_FALSE(common::encode_jpeg(common::RgbImage{.width = 2, .height = 2, .pixels = Bytes(5)}, 85));
}

}  // namespace
}  // namespace tobrin::unback::apps
