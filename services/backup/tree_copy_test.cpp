#include "services/backup/tree_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/confined_dir.h"
#include "base/file_util.h"
#include "services/backup/backup_service.h"
#include "testing/test_util/sentinel_folder.h"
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

ConfinedDir opened(const fs::path& p) { return MUST(ConfinedDir::create(p)); }

TEST(LinkCopyTree, FilesLinkedEmptyFoldersDroppedLinksThatLeaveLeftOut) {
  test_util::TempDir dir;
  fs::path src = dir / "rec", dst = dir / "copy";
  put(src / "Manifest.db", "db");
  put(src / "ab" / "ab12", "one");
  test_util::SentinelFolder outside(dir / "outside");
  fs::create_directories(src / "empty" / "deeper");
  fs::create_symlink(outside.path(), src / "folder-out");
  fs::create_symlink(outside / "secret.txt", src / "ab" / "file-out");
  fs::create_symlink("../../outside/secret.txt", src / "ab" / "relative-out");
  fs::create_symlink("ab12", src / "ab" / "file-in");
  fs::create_symlink("ab", src / "folder-in");
  MUST(link_copy_tree(Context::background(), opened(src), opened(dst), "into"));
  EXPECT_TRUE(same_inode(src / "ab" / "ab12", dst / "into" / "ab" / "ab12"));
  EXPECT_TRUE(same_inode(src / "Manifest.db", dst / "into" / "Manifest.db"));
  EXPECT_FALSE(fs::exists(dst / "into" / "empty"));
  // A link that reaches a file inside gives that file; no link is ever made.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dst)) {
    EXPECT_FALSE(e.is_symlink()) << e.path();
    names.push_back(e.path().lexically_relative(dst).string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> want = {"into", "into/Manifest.db", "into/ab", "into/ab/ab12"};
  if (confined_by_kernel()) want.push_back("into/ab/file-in");
  EXPECT_EQ(names, want);
  if (confined_by_kernel()) {
    EXPECT_TRUE(same_inode(src / "ab" / "ab12", dst / "into" / "ab" / "file-in"));
  }
  EXPECT_TRUE(outside.unchanged());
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
  MUST(link_copy_tree(Context::background(), opened(src), opened(dst), ""));
  EXPECT_TRUE(same_inode(src / "ab" / "ab13", dst / "ab" / "ab13"));
  EXPECT_EQ(MUST(read_file(dir / "earlier")), "earlier record");
  EXPECT_TRUE(same_inode(src / "cd" / "cd01", dst / "cd" / "cd01"));

  // Onto another volume every file is a copy with its bytes and mode.
  fs::path other = fs::path("/dev/shm") / ("tobrin-tree-" + std::to_string(::getpid()));
  auto r = link_copy_tree(Context::background(), opened(src), opened(other), "");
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
  auto r = link_copy_tree(scope.context(), opened(dir / "rec"), opened(dir / "copy"), "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kErrBackupCanceled));
  EXPECT_EQ(r.error().cause(), nullptr);
}

TEST(LinkOrCopyFile, SameFileDifferentFileAndAcrossVolumes) {
  test_util::TempDir dir;
  const ConfinedDir here = opened(dir.path());
  put(dir / "src", "new bytes", 0640);
  // Already the same file: untouched.
  ASSERT_EQ(::link((dir / "src").c_str(), (dir / "same").c_str()), 0);
  MUST(link_or_copy_file(here, "src", here, "same"));
  EXPECT_TRUE(same_inode(dir / "src", dir / "same"));

  // A different file at dst shares its inode with an "earlier record": that record keeps its bytes.
  put(dir / "earlier", "earlier record");
  ASSERT_EQ(::link((dir / "earlier").c_str(), (dir / "dst").c_str()), 0);
  MUST(link_or_copy_file(here, "src", here, "dst"));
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
  auto r = link_or_copy_file(here, "src", opened(other), "dst");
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
  const ConfinedDir here = opened(dir.path());
  auto r = link_or_copy_file(here, "nope", here, "dst");
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_missing(r.error()));
  EXPECT_NE(r.error().text().find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "dst"));
}

TEST(LinkOrCopyFile, NeitherEndPassesThroughALinkThatLeaves) {
  test_util::TempDir dir;
  test_util::SentinelFolder outside(dir / "outside");
  put(dir / "root" / "src", "bytes");
  fs::create_symlink(outside / "secret.txt", dir / "root" / "out-file");
  fs::create_symlink(outside.path(), dir / "root" / "out-folder");
  const ConfinedDir root = opened(dir / "root");
  for (auto [from, to] : {std::pair{"out-file", "copy"}, std::pair{"src", "out-folder/copy"},
                          std::pair{"src", "out-folder/empty/copy"}}) {
    SCOPED_TRACE(std::string(from) + " to " + to);
    auto r = link_or_copy_file(root, from, root, to);
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_missing(r.error())) << r.error().text();
  }
  EXPECT_FALSE(fs::exists(dir / "root" / "copy"));
  EXPECT_TRUE(outside.unchanged());
}

