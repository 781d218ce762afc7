/*
 * Exercises ConfinedDir against real trees on disk, running nearly every case twice: once with the
 * kernel's resolution and once with the element-by-element walk. The fixture builds a root folder
 * whose links either stay inside or lead to a sentinel folder beside it, and snapshots the
 * sentinel. A test body then checks results through ConfinedDir and, separately, through plain
 * host paths. TearDown compares the sentinel again, so a write or removal that escapes fails the
 * test even when the call itself reported an error.
 */
#include "base/confined_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_util.h"
#include "base/sys_call.h"
#include "testing/test_util/sentinel_folder.h"

namespace tobrin {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the
// content is on disk before the next step.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}


// A tree with links that stay and links that leave, beside a sentinel folder
// whose contents must never change.
class ConfinedDirTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    use_confined_walk_ForTesting(GetParam());
    // A parameterized test's name holds a "/" ("LexicalRefusals/Walk"), so base_ lies two levels
    // below the temporary folder and the two runs of a test get separate trees.
    base_ = fs::temp_directory_path() / ("confined-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "root";
    outside_ = base_ / "sentinel";
    put(outside_ / "secret.txt", "secret");
    fs::create_directories(outside_ / "empty");
    put(root_ / "var/inner.txt", "inner");
    fs::create_directories(root_ / "Apps");
    // A relative target counts from the link's own folder: from Apps, "../var/inner.txt" is
    // var/inner.txt below the root.
    fs::create_symlink("../var/inner.txt", root_ / "Apps/stays");        // stays inside
    fs::create_symlink("var", root_ / "vardir");                         // a folder link inside
    fs::create_symlink(outside_ / "secret.txt", root_ / "abs_out");     // absolute, leaves
    fs::create_symlink("../sentinel/secret.txt", root_ / "rel_out");    // relative, leaves
    fs::create_symlink(outside_, root_ / "out_dir");                    // a folder outside
    // Taken last, once the sentinel is filled, since TearDown expects exactly this state.
    before_ = test_util::folder_snapshot(outside_);
  }
  void TearDown() override {
    EXPECT_EQ(test_util::folder_snapshot(outside_), before_) << "something outside the root changed";
    // The switch holds for the whole process, so it is put back for tests outside this fixture.
    use_confined_walk_ForTesting(false);
    fs::remove_all(base_);
  }
  ConfinedDir root() { return ConfinedDir::open(root_).value(); }

  fs::path base_, root_, outside_;
  std::map<std::string, std::string> before_;
};

