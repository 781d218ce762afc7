#include "services/backup/tree_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/file_util.h"
#include "services/backup/backup_service.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::backup {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, std::string_view text, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  MUST(write_file_atomic(p, text, AtomicWriteMode{static_cast<unsigned>(mode), true}));
}

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

bool same_inode(const fs::path& a, const fs::path& b) {
  auto x = stat_of(a), y = stat_of(b);
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

TEST(LinkCopyTree, FilesLinkedEmptyFoldersDroppedLinksNotFollowed) {
  test_util::TempDir dir;
  fs::path src = dir / "rec", dst = dir / "copy";
  put(src / "Manifest.db", "db");
  put(src / "ab" / "ab12", "one");
  put(dir / "outside" / "secret", "outside");
  fs::create_directories(src / "empty" / "deeper");
  fs::create_symlink(dir / "outside", src / "link-out");
  MUST(link_copy_tree(Context::background(), src, dst));
  EXPECT_TRUE(same_inode(src / "ab" / "ab12", dst / "ab" / "ab12"));
  EXPECT_TRUE(same_inode(src / "Manifest.db", dst / "Manifest.db"));
  EXPECT_FALSE(fs::exists(dst / "empty"));
  ASSERT_TRUE(fs::is_symlink(dst / "link-out"));
  EXPECT_EQ(fs::read_symlink(dst / "link-out"), dir / "outside");
}

TEST(LinkCopyTree, NamesTakenAreReplacedAndAnotherVolumeGetsCopies) {
  test_util::TempDir dir;
  fs::path src = dir / "rec", dst = dir / "copy";
  put(src / "ab" / "ab12", "one", 0640);
  put(src / "ab" / "ab13", "two");
  put(src / "cd" / "cd01", "three");
  // A name already in the copy shares its file with an earlier record: replaced, the record untouched.
  put(dir / "earlier", "earlier record");
  fs::create_directories(dst / "ab");
  ASSERT_EQ(::link((dir / "earlier").c_str(), (dst / "ab" / "ab13").c_str()), 0);
  MUST(link_copy_tree(Context::background(), src, dst));
  EXPECT_TRUE(same_inode(src / "ab" / "ab13", dst / "ab" / "ab13"));
  EXPECT_EQ(MUST(read_file(dir / "earlier")), "earlier record");
  EXPECT_TRUE(same_inode(src / "cd" / "cd01", dst / "cd" / "cd01"));

  // Onto another volume every file is a copy with its bytes and mode.
  fs::path other = fs::path("/dev/shm") / ("tobrin-tree-" + std::to_string(::getpid()));
  auto r = link_copy_tree(Context::background(), src, other);
  std::string a = read_file(other / "ab" / "ab12").value_or("?");
  std::string c = read_file(other / "cd" / "cd01").value_or("?");
  mode_t mode = ::access((other / "ab" / "ab12").c_str(), F_OK) == 0 ? stat_of(other / "ab" / "ab12").st_mode & 07777 : 0;
  fs::remove_all(other);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(a, "one");
  EXPECT_EQ(c, "three");
  EXPECT_EQ(mode, 0640u);
}

TEST(LinkCopyTree, CancelledIsTheSentinelUnwrapped) {
  test_util::TempDir dir;
  put(dir / "rec" / "a", "a");
  CancelScope scope{Context::background()};
  scope.cancel();
  auto r = link_copy_tree(scope.context(), dir / "rec", dir / "copy");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kErrBackupCanceled));
  EXPECT_EQ(r.error().cause(), nullptr);
}

TEST(LinkOrCopyFile, SameFileDifferentFileAndAcrossVolumes) {
  test_util::TempDir dir;
  put(dir / "src", "new bytes", 0640);
  // Already the same file: untouched.
  ASSERT_EQ(::link((dir / "src").c_str(), (dir / "same").c_str()), 0);
  MUST(link_or_copy_file(dir / "src", dir / "same"));
  EXPECT_TRUE(same_inode(dir / "src", dir / "same"));

  // A different file at dst shares its inode with an "earlier record": that record keeps its bytes.
  put(dir / "earlier", "earlier record");
  ASSERT_EQ(::link((dir / "earlier").c_str(), (dir / "dst").c_str()), 0);
  MUST(link_or_copy_file(dir / "src", dir / "dst"));
  EXPECT_EQ(MUST(read_file(dir / "dst")), "new bytes");
  EXPECT_EQ(MUST(read_file(dir / "earlier")), "earlier record");

  // Onto another volume the link fails and the bytes are copied with the mode.
  fs::path shm = "/dev/shm";
  ASSERT_TRUE(fs::is_directory(shm));
  ASSERT_NE(stat_of(shm).st_dev, stat_of(dir.path()).st_dev) << "the memory file system is another volume";
  fs::path other = shm / ("tobrin-copy-" + std::to_string(::getpid()));
  fs::create_directories(other);
  put(other / "dst", "old");
  ASSERT_EQ(::link((other / "dst").c_str(), (other / "partner").c_str()), 0);
  auto r = link_or_copy_file(dir / "src", other / "dst");
  std::string got = read_file(other / "dst").value_or("?");
  std::string partner = read_file(other / "partner").value_or("?");
  mode_t mode = stat_of(other / "dst").st_mode & 07777;
  fs::remove_all(other);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(got, "new bytes");
  EXPECT_EQ(partner, "old");
  EXPECT_EQ(mode, 0640u);
}

