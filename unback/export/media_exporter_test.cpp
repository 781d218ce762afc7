#include "unback/export/media_exporter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/file_util.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::export_ {
namespace {

namespace fs = std::filesystem;

ByteView bytes(std::string_view s) { return as_bytes(s); }

fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

class MediaExporterTest : public ::testing::Test {
 protected:
  void SetUp() override { ::umask(022); }
  test_util::TempDir dir;
  std::string export_file() const { return (dir.path() / "Report.csv").string(); }
};

TEST_F(MediaExporterTest, NamesAreUniqueAcrossSubfoldersAndCase) {
  MediaExporter m(export_file());
  EXPECT_EQ(m.root(), (dir.path() / "Report").string());
  EXPECT_EQ(MUST(m.save("media", "a.png", bytes("1"))), "media/a.png");
  EXPECT_EQ(MUST(m.save("media", "a.png", bytes("2"))), "media/a_1.png");
  EXPECT_EQ(MUST(m.save("avatars", "a.png", bytes("3"))), "avatars/a_2.png");
  EXPECT_EQ(MUST(m.save("media", "A.PNG", bytes("4"))), "media/A_3.PNG");
  EXPECT_EQ(MUST(m.save("media", "a:b?.jpg", bytes("5"))), "media/a_b_.jpg");
  EXPECT_EQ(MUST(read_file(dir.path() / "Report" / "media" / "a_1.png")), "2");
  EXPECT_EQ(mode_of(dir.path() / "Report"), fs::perms(0755));
  EXPECT_EQ(mode_of(dir.path() / "Report" / "media"), fs::perms(0755));
  EXPECT_EQ(mode_of(dir.path() / "Report" / "media" / "a.png"), fs::perms(0644));
  EXPECT_TRUE(m.created_root());
  EXPECT_TRUE(m.used_names().contains("a_3.png"));
  EXPECT_TRUE(m.created_dirs().contains(lower_name(m.root() + "/media")));
  EXPECT_TRUE(m.created_dirs().contains(lower_name(m.root() + "/avatars")));
}

TEST_F(MediaExporterTest, NothingToExportCreatesNothing) {
  MediaExporter m(export_file());
  fs::create_directories(dir.path() / "tree" / "folder");
  test_util::SentinelFolder sentinel(dir.path() / "sentinel");
  sentinel.put("secret.png", "secret");
  fs::create_symlink(sentinel.path() / "secret.png", dir.path() / "tree" / "out.png");
  fs::create_symlink("../sentinel", dir.path() / "tree" / "up");
  const auto tree = MUST(ConfinedDir::open(dir.path() / "tree"));
  EXPECT_EQ(MUST(m.save("media", "a.png", {})), "");
  for (const char* source : {"", "missing", "folder", "out.png", "up/secret.png", "../sentinel/secret.png"})
    EXPECT_EQ(MUST(m.copy("media", "a.png", tree, source)), "") << source;
  EXPECT_FALSE(fs::exists(dir.path() / "Report"));
  EXPECT_FALSE(m.created_root());
  EXPECT_TRUE(sentinel.unchanged());
}

// A link planted in the companion folder while the export runs is never
// written through, whether it stands for a subfolder or for a file name.
TEST_F(MediaExporterTest, APlantedLinkIsNotWrittenThrough) {
  test_util::SentinelFolder sentinel(dir.path() / "sentinel");
  sentinel.put("keep.png", "keep");
  MUST(write_file_atomic(dir.path() / "src.png", std::string_view("new bytes")));
  const auto here = MUST(ConfinedDir::open(dir.path()));
  MediaExporter m(export_file());
  EXPECT_EQ(MUST(m.save("avatars", "a.png", bytes("1"))), "avatars/a.png");
  fs::create_symlink(sentinel.path() / "empty", dir.path() / "Report" / "media");
  EXPECT_FALSE(m.save("media", "b.png", bytes("2")));
  EXPECT_FALSE(m.copy("media", "c.png", here, "src.png"));
  fs::create_symlink(sentinel.path() / "keep.png", dir.path() / "Report" / "avatars" / "x.png");
  EXPECT_EQ(MUST(m.copy("avatars", "x.png", here, "src.png")), "avatars/x_1.png");
  EXPECT_TRUE(sentinel.unchanged());
}

TEST_F(MediaExporterTest, CopiesKeepBytesWithTheCopyMode) {
  MUST(write_file_atomic(dir.path() / "src.heic", std::string_view("heic bytes")));
  const auto here = MUST(ConfinedDir::open(dir.path()));
  MediaExporter m(export_file());
  EXPECT_EQ(MUST(m.copy("media", "IMG_0001.HEIC", here, "src.heic")), "media/IMG_0001.HEIC");
  const fs::path copied = dir.path() / "Report" / "media" / "IMG_0001.HEIC";
  EXPECT_EQ(MUST(read_file(copied)), "heic bytes");
  EXPECT_EQ(mode_of(copied), fs::perms(0644));  // 0666 less the umask
  ::umask(0);
  EXPECT_EQ(MUST(m.copy("media", "b.heic", here, "src.heic")), "media/b.heic");
  EXPECT_EQ(mode_of(dir.path() / "Report" / "media" / "b.heic"), fs::perms(0666));
  ::umask(022);
}

TEST_F(MediaExporterTest, SubfolderLetterCaseIsCreatedOnce) {
  MediaExporter m(export_file());
  EXPECT_EQ(MUST(m.save("Media", "a.png", bytes("1"))), "Media/a.png");
  EXPECT_EQ(MUST(m.save("media", "b.png", bytes("2"))), "Media/b.png");
  EXPECT_FALSE(fs::exists(dir.path() / "Report" / "media"));
  EXPECT_EQ(MUST(m.save("", "top.png", bytes("3"))), "top.png");
  EXPECT_TRUE(fs::exists(dir.path() / "Report" / "top.png"));
}

// The user's own "Report" folder beside "Report.csv" is never written into.
TEST_F(MediaExporterTest, AFolderTheUserHadIsLeftAlone) {
  fs::create_directories(dir.path() / "Report" / "media");
  MUST(write_file_atomic(dir.path() / "Report" / "media" / "a.png", std::string_view("mine")));
  fs::create_directories(dir.path() / "Report_1");
  MediaExporter m(export_file());
  EXPECT_EQ(m.root(), (dir.path() / "Report_2").string());
  EXPECT_EQ(MUST(m.save("media", "a.png", bytes("new"))), "media/a.png");
  EXPECT_EQ(MUST(read_file(dir.path() / "Report" / "media" / "a.png")), "mine");
  EXPECT_EQ(MUST(read_file(dir.path() / "Report_2" / "media" / "a.png")), "new");
  std::size_t entries = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.path() / "Report")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);
  EXPECT_TRUE(fs::is_empty(dir.path() / "Report_1"));
}

TEST_F(MediaExporterTest, AFolderThatAppearsLaterMovesTheRootOn) {
  MediaExporter m(export_file());
  fs::create_directories(dir.path() / "Report");
  EXPECT_EQ(MUST(m.save("media", "a.png", bytes("x"))), "media/a.png");
  EXPECT_EQ(m.root(), (dir.path() / "Report_1").string());
  EXPECT_TRUE(fs::is_empty(dir.path() / "Report"));
}

TEST_F(MediaExporterTest, AFailedFolderIsTriedAgain) {
  std::ofstream(dir.path() / "blocker") << "file";
  MediaExporter m((dir.path() / "blocker" / "x.csv").string());
  EXPECT_FALSE(m.save("media", "a.png", bytes("x")).has_value());
  fs::remove(dir.path() / "blocker");
  EXPECT_EQ(MUST(m.save("media", "a.png", bytes("x"))), "media/a.png");
}

}  // namespace
}  // namespace tobrin::unback::export_