TEST_P(ConfinedDirTest, ReadsOnlyWhatStaysInside) {
  auto dir = root();
  EXPECT_EQ(dir.read_file("var/inner.txt").value(), "inner");
  // The kernel follows links that stay inside; the walk refuses every link.
  bool kernel = confined_by_kernel();
  // Compared with `kernel` rather than with the parameter: where openat2 is unavailable, the
  // Kernel run also uses the walk and must refuse these links.
  EXPECT_EQ(dir.read_file("Apps/stays").has_value(), kernel);
  EXPECT_EQ(dir.read_file("vardir/inner.txt").has_value(), kernel);
  for (const char* rel : {"abs_out", "rel_out", "out_dir/secret.txt"}) {
    auto r = dir.read_file(rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_TRUE(is_missing(r.error())) << rel << ": " << r.error().text();
    EXPECT_FALSE(dir.is_file(rel)) << rel;
  }
  EXPECT_FALSE(dir.is_file("missing"));
  EXPECT_TRUE(is_missing(dir.read_file("missing").error()));
  // is_missing() holds for both refusals; only kErrLeadsOutside tells a link that leaves from a
  // name that isn't there.
  EXPECT_TRUE(dir.read_file("out_dir/secret.txt").error().is(kErrLeadsOutside));
  EXPECT_FALSE(dir.read_file("missing").error().is(kErrLeadsOutside));
}

// The kernel may refuse a ".." beneath the root while any rename runs on the
// machine (it cannot prove the walk stayed inside); that is a retry, not a
// missing file.
TEST_P(ConfinedDirTest, LinksWithParentStepsReadWhileRenamesRun) {
  auto dir = root();
  // The renames run outside the root on purpose: unrelated activity elsewhere must not disturb a
  // lookup inside it.
  const fs::path churn = base_ / "churn";
  fs::create_directories(churn);
  std::ofstream(churn / "a") << "x";
  std::atomic<bool> stop{false};
  std::jthread renamer([&] {
    // Alternates a to b, then b to a, so each rename finds its source. The loop ends only through
    // `stop`.
    for (bool flip = false; !stop.load(); flip = !flip)
      fs::rename(churn / (flip ? "b" : "a"), churn / (flip ? "a" : "b"));
  });
  int refused = 0;
  // Under the walk the link is refused anyway, so only kernel refusals count. The link's target
  // begins with "..", the step that concurrent renames can upset.
  for (int i = 0; i < 20000; ++i)
    if (!dir.is_file("Apps/stays") && confined_by_kernel()) ++refused;
  // Must come before the end of the scope, where the jthread's destructor joins a loop that would
  // otherwise never finish.
  stop = true;
  EXPECT_EQ(refused, 0);
}

TEST_P(ConfinedDirTest, AFolderWithoutLinksRefusesEveryLink) {
  fs::create_symlink("inner.txt", root_ / "var/again");
  auto dir = ConfinedDir::open(root_, Links::kNone).value();
  // The sub-folder is opened without naming a rule; "again" below it shows that kNone is
  // inherited.
  auto var = dir.sub("var").value();
  for (auto [in, rel] : {std::pair{&dir, "Apps/stays"}, {&dir, "vardir/inner.txt"}, {&var, "again"}}) {
    auto r = in->read_file(rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_TRUE(is_missing(r.error())) << rel << ": " << r.error().text();
    EXPECT_FALSE(in->write_file(std::string(rel) + "/x", as_bytes(std::string_view("x")))) << rel;
  }
  EXPECT_FALSE(dir.make_dirs("vardir/new"));
  // Looks in var, where the new folder would have landed had the link been followed.
  EXPECT_FALSE(fs::exists(root_ / "var/new"));
  // The link itself is still there to be seen and removed.
  auto st = dir.stat("vardir", Follow::kNo);
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISLNK(st->st_mode));
  EXPECT_EQ(dir.read_file("var/inner.txt").value(), "inner");
  ASSERT_TRUE(dir.remove("vardir"));
  EXPECT_TRUE(fs::exists(root_ / "var/inner.txt"));
}

TEST_P(ConfinedDirTest, LexicalRefusals) {
  auto dir = root();
  for (const char* rel : {"../sentinel/secret.txt", "var/../../sentinel/secret.txt", "/etc/passwd"}) {
    auto r = dir.read_file(rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error().root_kind(), ErrorKind::kMalformed) << rel;
  }
  EXPECT_EQ(confined_elements("a//./b/").value(), (std::vector<std::string>{"a", "b"}));
  // The explicit length keeps the NUL in the view; built from the bare literal it would end at "a"
  // and be accepted.
  EXPECT_FALSE(confined_elements(std::string_view("a\0b", 3)));
}

TEST_P(ConfinedDirTest, WritesNeverPassThroughALinkThatLeaves) {
  auto dir = root();
  // A folder link that leaves: neither a new file nor new folders land outside.
  EXPECT_FALSE(dir.write_file("out_dir/new.txt", as_bytes(std::string_view("x"))));
  EXPECT_FALSE(dir.make_dirs("out_dir/a/b"));
  // out_dir/empty does exist outside, so a missing parent cannot explain this failure.
  EXPECT_FALSE(dir.create_file("out_dir/empty/x"));
  // A file written inside lands inside, through a temporary.
  ASSERT_TRUE(dir.write_file("Apps/new/file.txt", as_bytes(std::string_view("new"))));
  EXPECT_EQ(read_file(root_ / "Apps/new/file.txt").value(), "new");
}

TEST_P(ConfinedDirTest, MakeDirCreatesOnlyANewFolderInside) {
  auto dir = root();
  ASSERT_TRUE(dir.make_dir("Apps/new"));
  // symlink_status does not follow links, so this proves a real folder was made.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root_ / "Apps/new")));
  // Whatever holds the name already, a link to a folder outside included, stays as it was.
  for (const char* rel : {"Apps/new", "out_dir", "abs_out", "var/inner.txt"}) {
    auto r = dir.make_dir(rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(sys_error_number(r.error()), EEXIST) << rel << ": " << r.error().text();
  }
  EXPECT_FALSE(dir.make_dir("out_dir/made"));
  EXPECT_FALSE(dir.make_dir("missing/made"));
}

TEST_P(ConfinedDirTest, RemovalsTakeLinksNotTheirTargets) {
  auto dir = root();
  ASSERT_TRUE(dir.remove_all("out_dir"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "out_dir")));
  ASSERT_TRUE(dir.remove("abs_out"));
  EXPECT_TRUE(dir.remove("missing"));
  // Below a link that leaves nothing is reached, so nothing goes.
  fs::create_symlink(outside_, root_ / "out_again");
  auto r = dir.remove_all("out_again/empty");
  // Success (nothing there to remove) and a missing-type error are both acceptable; the sentinel
  // comparison decides whether "empty" survived.
  EXPECT_TRUE(r || is_missing(r.error()));
  // Empties the folder but keeps it: is_empty would throw if root_ were gone.
  ASSERT_TRUE(dir.remove_all(""));
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_P(ConfinedDirTest, HardLinksOnlyFilesInside) {
  auto src = root();
  // Placed beside the root so both are on one file system, as hard links require.
  fs::create_directories(base_ / "dest");
  auto dest = ConfinedDir::open(base_ / "dest").value();
  ASSERT_TRUE(dest.hard_link_from(src, "var/inner.txt", "a/inner.txt"));
  EXPECT_EQ(read_file(base_ / "dest/a/inner.txt").value(), "inner");
  EXPECT_EQ(dest.hard_link_from(src, "Apps/stays", "stays").has_value(), confined_by_kernel());
  // to_string turns the first character into its number, giving x_97, x_114 and x_111. The names
  // differ, so no failure can come from a destination that already exists.
  for (const char* rel : {"abs_out", "rel_out", "out_dir/secret.txt"})
    EXPECT_FALSE(dest.hard_link_from(src, rel, std::string("x_") + std::to_string(rel[0]))) << rel;
  // An existing name is never replaced by a link.
  EXPECT_FALSE(dest.hard_link_from(src, "var/inner.txt", "a/inner.txt"));
}

TEST_P(ConfinedDirTest, RenamesAndSubFolders) {
  auto dir = root();
  ASSERT_TRUE(dir.rename("var/inner.txt", "moved/here.txt"));
  EXPECT_EQ(read_file(root_ / "moved/here.txt").value(), "inner");
  // The source exists after the first rename, so the refusal comes from the destination.
  EXPECT_FALSE(dir.rename("moved/here.txt", "out_dir/stolen.txt"));
  EXPECT_FALSE(dir.sub("out_dir"));
  auto made = dir.sub("made/below", MakeParents::kYes).value();
  ASSERT_TRUE(made.write_file("f", as_bytes(std::string_view("f"))));
  EXPECT_EQ(read_file(root_ / "made/below/f").value(), "f");
}

TEST_P(ConfinedDirTest, SymlinksAreMadeOnlyWhenTheyStayInside) {
  auto dir = root();
  EXPECT_FALSE(dir.symlink_inside("/etc/passwd", "l1"));
  EXPECT_FALSE(dir.symlink_inside("../sentinel/secret.txt", "l2"));
  // From var, the first ".." reaches the root and the second leaves it.
  EXPECT_FALSE(dir.symlink_inside("../../x", "var/l3"));
  EXPECT_EQ(dir.symlink_inside("../var/inner.txt", "Apps/l4").has_value(), confined_by_kernel());
}

TEST_P(ConfinedDirTest, RealPathOnlyInside) {
  auto dir = root();
  // The temporary folder's own path may run through links, so the expected value is made canonical
  // too.
  EXPECT_EQ(dir.real_path("var/inner.txt").value(), fs::canonical(root_ / "var/inner.txt").string());
  EXPECT_FALSE(dir.real_path("rel_out"));
  EXPECT_FALSE(dir.real_path("abs_out"));
}

// The parameter means "use the walk", hence false is named Kernel.
INSTANTIATE_TEST_SUITE_P(KernelAndWalk, ConfinedDirTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Walk") : std::string("Kernel"); });

TEST(ConfinedFileWriter, HonoursTheUmaskAndLeavesNoTemporaryOnFailure) {
  fs::path root = fs::temp_directory_path() / ("confined-umask-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto dir = ConfinedDir::create(root).value();
  // The umask belongs to the whole process, so it is narrowed only around the write. 0644 without
  // the bits of 077 leaves 0600, owner read and write.
  mode_t old = ::umask(077);
  ASSERT_TRUE(dir.write_file("f", as_bytes(std::string_view("x")), AtomicWriteMode{0644, false, false}));
  ::umask(old);
  EXPECT_EQ(fs::status(root / "f").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  {
    auto w = dir.create_file("g").value();
    ASSERT_TRUE(w.write(as_bytes(std::string_view("partial"))));
  }  // dropped without commit
  EXPECT_FALSE(fs::exists(root / "g"));
  // Only "f" remains: the dropped writer left neither "g" nor its temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tobrin