TEST(LinkOrCopyFile, MissingSourceKeepsTheErrorNumber) {
  test_util::TempDir dir;
  auto r = link_or_copy_file(dir / "nope", dir / "dst");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("No such file or directory"), std::string::npos);
}

TEST(CopyFileContents, ReplacesWithTheModeAndLeavesNoTemporary) {
  test_util::TempDir dir;
  put(dir / "src", "bytes");
  put(dir / "dst", "older and longer");
  ASSERT_EQ(::link((dir / "dst").c_str(), (dir / "partner").c_str()), 0);
  MUST(copy_file_contents(dir / "src", dir / "dst", 0100755));
  EXPECT_EQ(MUST(read_file(dir / "dst")), "bytes");
  EXPECT_EQ(MUST(read_file(dir / "partner")), "older and longer");
  EXPECT_EQ(stat_of(dir / "dst").st_mode & 07777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(Sanitize, ComponentsAndPaths) {
  struct Case {
    std::string in, want;
  };
  const Case components[] = {
      {".", "_"},
      {"..", "_"},
      {"a. ", "a"},
      {" . .", "_"},
      {"a\x01" "b\tc", "a_b_c"},
      {"x<y>z:\"|?*\\", "x_y_z______"},
      {std::string("n\x7f" "d"), "n_d"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff" "byte", "bad\xef\xbf\xbd" "byte"},
      {"", "_"},
  };
  for (const auto& c : components) EXPECT_EQ(sanitize_path_component(c.in), c.want) << c.in;
  const Case paths[] = {
      {"Library/../Prefs/./a.plist", "Library/_/Prefs/_/a.plist"},
      {"/lead//double/trail/", "/lead//double/trail/"},
      {"Documents/a. /b", "Documents/a/b"},
      {"", ""},
  };
  for (const auto& c : paths) EXPECT_EQ(sanitize_relative_path(c.in), c.want) << c.in;
}

TEST(RemoveEmptyDirs, NestedEmptyFoldersGoInOneCall) {
  test_util::TempDir dir;
  fs::create_directories(dir / "root" / "a" / "b" / "c");
  put(dir / "root" / "keep" / "file", "x");
  fs::create_directories(dir / "root" / "keep" / "empty");
  remove_empty_dirs(dir / "root");
  EXPECT_TRUE(fs::exists(dir / "root"));
  EXPECT_FALSE(fs::exists(dir / "root" / "a"));
  EXPECT_FALSE(fs::exists(dir / "root" / "keep" / "empty"));
  EXPECT_TRUE(fs::exists(dir / "root" / "keep" / "file"));
  remove_empty_dirs(dir / "missing");  // nothing to do
}

TEST(Staging, PreparedCopyAndTheFailedOneLeavesNothing) {
  test_util::TempDir dir;
  fs::path record = dir / "UDID" / "2026-01-01_00-00-00";
  put(record / "Info.plist", "info");
  put(dir / "UDID" / "2026-01-01_00-00-00.staging" / "stale", "old staging");
  fs::path work = MUST(prepare_unback_work_dir(Context::background(), record, "UDID"));
  EXPECT_EQ(work, dir / "UDID" / "2026-01-01_00-00-00.staging");
  EXPECT_TRUE(same_inode(record / "Info.plist", work / "UDID" / "Info.plist"));
  EXPECT_FALSE(fs::exists(work / "stale"));

  fs::path deep = record;
  for (int i = 0; i < 130; ++i) deep /= "d";
  put(deep / "f", "x");
  auto failed = prepare_unback_work_dir(Context::background(), record, "UDID");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("deeper than 128 folders"), std::string::npos);
  EXPECT_FALSE(fs::exists(work));
}

TEST(Publish, TheNewTreeReplacesTheOldAndTheWorkFolderGoes) {
  test_util::TempDir dir;
  fs::path record = dir / "rec";
  fs::path work = dir / "rec.staging";
  put(dir / "rec_unback" / "old", "old tree");
  // No unpacked tree: nothing published, the old tree stays.
  fs::create_directories(work);
  EXPECT_EQ(publish_unback_tree(work, record, "UDID"), fs::path());
  EXPECT_TRUE(fs::exists(dir / "rec_unback" / "old"));
  EXPECT_FALSE(fs::exists(work));

  put(work / "_unback_" / "UDID" / "new", "new tree");
  EXPECT_EQ(publish_unback_tree(work, record, "UDID"), dir / "rec_unback");
  EXPECT_EQ(MUST(read_file(dir / "rec_unback" / "new")), "new tree");
  EXPECT_FALSE(fs::exists(dir / "rec_unback" / "old"));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no tree left aside
}

}  // namespace
}  // namespace tobrin::services::backup
