// The host folder's confinement and file operations, and the requests that
// use them, on a real temporary folder.
#include "device/backup/host_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/confined_dir.h"
#include "base/sys_call.h"
#include "device/backup/backup_words.h"
#include "device/backup/testing/link_test_util.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::backup {
namespace {

using namespace testing;
namespace fs = std::filesystem;
namespace w = words;
using plist::Array;
using plist::Dictionary;
using plist::Value;

// A file that cannot be opened reads as the empty string, so comparing with the expected content
// also shows that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void put(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary object, so the file is flushed and closed at the end of this
  // statement and later lines see its full content.
  std::ofstream(p, std::ios::binary) << s;
}

// Checks the text rule alone; neither resolve() nor display() touches the disk, so the root "/r"
// need not exist.
TEST(HostTree, PathRule) {
  HostTree tree("/r");
  struct Case {
    std::string path;
    std::optional<std::string> want;  // nullopt: refused
  };
  // The NUL case passes its length of 5, since a plain C string would end at the NUL and test
  // "U/a" instead. The two cases that end at the root show that reaching it is allowed and only
  // going above it is refused.
  std::vector<Case> cases = {
      {"U/ab/abcd", "/r/U/ab/abcd"},
      {"U/./x//y/", "/r/U/x/y"},
      {"U/x/../y", "/r/U/y"},
      {"U/..", "/r"},
      {"/etc/passwd", "/r/etc/passwd"},  // a leading "/" never replaces the root
      {"..", std::nullopt},
      {"U/../../etc", std::nullopt},
      {"/../x", std::nullopt},
      {std::string("U/a\0b", 5), std::nullopt},
      {"C:_x/y", "/r/C:_x/y"},  // no Windows name rewriting on POSIX paths
      {"", "/r"},
  };
  for (const auto& c : cases) {
    auto p = tree.resolve(c.path);
    if (!c.want) {
      ASSERT_FALSE(p) << c.path;
      EXPECT_TRUE(p.error().is(kErrPathRefused));
      continue;
    }
    ASSERT_TRUE(p) << c.path;
    EXPECT_EQ(tree.display(*p), *c.want) << c.path;
  }
}

// Run with the kernel's resolution beneath the root and with the walk that
// stands in for it.
class HostTreeLinks : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { use_confined_walk_ForTesting(GetParam()); }
  // Puts the switch back so that the walk chosen for one case does not carry over into tests that
  // run later.
  void TearDown() override { use_confined_walk_ForTesting(false); }
};

// Sets up links that lead out of the root and links that stay inside it, and expects both to be
// refused as a way to another file. The end of the test covers the other half of the rule: a link
// named as the last element is itself removed or copied.
TEST_P(HostTreeLinks, AreNeverFollowed) {
  test_util::TempDir base;
  test_util::SentinelFolder outside(base.path() / "outside");
  fs::path root = base.path() / "root";
  fs::create_directories(root / "U" / "real");
  put(root / "U" / "real" / "f", "inside");
  fs::create_directory_symlink(outside.path(), root / "U" / "out");
  // A relative target counts from the link's own folder, root/U, so two steps up reach the base
  // folder and then "outside".
  fs::create_directory_symlink("../../outside", root / "U" / "out_rel");
  // These two lead to a folder inside the root. They are refused as well, which shows that the
  // rule is about links and not about where they end.
  fs::create_directory_symlink(root / "U" / "real", root / "U" / "in");
  fs::create_directory_symlink("real", root / "U" / "in_rel");
  fs::create_symlink(outside / "secret.txt", root / "U" / "file_link");
  fs::create_symlink("real/f", root / "U" / "file_link_in");
  HostTree tree(root);
  // Resolving succeeds even for paths through links, because it looks only at the text. The
  // refusals below therefore come from the operations themselves.
  auto p = [&](const std::string& s) { return MUST(tree.resolve(s)); };

  // Through a folder link, out or in: nothing is read, written, listed,
  // moved, copied or removed there, and no folder is made.
  struct Via {
    const char* link;
    const char* file;  // a file reached through it
  };
  for (const Via& v : {Via{"U/out", "secret.txt"}, Via{"U/out_rel", "secret.txt"}, Via{"U/in", "f"}, Via{"U/in_rel", "f"}}) {
    const std::string through = std::string(v.link) + "/" + v.file;
    EXPECT_FALSE(tree.open_read(p(through))) << through;
    EXPECT_FALSE(tree.exists(p(through))) << through;
    EXPECT_FALSE(PendingFile::create(tree, p(std::string(v.link) + "/new"))) << v.link;
    EXPECT_FALSE(tree.open_dir(p(std::string(v.link) + "/made/deeper"), Create::kYes)) << v.link;
    // Here the link is the last element, but listing has to enter the folder, so it is refused
    // like a link on the way.
    EXPECT_FALSE(tree.list(p(v.link))) << v.link;
    EXPECT_FALSE(tree.rename(p(through), p("U/stolen"))) << through;
    // The source is a real file and only the destination passes through the link. The file must
    // survive the refusal, which is checked after the loop.
    EXPECT_FALSE(tree.rename(p("U/real/f"), p(std::string(v.link) + "/moved"))) << v.link;
    EXPECT_FALSE(tree.copy_tree(p(through), p("U/copy"))) << through;
    EXPECT_FALSE(tree.copy_tree(p("U/real"), p(std::string(v.link) + "/copy"))) << v.link;
    EXPECT_FALSE(tree.remove_all(p(through))) << through;
  }
  // A link as the last element is not opened either.
  EXPECT_FALSE(tree.open_read(p("U/file_link")));
  EXPECT_FALSE(tree.open_read(p("U/file_link_in")));
  EXPECT_TRUE(outside.unchanged());
  EXPECT_EQ(slurp(root / "U" / "real" / "f"), "inside");
  // Two of the links lead to this folder, so a "new", "made", "moved" or "copy" created through
  // them would raise the count above 1.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "U" / "real"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(root / "U" / "stolen") || fs::exists(root / "U" / "copy"));

  // Removing the link removes the link, not what it points to.
  ASSERT_TRUE(tree.remove_all(p("U/out")));
  // is_symlink looks at the entry itself; exists would follow the link and could not tell a
  // removed link from a dangling one.
  EXPECT_FALSE(fs::is_symlink(root / "U" / "out"));
  // Copying a link copies the link itself.
  ASSERT_TRUE(tree.copy_tree(p("U/file_link"), p("U/link_copy")));
  EXPECT_TRUE(fs::is_symlink(root / "U" / "link_copy"));
  // The copy must hold the same target text. The target lies outside the root, which is fine
  // because it is copied as text and not opened.
  EXPECT_EQ(fs::read_symlink(root / "U" / "link_copy"), outside / "secret.txt");
  EXPECT_TRUE(outside.unchanged());
}

