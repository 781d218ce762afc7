/*
 * Checks the platform helpers with fixed input where possible and on the running Linux system
 * elsewhere. Locale, mount table, dialog and file manager cases feed in maps, strings, script
 * files or a recording spawner, so their results don't depend on the desktop. Process, executable
 * and network cases start real children or read /proc, and poll with a time limit because detached
 * children give the test nothing to wait on. The candidate tests build their fake disks with
 * parse_mountinfo, so a parser failure shows up there too.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/dialogs.h"
#include "platform/disks.h"
#include "platform/explorer.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/system.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::platform {
namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

// The returned lookup owns the map, so it can outlive the caller's argument. A missing key gives
// nullopt while an empty value comes back as an empty string, which lets the cases tell "unset"
// from "set but empty".
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// --- locale and home ---

TEST(Locale, FirstSetVariableDecides) {
  // Rows with two variables pin the precedence. LC_ALL=C with LANG=zh_CN.UTF-8 wants "", because
  // the first non-empty variable ends the search even when its tag turns out empty. An empty
  // LANGUAGE or LC_ALL, by contrast, lets LANG decide.
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"LANG", "zh_CN.UTF-8"}}, "zh-CN"},
      {{{"LANG", "de_DE.UTF-8@euro"}}, "de-DE"},
      {{{"LC_MESSAGES", "fr_FR"}, {"LANG", "zh_CN.UTF-8"}}, "fr-FR"},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}, "en-US"},
      {{{"LANGUAGE", "zh_CN:en_US"}, {"LC_ALL", "en_US.UTF-8"}}, "zh-CN"},
      {{{"LANGUAGE", ":de"}}, "de"},
      {{{"LANGUAGE", ""}, {"LANG", "ja_JP.UTF-8"}}, "ja-JP"},
      {{{"LC_ALL", ""}, {"LANG", "ja_JP.UTF-8"}}, "ja-JP"},
      {{{"LC_ALL", "C"}, {"LANG", "zh_CN.UTF-8"}}, ""},
      {{{"LANG", "POSIX"}}, ""},
      {{{"LANG", "C.UTF-8"}}, ""},
  };
  for (const Case& c : cases) {
    std::string desc;
    // The variables go into the failure message, since the loop gives no other hint of which row
    // failed.
    for (const auto& [k, v] : c.env) desc += k + "=" + v + " ";
    EXPECT_EQ(preferred_locale(env_of(c.env)), c.want) << desc;
  }
}

// The account running this needs a password database entry with an absolute home folder. That path
// differs between machines, so the test takes it once with no variables set and compares the other
// fallbacks with it.
TEST(Home, HomeVariableThenPasswordDatabase) {
  EXPECT_EQ(MUST(home_folder(env_of({{"HOME", "/home/someone"}}))), "/home/someone");
  // Unset, empty or relative: the password database answers.
  const std::string from_db = MUST(home_folder(env_of({})));
  EXPECT_TRUE(from_db.starts_with('/')) << from_db;
  EXPECT_EQ(MUST(home_folder(env_of({{"HOME", ""}}))), from_db);
  EXPECT_EQ(MUST(home_folder(env_of({{"HOME", "relative"}}))), from_db);
}

// --- mounts and free space ---

constexpr std::string_view kMountinfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
    "23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "24 22 0:22 / /sys rw,nosuid,nodev,noexec,relatime shared:2 - sysfs sysfs rw\n"
    "25 22 0:5 / /dev rw,nosuid,relatime shared:3 - devtmpfs udev rw,size=8000000k\n"
    "26 22 0:23 / /run rw,nosuid,nodev,noexec,relatime shared:5 - tmpfs tmpfs rw,size=1600000k\n"
    "27 22 8:17 / /media/me/USB\\040STICK rw,nosuid,nodev,relatime shared:40 - vfat /dev/sdb1 rw,fmask=0022\n"
    "28 22 8:33 / /mnt/backup rw,relatime - ext4 /dev/sdc1 rw\n"
    "29 22 8:49 / /mnt/cdrom ro,relatime - iso9660 /dev/sr0 ro\n"
    "30 22 8:65 / /run/media/me/disk rw,relatime shared:41 master:7 - ntfs3 /dev/sdd1 rw\n"
    "31 22 8:81 / /mnt/ro-super rw,relatime - ext4 /dev/sde1 ro\n"
    "32 22 8:97 / /srv/data rw,relatime - xfs /dev/sdf1 rw\n"
    "33 22 8:113 / /mediafiles rw,relatime - ext4 /dev/sdg1 rw\n"
    "34 28 8:34 / /mnt/backup rw,relatime - ext4 /dev/sdc2 rw\n"
    "35 22 0:40 / /mnt/tmp rw - tmpfs tmpfs rw\n";

TEST(Mountinfo, ParsesFieldsEscapesAndReadOnly) {
  auto mounts = MUST(parse_mountinfo(kMountinfo));
  // One entry per line, in input order, so the indexes below are zero-based line positions in
  // kMountinfo: mounts[5] is the line that starts with 27.
  ASSERT_EQ(mounts.size(), 14u);
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].fs_type, "ext4");
  EXPECT_EQ(mounts[0].source, "/dev/sda2");
  EXPECT_FALSE(mounts[0].read_only);
  // The text holds the escape \040, octal for 32, which is a space.
  EXPECT_EQ(mounts[5].mount_point, "/media/me/USB STICK");
  EXPECT_EQ(mounts[5].fs_type, "vfat");
  EXPECT_TRUE(mounts[7].read_only);   // ro mount
  EXPECT_TRUE(mounts[9].read_only);   // ro superblock
  // The number of optional fields before the dash varies: none for /srv/data, one for /, two here.
  // The type and source therefore have to be found from the dash, not by a fixed position.
  EXPECT_EQ(mounts[8].mount_point, "/run/media/me/disk");  // two optional fields
  EXPECT_EQ(mounts[8].source, "/dev/sdd1");
}

TEST(Mountinfo, RejectsLinesWithoutTheFields) {
  // The first row has no dash, the second stops after the file system type, and the third has only
  // four fields before the dash where a full line has at least six.
  for (std::string_view bad : {"22 1 8:2 / / rw\n", "22 1 8:2 / / rw - ext4\n", "22 1 8:2 / - ext4 /dev/x rw\n"}) {
    auto r = parse_mountinfo(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), ErrorKind::kMalformed);
    EXPECT_NE(r.error().text().find("line 1"), std::string::npos) << r.error().text();
  }
}

TEST(Mountinfo, SurvivesRandomMutations) {
  // The fixed seed makes a failing round repeatable with the same build.
  std::mt19937 rng(20261231);
  const std::string base(kMountinfo);
  for (int round = 0; round < 3000; ++round) {
    std::string text = base;
    int edits = 1 + static_cast<int>(rng() % 8);
    // Erasing or truncating can leave the text empty, and the modulo below would then divide by
    // zero, so the edits stop there.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[at] = static_cast<char>(rng()); break;
        case 1: text.erase(at, 1 + rng() % 16); break;
        // Inserts one to four copies of a single character that matters to the format: a space,
        // backslash, dash, newline or zero.
        case 2: text.insert(at, std::string(1 + rng() % 4, " \\-\n0"[rng() % 5])); break;
        default: text.resize(at); break;
      }
    }
    auto r = parse_mountinfo(text);
    if (!r) {
      EXPECT_EQ(r.error().kind(), ErrorKind::kMalformed) << r.error().text();
      continue;
    }
    // Decoding an escape turns four characters into one, so a mount point can shrink but never
    // outgrow the input.
    for (const MountEntry& m : *r) EXPECT_LE(m.mount_point.size(), text.size());
  }
}

// Uses the real mount table, so it checks only what holds on differing machines: paths are
// absolute, and the folder passed as home comes first. A full temporary volume would fail the last
// check.
TEST(Mountinfo, ReadsThisMachine) {
  auto disks = system_disks();
  auto vols = MUST(writable_volumes(*disks));
  for (const VolumeSpace& v : vols) EXPECT_TRUE(v.path.starts_with('/')) << v.path;
  auto candidates = MUST(data_folder_candidates(*disks, fs::temp_directory_path().string()));
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates[0].path, fs::temp_directory_path().string());
  EXPECT_GT(candidates[0].free_bytes, 0u);
}

// Serves the fixed mount table with invented free space. Both members are public so that a test
// can erase an entry to make its query fail, or see which paths were asked about.
class FakeDisks : public DiskLayer {
 public:
  Result<std::vector<MountEntry>> mounts() override { return parse_mountinfo(kMountinfo); }
  Result<std::uint64_t> free_bytes(const std::string& path) override {
    // Recorded before the lookup, so a query that fails is still seen.
    queried.push_back(path);
    auto it = free.find(path);
    if (it == free.end()) return fail("free space of " + path + ": no such volume", ErrorKind::kIo);
    return it->second;
  }
  // "/", /srv/data and /mediafiles have sizes on purpose: if they are missing from a listing, it
  // is because of where they are mounted and not because a query failed.
  std::map<std::string, std::uint64_t> free{
      {"/", 1000},          {"/home/me", 50'000'000'000}, {"/media/me/USB STICK", 8'000'000'000},
      {"/mnt/backup", 200'000'000'000}, {"/run/media/me/disk", 7}, {"/srv/data", 9},
      {"/mediafiles", 11},
  };
  std::vector<std::string> queried;
};

// Home comes first, then the mounts in table order. /mnt/backup appears twice in the table but
// once in the result, and /mediafiles is left out although its name begins with "/media", so roots
// must match whole path components.
TEST(DataFolderCandidates, HomeAndWritableRemovableMounts) {
  FakeDisks disks;
  auto got = MUST(data_folder_candidates(disks, "/home/me"));
  std::vector<std::pair<std::string, std::uint64_t>> flat;
  for (const auto& v : got) flat.emplace_back(v.path, v.free_bytes);
  EXPECT_EQ(flat, (std::vector<std::pair<std::string, std::uint64_t>>{
                      {"/home/me", 50'000'000'000},
                      {"/media/me/USB STICK", 8'000'000'000},
                      {"/mnt/backup", 200'000'000'000},
                      {"/run/media/me/disk", 7},
                  }));
  // Pseudo and read-only mounts are never asked for their space.
  for (const std::string& q : disks.queried) {
    EXPECT_NE(q, "/proc");
    EXPECT_NE(q, "/mnt/cdrom");
    EXPECT_NE(q, "/mnt/ro-super");
    EXPECT_NE(q, "/mnt/tmp");
  }
}

// Home and the USB stick could still be answered, yet the result is the error itself, not a
// shorter list.
TEST(DataFolderCandidates, AFailedQueryFailsTheListing) {
  FakeDisks disks;
  disks.free.erase("/mnt/backup");
  auto r = data_folder_candidates(disks, "/home/me");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "free space of /mnt/backup: no such volume");
}

// A removable root that is itself a mount point counts; a mount that is the
// home folder is listed once, as the home folder.
TEST(DataFolderCandidates, RootItselfCountsAndHomeOnlyOnce) {
  // Here /mnt/home is both the home folder and a mount below /mnt, so it would be listed twice
  // without a check for duplicates. Each query returns 1, so free space plays no part in the
  // outcome.
  class RootDisks : public DiskLayer {
   public:
    Result<std::vector<MountEntry>> mounts() override {
      return parse_mountinfo(
          "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
          "23 22 8:3 / /media rw - ext4 /dev/sda3 rw\n"
          "24 22 8:4 / /mnt/home rw - ext4 /dev/sda4 rw\n");
    }
    Result<std::uint64_t> free_bytes(const std::string&) override { return 1; }
  } disks;
  std::vector<std::string> paths;
  for (const auto& v : MUST(data_folder_candidates(disks, "/mnt/home"))) paths.push_back(v.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/mnt/home", "/media"}));
}

// --- dialogs ---

TEST(ScriptedDialogs, AnswersInOrderAndThenCancels) {
  TempDir dir;
  const std::string script = dir.file("answers.jsonl");
  // The temporary stream closes at the end of this statement, so the whole script is on disk
  // before the dialogs are created.
  std::ofstream(script) << "# answers for one run\n"
                           "{\"dialog\": \"save\", \"path\": \"/tmp/out.log\"}\n"
                           "\n"
                           "{\"dialog\": \"open\", \"path\": \"/tmp/app.ipa\"}\n"
                           "{\"dialog\": \"open-multiple\", \"paths\": [\"/tmp/a\", \"/tmp/b c\"]}\n"
                           "{\"dialog\": \"folder\", \"cancel\": true}\n"
                           "{\"dialog\": \"folder\", \"error\": \"dialog failed\"}\n"
                           "{\"path\": \"/any/kind\"}\n";
  auto d = scripted_dialogs(script);
  // Each call takes the next answer, passing over the comment and the blank line. An answer that
  // names a dialog must match the call; the last one names none and fits whichever dialog comes.
  EXPECT_EQ(MUST(d->save_file({"Save File", "x.log", true})), "/tmp/out.log");
  EXPECT_EQ(MUST(d->open_file({"Open File", {{"", "*.ipa"}}})), "/tmp/app.ipa");
  EXPECT_EQ(MUST(d->open_files({"Open File", {}})), (std::vector<std::string>{"/tmp/a", "/tmp/b c"}));
  // A cancelled dialog is a success with an empty path, while an "error" answer makes the call
  // fail with that text. Callers have to handle the two separately.
  EXPECT_EQ(MUST(d->open_directory("Select Folder")), "");
  auto failed = d->open_directory("Select Folder");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "dialog failed");
  EXPECT_EQ(MUST(d->open_directory("Select Folder")), "/any/kind");
  // Exhausted: cancelled.
  EXPECT_EQ(MUST(d->save_file({"Save File", "", true})), "");
  EXPECT_TRUE(MUST(d->open_files({"Open File", {}})).empty());
  // Answers appended while running are taken.
  std::ofstream(script, std::ios::app) << "{\"dialog\": \"open\", \"path\": \"/late\"}\n";
  // The script had already run out, so it has to be looked at again on later calls instead of
  // being loaded once.
  EXPECT_EQ(MUST(d->open_file({"Open File", {}})), "/late");
}

TEST(ScriptedDialogs, MismatchedOrBrokenAnswersFail) {
  TempDir dir;
  const std::string script = dir.file("answers.jsonl");
  std::ofstream(script) << "{\"dialog\": \"folder\", \"path\": \"/d\"}\n"
                           "not json\n"
                           "{\"dialog\": \"open\", \"path\": 7}\n"
                           "{\"dialog\": \"open-multiple\", \"paths\": \"/a\"}\n";
  auto d = scripted_dialogs(script);
  auto kind = d->save_file({"Save File", "", true});
  ASSERT_FALSE(kind);
  EXPECT_NE(kind.error().text().find("line 1"), std::string::npos) << kind.error().text();
  auto broken = d->open_file({"Open File", {}});
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().text().find("line 2: not a JSON object"), std::string::npos) << broken.error().text();
  EXPECT_FALSE(d->open_file({"Open File", {}}));
  EXPECT_FALSE(d->open_files({"Open File", {}}));

  // A script that doesn't exist is an error, unlike one that has run out, which counts as
  // cancelled.
  auto missing = scripted_dialogs(dir.file("none.jsonl"));
  EXPECT_FALSE(missing->open_directory("Select Folder"));
}

TEST(CancellingDialogs, EveryDialogIsCancelled) {
  auto d = cancelling_dialogs();
  EXPECT_EQ(MUST(d->save_file({"Save File", "a", true})), "");
  EXPECT_EQ(MUST(d->open_file({"Open File", {}})), "");
  EXPECT_TRUE(MUST(d->open_files({"Open File", {}})).empty());
  EXPECT_EQ(MUST(d->open_directory("Select Folder")), "");
  // Setting the clipboard without a display fails, whereas the dialogs above report an ordinary
  // cancel.
  auto clip = no_clipboard()->set_text("x");
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error().text(), "clipboard: no display");
}

// --- file manager ---

TEST(FileManager, OpensFoldersAndTheFolderOfAnythingElse) {
  TempDir dir;
  // A shell would split this name at the space and semicolon and run the touch command. The name
  // must reach the file manager as one plain argument.
  fs::create_directories(dir / "sub dir;$(touch x)");
  std::ofstream(dir / "sub dir;$(touch x)/photo.png") << "x";
  std::ofstream(dir / "run-me.sh") << "#!/bin/sh\n";

  // A file opens its parent folder, even if the file itself is missing, and a script's folder is
  // opened instead of the script. Trailing slashes and ".." are resolved first. Relative paths,
  // and files whose parent doesn't exist, are refused.
  struct Case {
    std::string path;
    std::string opened;  // "" = refused
  } cases[] = {
      {dir.path().string(), dir.path().string()},
      {dir.path().string() + "/", dir.path().string()},
      {dir.file("sub dir;$(touch x)"), dir.file("sub dir;$(touch x)")},
      {dir.file("sub dir;$(touch x)/photo.png"), dir.file("sub dir;$(touch x)")},
      {dir.file("run-me.sh"), dir.path().string()},
      {dir.file("missing.txt"), dir.path().string()},
      {dir.file("sub dir;$(touch x)/../run-me.sh"), dir.path().string()},
      {dir.file("no/such/place"), ""},
      {"relative/path", ""},
      {"", ""},
      {"screenshot", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::string>> spawned;
    // Records the command instead of running it. The list is new for each case, so the checks
    // below also catch a second spawn or one made for a refused path.
    auto r = reveal_in_file_manager(c.path, [&](const std::vector<std::string>& argv) -> Result<void> {
      spawned.push_back(argv);
      return {};
    });
    if (c.opened.empty()) {
      EXPECT_FALSE(r) << c.path;
      EXPECT_TRUE(spawned.empty()) << c.path;
    } else {
      EXPECT_TRUE(r) << c.path;
      EXPECT_EQ(spawned, (std::vector<std::vector<std::string>>{{"xdg-open", c.opened}})) << c.path;
    }
  }
  // The spawner's error must come back unchanged.
  auto r = reveal_in_file_manager(dir.path().string(), [](const std::vector<std::string>&) -> Result<void> {
    return fail("spawn xdg-open: No such file or directory");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "spawn xdg-open: No such file or directory");
}

TEST(FileManager, SpawnPassesArgumentsVerbatim) {
  TempDir dir;
  const std::string out = dir.file("args");
  const std::string tricky = "a b;$(echo hi)'\"";
  // After the -c text, "sh" becomes $0, the tricky string $1 and the output path $2. The string
  // reaches the shell as data, so its quotes and $(...) must land in the file as they are.
  ASSERT_TRUE(spawn_detached({"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", tricky, out}));
  // Waits up to 500 times 10 ms, about five seconds. The redirection creates the file before
  // printf fills it, so existence alone isn't enough and the size must match as well.
  for (int i = 0; i < 500 && !(fs::exists(out) && fs::file_size(out) == tricky.size()); ++i) {
    ::usleep(10000);
  }
  std::ifstream in(out);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, tricky);
  // A program that can't be started has to be reported to the caller, not lost in the child.
  EXPECT_FALSE(spawn_detached({"tobrin-no-such-program-here"}));
  EXPECT_FALSE(spawn_detached({}));
}

TEST(ProcessTest, StartsAProgramDetachedInTheGivenFolder) {
  TempDir dir;
  std::string script = dir.file("stand-in");
  {
    // The inner block closes the file before it is run, as Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream(script) << "#!/bin/sh\npwd > started.txt\necho \"$1\" >> started.txt\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  ASSERT_TRUE(start_detached({script, "a b; rm -rf x"}, {.working_folder = dir.path().string(), .new_session = true}));
  std::string got;
  // Loops until a second newline arrives. With got empty, the inner find gives npos, adding 1
  // wraps to 0, and the outer search also finds nothing, so the wait goes on.
  for (int i = 0; i < 500 && got.find('\n', got.find('\n') + 1) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(dir / "started.txt");
    got.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The argument arrives as one word, untouched by any shell.
  EXPECT_EQ(got, fs::canonical(dir.path()).string() + "\na b; rm -rf x\n");

  auto missing = start_detached({dir.file("absent")}, {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("absent"), std::string::npos);
  // The program exists here, so the failure comes from the working folder alone and must surface
  // from the call.
  EXPECT_FALSE(start_detached({script}, {.working_folder = dir.file("no-such-folder")}));
}

// Linux lists one directory per thread of the process there; the default-constructed iterator is
// the end of the range.
std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A zombie keeps its /proc entry until its parent waits for it.
bool gone(const std::string& pid) { return !fs::exists("/proc/" + pid); }

TEST(ProcessTest, ChildrenStillRunningShareOneReaperAndAreReapedWhenTheyEnd) {
  TempDir dir;
  std::string script = dir.file("child");
  {
    // Each child writes its own process id to a numbered file, then loops until a file named
    // release appears. This keeps all of them alive while the threads are counted.
    std::ofstream(script) << "#!/bin/sh\necho $$ > \"pid$1\"\nwhile [ ! -e release ]; do sleep 0.02; done\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  ASSERT_TRUE(start_detached({script, "0"}, {.working_folder = dir.path().string()}));
  // Counted after the first child, so a reaper thread started for it is already included. The five
  // further children must then add none.
  const std::size_t threads = thread_count();
  constexpr int kChildren = 6;
  for (int i = 1; i < kChildren; ++i) {
    ASSERT_TRUE(start_detached({script, std::to_string(i)}, {.working_folder = dir.path().string()}));
  }
  EXPECT_EQ(thread_count(), threads);
  std::vector<std::string> pids;
  for (int i = 0; i < kChildren; ++i) {
    std::string pid;
    // The file can exist before the id is written, so an empty read is tried again.
    for (int tries = 0; tries < 500 && pid.empty(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream in(dir / ("pid" + std::to_string(i)));
      std::getline(in, pid);
    }
    ASSERT_FALSE(pid.empty()) << i;
    pids.push_back(pid);
  }
  // The children test only for existence, so creating the file lets all six finish.
  std::ofstream(dir / "release").put('\n');
  for (const std::string& pid : pids) {
    // An exited child keeps its /proc entry until it is reaped, so a vanished entry shows that it
    // both ended and was waited for.
    for (int tries = 0; tries < 500 && !gone(pid); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone(pid)) << pid;
  }
}

TEST(ProcessTest, KnowsItsOwnExecutable) {
  auto exe = executable_path();
  ASSERT_TRUE(exe) << exe.error().text();
  // /proc/self/exe is a symbolic link, and canonical follows it to the real absolute path.
  EXPECT_EQ(*exe, fs::canonical("/proc/self/exe").string());
  EXPECT_TRUE(fs::is_regular_file(*exe));
}

TEST(MachineTest, ListsTheLoopbackInterfaceAsSuch) {
  auto list = network_interfaces();
  ASSERT_TRUE(list) << list.error().text();
  auto lo = std::find_if(list->begin(), list->end(), [](const NetworkInterface& n) { return n.name == "lo"; });
  // Stops the test before the iterator is dereferenced if no interface is called "lo".
  ASSERT_NE(lo, list->end());
  EXPECT_TRUE(lo->loopback);
  for (const auto& n : *list) {
    if (n.name != "lo") {
      EXPECT_FALSE(n.loopback) << n.name;
    }
  }
  EXPECT_EQ(machine_identifier(), "");
}

}  // namespace
}  // namespace tobrin::platform