TEST(CopyFileContents, ReplacesWithTheModeAndLeavesNoTemporary) {
  test_util::TempDir dir;
  put(dir / "src", "bytes");
  put(dir / "dst", "older and longer");
  ASSERT_EQ(::link((dir / "dst").c_str(), (dir / "partner").c_str()), 0);
  const ConfinedDir here = opened(dir.path());
  MUST(copy_file_contents(here, "src", here, "dst", 0100755));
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

TEST(RemoveEmptyDirs, NestedEmptyFoldersGoInOneCallAndNoneBehindALink) {
  test_util::TempDir dir;
  test_util::SentinelFolder outside(dir / "outside");
  fs::create_directories(dir / "tree" / "root" / "a" / "b" / "c");
  put(dir / "tree" / "root" / "keep" / "file", "x");
  fs::create_directories(dir / "tree" / "root" / "keep" / "empty");
  fs::create_symlink(outside.path(), dir / "tree" / "root" / "out");
  fs::create_symlink(outside.path(), dir / "tree" / "out-root");
  const ConfinedDir tree = opened(dir / "tree");
  remove_empty_dirs(tree, "root");
  EXPECT_TRUE(fs::exists(dir / "tree" / "root"));
  EXPECT_FALSE(fs::exists(dir / "tree" / "root" / "a"));
  EXPECT_FALSE(fs::exists(dir / "tree" / "root" / "keep" / "empty"));
  EXPECT_TRUE(fs::exists(dir / "tree" / "root" / "keep" / "file"));
  EXPECT_TRUE(fs::is_symlink(dir / "tree" / "root" / "out"));
  remove_empty_dirs(tree, "out-root");  // a root that leads outside is not swept
  remove_empty_dirs(tree, "missing");   // nothing to do
  EXPECT_TRUE(outside.unchanged());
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

TEST(Publish, AnUnpackedTreeReachedThroughALinkOutIsNotMovedIn) {
  test_util::TempDir dir;
  fs::path record = dir / "rec";
  fs::path work = dir / "rec.staging";
  test_util::SentinelFolder outside(dir / "outside");
  fs::create_directories(outside / "UDID");
  const auto before = test_util::folder_snapshot(outside.path());
  put(dir / "rec_unback" / "old", "old tree");
  fs::create_directories(work);
  fs::create_symlink(outside.path(), work / "_unback_");
  EXPECT_EQ(publish_unback_tree(work, record, "UDID"), fs::path());
  EXPECT_EQ(MUST(read_file(dir / "rec_unback" / "old")), "old tree");
  EXPECT_FALSE(fs::exists(fs::symlink_status(work)));
  EXPECT_EQ(test_util::folder_snapshot(outside.path()), before);
}

TEST(ExtractedNames, RowsThatMeetGetNumberedNamesOnlyWithinARun) {
  struct Case {
    const char* mapped;
    const char* placed;
  };
  // In order, as the rows of one run come.
  const Case run[] = {
      {"Apps/x/a_b.txt", "Apps/x/a_b.txt"},     {"Apps/x/a_b.txt", "Apps/x/a_b_2.txt"},
      {"Apps/x/a_b.txt", "Apps/x/a_b_3.txt"},   {"Apps/x/a_b_2.txt", "Apps/x/a_b_2_2.txt"},
      {"Apps/x/trail", "Apps/x/trail_2"},       {"Apps/x/.hidden", "Apps/x/.hidden"},
      {"Apps/x/.hidden", "Apps/x/.hidden_2"},   {"Apps/x/d/f", "Apps/x/d/f"},
      {"Apps/x/d/g", "Apps/x/d/g"},             {"Apps/x/d", "Apps/x/d_2"},
      {"Apps/x/a_b.txt/in", "Apps/x/a_b_4.txt/in"}, {"Apps/x/v.1.tar", "Apps/x/v.1.tar"},
      {"Apps/x/v.1.tar", "Apps/x/v.1_2.tar"},   {"Apps//x//new", "Apps/x/new"},
  };
  ExtractedNames names;
  names.taken("Apps/x/trail");
  for (const auto& c : run) {
    SCOPED_TRACE(c.mapped);
    const std::string placed = names.place(c.mapped);
    EXPECT_EQ(placed, c.placed);
    names.taken(placed);
  }
  // A name not yet written is handed out again; a new run starts free.
  EXPECT_EQ(names.place("Apps/y/z"), "Apps/y/z");
  EXPECT_EQ(names.place("Apps/y/z"), "Apps/y/z");
  EXPECT_EQ(ExtractedNames().place("Apps/x/a_b.txt"), "Apps/x/a_b.txt");
}

}  // namespace
}  // namespace tobrin::services::backup