INSTANTIATE_TEST_SUITE_P(KernelAndWalk, HostTreeLinks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Walk") : std::string("Kernel"); });

// Both names share one file at the start, so writing into it in place would change the earlier
// record too. create() meets the taken name and uses a temporary, and the rename replaces only the
// entry under U.
TEST(HostTree, ReceivedFileNeverChangesAHardLinkedEarlierRecord) {
  test_util::TempDir dir;
  fs::path root = dir.path();
  put(root / "earlier" / "ab" / "abcd", "old record");
  fs::create_directories(root / "U" / "ab");
  fs::create_hard_link(root / "earlier" / "ab" / "abcd", root / "U" / "ab" / "abcd");
  HostTree tree(root);
  auto f = MUST(PendingFile::create(tree, MUST(tree.resolve("U/ab/abcd"))));
  ASSERT_TRUE(f.write(as_bytes("new bytes")));
  ASSERT_TRUE(f.commit());
  EXPECT_EQ(slurp(root / "U" / "ab" / "abcd"), "new bytes");
  EXPECT_EQ(slurp(root / "earlier" / "ab" / "abcd"), "old record");
  {
    // Abandoned: the temporary goes, the old target stays.
    auto g = MUST(PendingFile::create(tree, MUST(tree.resolve("U/ab/abcd"))));
    // No commit follows, so the end of this block destroys the file while it is pending and
    // removes the temporary.
    ASSERT_TRUE(g.write(as_bytes("half")));
  }
  EXPECT_EQ(slurp(root / "U" / "ab" / "abcd"), "new bytes");
  std::size_t n = 0;
  // Each name other than "abcd" adds 1, so a total of 0 shows that neither the committed nor the
  // abandoned temporary was left behind.
  for (auto& e : fs::directory_iterator(root / "U" / "ab")) n += e.path().filename() != "abcd";
  EXPECT_EQ(n, 0u);
}

TEST(HostTree, CopyTreeKeepsModesAndStopsAtTheDepthBound) {
  test_util::TempDir dir;
  fs::path root = dir.path();
  put(root / "src" / "a" / "f", "1");
  ::chmod((root / "src" / "a" / "f").c_str(), 0640);
  ::chmod((root / "src" / "a").c_str(), 0750);
  HostTree tree(root);
  // The folder "dst" does not exist yet and is made by the copy. The source takes the name "x"
  // itself, so its file is found at dst/x/a/f and not below another "src".
  ASSERT_TRUE(tree.copy_tree(MUST(tree.resolve("src")), MUST(tree.resolve("dst/x"))));
  EXPECT_EQ(slurp(root / "dst" / "x" / "a" / "f"), "1");
  struct stat st {};
  ASSERT_EQ(::stat((root / "dst" / "x" / "a" / "f").c_str(), &st), 0);
  // With the usual umask of 022, a file created with 0666 would have 0644, so 0640 shows that the
  // source's mode was applied afterwards.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(::stat((root / "dst" / "x" / "a").c_str(), &st), 0);
  // The folder's mode is given to mkdirat and is subject to the umask; 0750 passes unchanged
  // through the usual 022.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  fs::path deep = root / "deep";
  // The loop adds 129 folders below "deep". As "deep" is copied at depth 0, the 128th "d" is at
  // depth 128, where the copy stops.
  for (int i = 0; i <= kMaxTreeDepth; ++i) deep /= "d";
  fs::create_directories(deep);
  auto r = tree.copy_tree(MUST(tree.resolve("deep")), MUST(tree.resolve("deep_copy")));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("nested too deep"), std::string::npos);
}

TEST(HostTree, FreeSpace) {
  test_util::TempDir dir;
  EXPECT_GT(HostTree(dir.path()).free_space(), 0u);
  // Nothing exists at this root, so the query fails and the fixed fallback is returned.
  EXPECT_EQ(HostTree(dir.file("missing")).free_space(), kFallbackFreeSpace);
}

// ---- the requests on the tree ----

std::uint64_t code_of(const Array& a) { return a.items.at(1).as<plist::Integer>().value; }

// One thread plays the device while the main thread runs the loop, since each side waits for the
// other's messages. The steps build on each other: the listing depends on the creation, move and
// copy before it, so their order matters.
TEST(HostRequests, CreateMoveRemoveCopyList) {
  LinkPair p;
  fs::path root = p.root();
  put(root / "U" / "f", "data");
  put(root / "U" / "g", "gg");
  fs::create_symlink("f", root / "U" / "l");
  std::thread device([&] {
    p.send(list({str(w::kCreateDirectory)}));  // no path: nothing, status 0
    EXPECT_EQ(code_of(read_array(*p.device)), 0u);
    p.send(list({str(w::kCreateDirectory), str("U/new/deeper")}));
    EXPECT_EQ(code_of(read_array(*p.device)), 0u);
    p.send(list({str(w::kCreateDirectory), str("U/new/deeper")}));  // exists: still 0
    EXPECT_EQ(code_of(read_array(*p.device)), 0u);
    Dictionary moves;
    moves.add("U/g", str("U/moved/g"));
    p.send(list({str(w::kMoveFiles), Value(moves)}));
    EXPECT_EQ(code_of(read_array(*p.device)), 0u);
    p.send(list({str(w::kCopyItem), str("U/f"), str("U/copies/f")}));
    EXPECT_EQ(code_of(read_array(*p.device)), 0u);
    p.send(list({str(w::kContentsOfDirectory), str("U")}));
    auto listing = read_array(*p.device);
    const auto& d = listing.items.at(3).as<Dictionary>();
    // "g" is absent because it was moved, while "moved" and "copies" were made as missing parents
    // of the destinations. The keys come in name order, as the folder is listed.
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"copies", "f", "l", "moved", "new"}));
    EXPECT_EQ(d.find("f")->as<Dictionary>().find(w::kFileType)->as<plist::String>().value, w::kFileTypeRegular);
    EXPECT_EQ(d.find("f")->as<Dictionary>().find(w::kFileSize)->as<plist::Integer>().value, 4u);
    EXPECT_EQ(d.find("l")->as<Dictionary>().find(w::kFileType)->as<plist::String>().value, w::kFileTypeSymbolicLink);
    // The link's target is the text "f", one byte long; following it would give the 4 bytes of
    // "data".
    EXPECT_EQ(d.find("l")->as<Dictionary>().find(w::kFileSize)->as<plist::Integer>().value, 1u);  // its own size
    EXPECT_EQ(d.find("new")->as<Dictionary>().find(w::kFileType)->as<plist::String>().value, w::kFileTypeDirectory);
    EXPECT_TRUE(d.find("new")->as<Dictionary>().find(w::kFileModificationDate)->is<plist::Date>());
    p.send(list({str(w::kContentsOfDirectory), str("nowhere")}));
    auto empty = read_array(*p.device);
    EXPECT_EQ(code_of(empty), 0u);
    EXPECT_EQ(empty.items.at(3).as<Dictionary>().size(), 0u);
    // Five kinds of item in one request: an existing folder, a missing path, an empty string, the
    // root, and a value that is not a string. The first is removed and the others count as no
    // error, so the answer is still 0.
    p.send(list({str(w::kRemoveItems), list({str("U/moved"), str("U/missing"), str(""), str("/"), plist::make_int(4)})}));
    EXPECT_EQ(code_of(read_array(*p.device)), 0u);
    p.send(list({str(w::kGetFreeDiskSpace)}));
    auto space = read_array(*p.device);
    EXPECT_GT(space.items.at(3).as<plist::Integer>().as_signed(), 0);
    EXPECT_TRUE(space.items.at(3).as<plist::Integer>().is_signed || space.items.at(3).as<plist::Integer>().value > 0);
    // This message ends the loop; without it run_loop() would go on waiting for a request and the
    // test would not finish.
    p.send(list({str(w::kProcessMessage), Value(Dictionary{})}));
  });
  auto r = p.link->run_loop(nullptr);
  // The join comes before the assertion, because an early return with a thread still joinable
  // would end the whole program.
  device.join();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(fs::is_directory(root / "U" / "new" / "deeper"));
  EXPECT_FALSE(fs::exists(root / "U" / "moved"));
  EXPECT_EQ(slurp(root / "U" / "copies" / "f"), "data");
  EXPECT_TRUE(fs::exists(root));  // the root itself is never removed
}

TEST(HostRequests, FailuresEndTheLoopOrAreReported) {
  struct Case {
    const char* name;
    Value request;
    const char* loop_error;  // nullptr: answered, the loop goes on
  };
  std::vector<Case> cases = {
      {"move outside", list({str(w::kMoveItems), Value([] {
                                Dictionary d;
                                d.add("U/f", str("../escape"));
                                return d;
                              }())}),
       "leaves the backup folder"},
      {"move of a missing source in a full backup", list({str(w::kMoveItems), Value([] {
                                                             Dictionary d;
                                                             d.add("U/none", str("U/x"));
                                                             return d;
                                                           }())}),
       "No such file or directory"},
      {"copy of a missing source", list({str(w::kCopyItem), str("U/none"), str("U/x")}), "No such file or directory"},
      {"create outside", list({str(w::kCreateDirectory), str("../x")}), "leaves the backup folder"},
  };
  // Each case gets a new pair, as the failure ends the loop for that link. No device thread is
  // needed: the request is sent beforehand and no answer is read.
  for (const auto& c : cases) {
    LinkPair p;
    put(p.root() / "U" / "f", "x");
    p.send(c.request);
    auto r = p.link->run_loop(nullptr);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().text().find(c.loop_error), std::string::npos) << c.name << ": " << r.error().text();
  }
  {
    // In a partial backup, a missing source is skipped and answered 0.
    LinkPair p;
    // The handlers test only whether the filter is empty, so any entry makes this a partial
    // backup; "x" has no bearing on the missing path.
    p.link->set_upload_filter({"x"});
    std::thread device([&] {
      Dictionary d;
      d.add("U/none", str("U/x"));
      p.send(list({str(w::kMoveItems), Value(d)}));
      EXPECT_EQ(code_of(read_array(*p.device)), 0u);
      p.send(list({str(w::kCopyItem), str("U/none"), str("U/y")}));
      EXPECT_EQ(code_of(read_array(*p.device)), 0u);
      p.send(list({str(w::kProcessMessage), Value(Dictionary{})}));
    });
    EXPECT_TRUE(p.link->run_loop(nullptr));
    device.join();
  }
  {
    // A removal that fails for another reason than a missing path is not claimed as done.
    LinkPair p;
    put(p.root() / "U" / "locked" / "f", "x");
    ::chmod((p.root() / "U" / "locked").c_str(), 0500);
    bool root_user = ::geteuid() == 0;
    std::thread device([&] {
      // The second item is refused for every user, so the status is a failure even when the
      // superuser can delete inside the locked folder.
      p.send(list({str(w::kRemoveItems), list({str("U/locked/f"), str("../outside")})}));
      auto a = read_array(*p.device);
      EXPECT_EQ(code_of(a), w::kStatusFailed);
      std::string text = a.items.at(2).as<plist::String>().value;
      // Mode 0500 stops an ordinary user from deleting the file, making it the first error and the
      // one reported. The superuser is not stopped by it, so the text then concerns the second
      // path.
      if (!root_user) {
        EXPECT_NE(text.find("U/locked/f"), std::string::npos) << text;
      }
      p.send(list({str(w::kProcessMessage), Value(Dictionary{})}));
    });
    EXPECT_TRUE(p.link->run_loop(nullptr));
    // The permissions are restored only after the join, so the removal is tried while the folder
    // is still locked; afterwards the tree can be deleted again.
    device.join();
    ::chmod((p.root() / "U" / "locked").c_str(), 0700);
  }
}

}  // namespace
}  // namespace tobrin::device::backup
