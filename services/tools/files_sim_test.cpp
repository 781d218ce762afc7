// DeviceFileService against the simulator: the user-file browser, the
// system-file listing on the simulated instruments service and the crash-log methods.
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "base/file_util.h"
#include "i18n/catalogue.h"
#include "device/instruments/instruments_words.h"
#include "device/services/afc_words.h"
#include "services/devices/afc_shares.h"
#include "services/devices/exchange_bound_stream.h"
#include "services/devices/testing/sim_fixture.h"
#include "services/tools/crash_reports.h"
#include "services/tools/file_service.h"
#include "testing/devsim/apps/app_services.h"
#include "testing/devsim/instruments/instruments_sim.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/scoped_cwd.h"
#include "testing/test_util/sentinel_folder.h"

namespace tobrin::services::tools {
namespace {

namespace fs = std::filesystem;
using devsim::services::AfcTree;
namespace afc = device::services::afc;
namespace ins_words = device::instruments::words;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
// An unreadable or absent file gives "<missing>", so a failed copy shows up as a readable mismatch
// in the comparison instead of as an exception.
std::string file_text(const std::string& p) { return read_file(p).value_or("<missing>"); }

// The fixture for the user-file and system-file tests, and the base of CrashSim. files_ is
// initialised from access_ when the fixture is constructed, which is before SetUp starts the
// simulator. tree() and crashes() reach the simulator's own state, so a test can prepare the
// device and check it without going through the service.
class FilesSim : public devices::testing::DeviceSim {
 protected:
  // Starts the simulator without choosing a device. Tests that need one call select() themselves,
  // after or before filling the tree.
  void SetUp() override { start(scenario()); }
  std::vector<std::string> names(const nlohmann::ordered_json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["Name"].get<std::string>());
    return out;
  }
  AfcTree& tree() { return services().afc; }
  AfcTree& crashes() { return services().crash_reports; }
  DeviceFileService files_{access_};
};

// There is no select() here on purpose. The arguments are otherwise usable: the target pc("") is
// not an empty string and the path lists hold an entry, so the missing selection is what each call
// has to report, not an argument check.
TEST_F(FilesSim, EveryBrowserMethodNeedsASelectedDevice) {
  for (const auto& r : {files_.ListDirAfc("."), files_.MakeDir("./x"), files_.Remove({"a"}), files_.RemoveEmptyDir("."),
                        files_.FileToPC({"a"}, pc("")), files_.FileToMobile(".", {pc("a")}), files_.ListDir("."),
                        files_.CrashReportList(".", ""), files_.CrashReportRemove({"a"}),
                        files_.CrashReportSave({"a"}, pc("")), files_.CrashReportCollect()}) {
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Error.find("no device selected"), std::string::npos) << r.Error;
  }
}

// The three calls also cover three ways to write a device path: "/Downloads", "Books/Empty" and
// "./nope" all count from the root of the user-file tree.
TEST_F(FilesSim, ListsAFolderWithEveryKeyAndWithoutDotEntries) {
  tree().add_file("/Downloads/a.txt", bytes("hello"));
  tree().add_link("/Downloads/l", "a.txt");
  tree().add_dir("/Books/Empty");
  select();
  auto r = files_.ListDirAfc("/Downloads");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(names(r.Data), (std::vector<std::string>{"a.txt", "l"}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.Data[0].items()) keys.push_back(k);
  // ordered_json keeps insertion order, so this pins the order of the keys as well as their names.
  // Moving a field in afc_list_json fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"Name", "Type", "Mode", "Size", "Blocks", "Nlink", "MTimeNs", "BTimeNs",
                                            "LinkTarget"}));
  // "hello" is 5 bytes.
  EXPECT_EQ(r.Data[0]["Size"], 5);
  EXPECT_EQ(r.Data[1]["Type"], "S_IFLNK");
  EXPECT_EQ(r.Data[1]["LinkTarget"], "a.txt");
  auto empty = files_.ListDirAfc("Books/Empty");
  ASSERT_EQ(empty.Status, 0) << empty.Error;
  // Both checks are needed: empty() is also true for a JSON null, and an empty folder has to
  // arrive as an empty array.
  EXPECT_TRUE(empty.Data.is_array() && empty.Data.empty());
  auto missing = files_.ListDirAfc("./nope");
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Error.find("afc: object not found"), std::string::npos) << missing.Error;
}

TEST_F(FilesSim, MakeDirAndRemoveGoOnAfterAFailureKeepingTheFirstError) {
  select();
  ASSERT_EQ(files_.MakeDir("/Downloads/New").Status, 0);
  EXPECT_TRUE(tree().exists("/Downloads/New"));
  tree().add_file("/a", bytes("1"));
  tree().add_file("/b", bytes("2"));
  tree().add_file("/c", bytes("3"));
  // The three spellings of a root-level path, bare, "./" and "/", have to name the same place.
  ASSERT_EQ(files_.Remove({"a", "./b", "/c"}).Status, 0);
  EXPECT_FALSE(tree().exists("/a") || tree().exists("/b") || tree().exists("/c"));

  tree().add_file("/b", bytes("2"));
  tree().add_dir("/full/inner");
  tree().add_file("/full/inner/x", bytes("x"));
  // The missing path comes first, so the two removals after it show that the loop goes on, while
  // the error still tells of the first failure. "./full" holds inner/x, so this also shows that
  // Remove takes a folder with its contents.
  auto r = files_.Remove({"./missing", "./b", "./full"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("object not found"), std::string::npos) << r.Error;
  EXPECT_FALSE(tree().exists("/b"));
  EXPECT_FALSE(tree().exists("/full"));
  // An empty list is a failure with no detail: Error stays empty and Data carries the general
  // message. FileToPC treats its empty list differently and succeeds.
  auto none = files_.Remove({});
  EXPECT_EQ(none.Status, 1);
  EXPECT_EQ(none.Error, "");
  EXPECT_EQ(none.Data, i18n::localize("operation_fail"));
}

// Of the entries in /T, E is empty and goes. F stays because it holds inner, and inner stays
// although it is empty, since only direct sub-folders are looked at. The file and /T itself are
// left alone.
TEST_F(FilesSim, RemoveEmptyDirTakesOnlyEmptyDirectSubFolders) {
  tree().add_dir("/T/E");
  tree().add_dir("/T/F/inner");
  tree().add_file("/T/file", bytes("f"));
  select();
  auto r = files_.RemoveEmptyDir("T");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_FALSE(tree().exists("/T/E"));
  EXPECT_TRUE(tree().exists("/T/F/inner"));
  EXPECT_TRUE(tree().exists("/T/file"));
  EXPECT_TRUE(tree().exists("/T"));
}

TEST_F(FilesSim, FileToPCCopiesFoldersAndRefusesTargetsOutsideTheFolder) {
  tree().add_file("/DCIM/sub/b.txt", bytes("bee"));
  select();
  std::string out = pc("out");
  fs::create_directories(out);
  // The trailing slash must not cost the copy its folder name: "./DCIM/" still lands in out/DCIM.
  ASSERT_EQ(files_.FileToPC({"./DCIM/"}, out).Status, 0);
  EXPECT_EQ(file_text(out + "/DCIM/sub/b.txt"), "bee");
  // This photo is not added by the test; it belongs to the tree the simulator starts with.
  EXPECT_TRUE(fs::exists(out + "/DCIM/100APPLE/IMG_0001.JPG"));
  // None of these ends in a usable name of its own. Joined to the target folder, the first and
  // last would point at its parent and "/" at the folder itself, so they are refused before they
  // can decide where files land.
  for (std::string bad : {"./..", "/", "./x/.."}) {
    auto r = files_.FileToPC({bad}, out);
    EXPECT_EQ(r.Status, 1) << bad;
  }
  // Nothing to copy is a success, unlike an empty list given to Remove or CrashReportSave.
  EXPECT_EQ(files_.FileToPC({}, out).Status, 0);
}

// An empty target would put the copies in the process's working folder: the
// call is refused with the catalogue's message and writes nothing there.
TEST_F(FilesSim, FileToPCRefusesAnEmptyTargetFolder) {
  select();
  const fs::path work = dir_.path() / "work";
  fs::create_directories(work / "empty");
  // A file and an empty folder are put there beforehand, so the snapshots compare existing content
  // too, not just the absence of new entries.
  ASSERT_TRUE(write_file_atomic(work / "mine.txt", std::string_view("mine")));
  const auto before = test_util::folder_snapshot(work);
  {
    // Makes the snapshot folder the working folder, so a copy to a relative path would land where
    // the comparison sees it. The enclosing braces end the change before the second snapshot is
    // taken.
    test_util::ScopedCwd cwd(work);
    // A name made only of blanks counts as empty, and the saving of crash reports applies the same
    // check as the file copy.
    for (std::string empty : {"", "  "}) {
      for (const auto& r : {files_.FileToPC({"./DCIM/"}, empty), files_.CrashReportSave({"./secret.ips"}, empty)}) {
        EXPECT_EQ(r.Status, 1) << "\"" << empty << "\"";
        EXPECT_EQ(r.Data, "Choose a folder on this computer to save to first");
        EXPECT_EQ(r.Error, kErrNoPcFolder);
      }
    }
    // The chosen language outlives the call, so English is selected again below. Other tests in
    // this program compare against English texts.
    ASSERT_TRUE(i18n::select_language("zh-CN"));
    EXPECT_EQ(files_.FileToPC({"./DCIM/"}, "").Data, "请先选择电脑上的保存文件夹");
    ASSERT_TRUE(i18n::select_language("en-US"));
  }
  EXPECT_EQ(test_util::folder_snapshot(work), before);
}

// A link planted in the chosen folder, at the copy's own target or one level
// down, is never written through, whether it points away absolutely or by "..".
TEST_F(FilesSim, FileToPCNeverWritesThroughALinkPlantedInTheFolder) {
  // Gives the device a DCIM/sub folder, so that the copy really reaches the link planted at
  // DCIM/sub.
  tree().add_file("/DCIM/sub/b.txt", bytes("bee"));
  select();
  // One planted link: what is copied from the device, where the link sits, and where it points.
  struct Case {
    const char* name;
    const char* device_path;
    const char* link;    // below the chosen folder
    const char* target;  // "/..." is below the sentinel, anything else the link's own text
  };
  // The cases cover folder and file targets, both link forms, and a device path that is itself a
  // link. Relative targets count from the folder holding the link: in out/DCIM,
  // "../../sentinel/nested" leads to the sentinel beside out, while a link directly in out needs
  // only one "..".
  const std::vector<Case> cases = {
      {"folder target, absolute", "./DCIM", "DCIM", "/"},
      {"folder target, relative", "./DCIM/", "DCIM", "../sentinel"},
      {"one level down, absolute", "./DCIM", "DCIM/100APPLE", "/"},
      {"one level down, relative", "./DCIM", "DCIM/sub", "../../sentinel/nested"},
      {"file target", "./DCIM/100APPLE/IMG_0001.JPG", "IMG_0001.JPG", "/secret.txt"},
      {"device link to a folder, at its target", "./Photos", "Photos", "/"},
      {"device link to a folder, one level down", "./Photos", "Photos/100APPLE", "../../sentinel/nested"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a folder of its own, case0, case1 and so on, so links and partial copies of
    // one case cannot affect the next. The sentinel lies beside out, which the relative targets
    // rely on.
    fs::path base = pc("case" + std::to_string(n++));
    test_util::SentinelFolder sentinel(base / "sentinel");
    fs::path out = base / "out";
    fs::path link = out / c.link;
    // Creates the chosen folder, and for a link one level down also a real DCIM in it, so the copy
    // gets past the first level before it meets the link.
    fs::create_directories(link.parent_path());
    std::string target = c.target;
    // The leading slash is cut off before joining, because a path joined with an absolute path is
    // replaced by it. "/secret.txt" becomes secret.txt inside the sentinel, and "/" becomes the
    // sentinel folder itself.
    if (target.starts_with('/')) target = (sentinel.path() / target.substr(1)).string();
    fs::create_symlink(target, link);
    auto r = files_.FileToPC({c.device_path}, out.string());
    EXPECT_EQ(r.Status, 1) << c.name;
    EXPECT_NE(r.Error.find("refusing to write through a symbolic link"), std::string::npos) << c.name << ": " << r.Error;
    // The link has to survive as a link. Deleting it and putting a real folder in its place would
    // leave the sentinel unchanged too, but is not the refusal expected here.
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    EXPECT_TRUE(sentinel.unchanged()) << c.name;
  }
}

// The device's Photos is a link to DCIM: saved, it is a real folder of
// that name in the chosen one, holding DCIM's files, and nothing beside the
// chosen folder changes.
TEST_F(FilesSim, FileToPCSavesALinkToAFolderAsThatFolder) {
  select();
  test_util::SentinelFolder sentinel(pc("sentinel"));
  const fs::path out = pc("out");
  fs::create_directories(out);
  auto r = files_.FileToPC({"./Photos"}, out.string());
  ASSERT_EQ(r.Status, 0) << r.Error;
  // symlink_status does not follow links, so this fails if the copy made a link named Photos, even
  // one leading to a folder.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(out / "Photos")));
  for (const char* name : {"IMG_0001.JPG", "IMG_0002.MOV"}) {
    // The expected bytes are read from the simulator under DCIM, the folder the link leads to.
    EXPECT_EQ(bytes(file_text((out / "Photos/100APPLE" / name).string())),
              tree().file_data(std::string("/DCIM/100APPLE/") + name)) << name;
  }
  EXPECT_TRUE(sentinel.unchanged());
}

TEST_F(FilesSim, AHostileNameInARecursivePullStaysInsideTheFolder) {
  tree().add_file_named("/Evil", "..", bytes("dots"));
  tree().add_file_named("/Evil", "../../escape.txt", bytes("escape"));
  tree().add_file("/Evil/fine.txt", bytes("fine"));
  select();
  // Two levels deep, so an escape would still be found: from inside/Evil, "../../escape.txt" leads
  // to hostile/escape.txt, which the scan of the test's folder below covers.
  std::string out = pc("hostile/inside");
  fs::create_directories(out);
  // The file client refuses the pull at the first such name; nothing lands outside.
  auto r = files_.FileToPC({"./Evil"}, out);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("outside the target folder"), std::string::npos) << r.Error;
  for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename().string().find("escape"), std::string::npos) << e.path();
  }
}

// Both rounds copy a single file and a folder. A folder's contents go straight into the device
// folder without the folder's own name: folder/inner/z.txt arrives as /Downloads/inner/z.txt.
TEST_F(FilesSim, FileToMobileCopiesWhatItCanAndNamesAMissingPCFile) {
  select();
  std::string a = pc("a.txt");
  ASSERT_TRUE(write_file_atomic(a, std::string_view("first")));
  fs::create_directories(pc("folder/inner"));
  ASSERT_TRUE(write_file_atomic(pc("folder/inner/z.txt"), std::string_view("zed")));
  ASSERT_EQ(files_.FileToMobile("./Downloads", {a, pc("folder")}).Status, 0);
  EXPECT_EQ(tree().file_data("/Downloads/a.txt"), bytes("first"));
  EXPECT_EQ(tree().file_data("/Downloads/inner/z.txt"), bytes("zed"));

  ASSERT_TRUE(write_file_atomic(a, std::string_view("second")));
  // The missing file stands between two good ones, so the result has to report a failure while the
  // entries before and after it are still copied.
  auto r = files_.FileToMobile("./Books", {a, pc("missing.txt"), pc("folder")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Data.get<std::string>().find(pc("missing.txt")), std::string::npos) << r.Data;
  // For a missing PC file the text shown to the user and the detail are the same, and both carry
  // the path.
  EXPECT_EQ(r.Data, r.Error);
  EXPECT_EQ(tree().file_data("/Books/a.txt"), bytes("second"));
  EXPECT_EQ(tree().file_data("/Books/inner/z.txt"), bytes("zed"));  // the file after the missing one too
  // An empty path in the list is an entry that fails, and it must fail with some text to show.
  auto empty = files_.FileToMobile("./Books", {""});
  EXPECT_EQ(empty.Status, 1);
  EXPECT_NE(empty.Data, "");
}

TEST_F(FilesSim, ACopyWithoutTimeLimitStillEndsWhenTheDeviceStalls) {
  select();
  devices::AccessConfig quick;
  // Shortens the limit of a single exchange with the device. FileToPC sets no limit for the whole
  // call, so this one is what ends the stalled copy, and the short value keeps the test quick.
  quick.afc_exchange_limit = std::chrono::milliseconds(300);
  services().afc_faults.set(devsim::services::FaultMode::kStall, 1);
  // A second service is built because the limit belongs to the DeviceAccess configuration. It
  // takes over the stores of access_, so the device selected above is selected for it too.
  auto r = DeviceFileService(
               std::make_shared<const devices::DeviceAccess>(quick, devices::DeviceOpeners{}, access_->stores()))
               .FileToPC({"./DCIM"}, pc(""));
  EXPECT_EQ(r.Status, 1);
  // Either wording is accepted, since a time-out can be reported as a timeout or as an exceeded
  // deadline.
  EXPECT_TRUE(r.Error.find("timeout") != std::string::npos || r.Error.find("deadline") != std::string::npos) << r.Error;
}

// Files this process writes may grow to `bytes` at most, as on a drive with
// a file size limit: a write past it fails with "File too large".
class FileSizeLimit {
 public:
  // Applies to the whole process, so keep the object's scope as small as the copy under test. The
  // checks are EXPECT, because the ASSERT macros return from the function and cannot be used in a
  // constructor.
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit returns
    // EFBIG instead, which is the failure the tests want to see.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without special rights.
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  // Restores in reverse order: the limit goes up first, while the signal is still ignored, and
  // only then does the old handler return.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_ {};
  sighandler_t old_handler_ = SIG_DFL;
};

// Each way a copy fails for real, driven in the simulator or on this
// computer, reaches the user as the catalogue's message, in both languages,
// with the raw text kept as the detail.
TEST_F(FilesSim, CopyFailuresShowTheCataloguesMessage) {
  select();
  // 1 MiB, larger than both limits used below: the 1000 bytes left on the full device and the
  // 262144 bytes (256 * 1024) allowed for a file on this computer. A copy of it has to break off
  // partway.
  const Bytes big(1 << 20, 0x5a);
  const std::string big_pc = pc("big.bin");
  ASSERT_TRUE(write_file_atomic(big_pc, std::string_view(reinterpret_cast<const char*>(big.data()), big.size())));
  tree().add_file("/Big/x.bin", big);
  fs::create_directories(pc("pack/sub"));
  ASSERT_TRUE(write_file_atomic(pc("pack/sub/x.txt"), std::string_view("x")));
  // Obstacles for two pushes into /Books. The contents of pack go there directly, so pack/sub
  // needs a folder where this file stands, and big.bin meets a folder of its own name.
  tree().add_file("/Books/sub", bytes("a file where the folder goes"));
  tree().add_dir("/Books/big.bin");
  // Closes a loop: the link in 100APPLE leads back to DCIM, which contains 100APPLE again. A pull
  // that follows links to folders would go round without end.
  tree().add_link("/DCIM/100APPLE/up", "..");
  // The call with the device's connection dropped after `answered` requests.
  const auto dropped = [&](int answered, const std::function<core::ApiResult()>& call) {
    // The fault is cleared after the call, so that the next case, and the same case in the second
    // language, starts with a working connection.
    services().afc_faults.set(devsim::services::FaultMode::kDrop, answered);
    auto r = call();
    services().afc_faults.clear();
    return r;
  };
  int n = 0;
  // Gives a new folder at each call, out0, out1 and so on. The cases run once per language, and
  // what a failed copy left behind must not influence the second run.
  const auto out = [&] {
    const std::string dir = pc("out" + std::to_string(n++));
    fs::create_directories(dir);
    return dir;
  };
  // One failure: how to cause it, a piece of the raw text expected in Error, and the catalogue key
  // of the message expected in Data.
  struct Case {
    const char* name;
    std::function<core::ApiResult()> run;
    const char* raw;  // in the detail
    const char* message;
  };
  // The lambdas capture the locals above by reference and run only in the loop below, so those
  // locals have to stay in the same scope. Every case must be repeatable, since it runs once for
  // each language.
  const std::vector<Case> cases = {
      {"a device path no longer there", [&] { return files_.FileToPC({"./Gone"}, out()); }, "afc: object not found",
       "files_not_on_device"},
      {"the device lost mid-push",
       [&] { return dropped(4, [&] { return files_.FileToMobile("./Downloads", {big_pc}); }); }, "afc: ",
       "files_device_disconnected"},
      {"the device lost before a push",
       [&] { return dropped(0, [&] { return files_.FileToMobile("./Downloads", {big_pc}); }); },
       "afc: read packet header: end of stream", "files_device_disconnected"},
      {"the device lost mid-pull", [&] { return dropped(5, [&] { return files_.FileToPC({"./Big"}, out()); }); },
       "afc: ", "files_device_disconnected"},
      {"the device full",
       [&] {
         // Leaves 1000 free bytes on the device for a file of 1048576, then puts the old size
         // back, because later cases push files as well.
         const auto room = tree().total_bytes;
         tree().total_bytes = tree().used_bytes() + 1000;
         auto r = files_.FileToMobile("./Downloads", {big_pc});
         tree().total_bytes = room;
         return r;
       },
       "afc: no space left", "files_device_full"},
      {"a device file where a folder goes", [&] { return files_.FileToMobile("./Books", {pc("pack")}); },
       "afc: object exists", "files_name_taken_on_device"},
      {"a device folder where a file goes", [&] { return files_.FileToMobile("./Books", {big_pc}); },
       "afc: object is a directory", "files_name_taken_on_device"},
      {"a link loop on the device", [&] { return files_.FileToPC({"./DCIM"}, out()); }, "afc: links to folders loop",
       "files_link_loop"},
      {"a file size limit on this computer",
       [&] {
         const std::string dir = out();
         // Ends when the lambda returns, so the limit covers this copy and not the cases after it.
         FileSizeLimit limit(256 * 1024);
         return files_.FileToPC({"./Big"}, dir);
       },
       "File too large", "files_pc_disk_full"},
  };
  for (const auto& language : {i18n::kLanguageEnglish, i18n::kLanguageChinese}) {
    ASSERT_TRUE(i18n::select_language(language));
    for (const auto& c : cases) {
      const auto r = c.run();
      const std::string want = i18n::localize_in(language, c.message);
      // Catches a key without a text. If the lookup gave back the key itself, Data and the
      // expected text could be equal and the comparison below would pass on a bare key.
      EXPECT_NE(want, c.message) << language << ": no catalogue text";
      EXPECT_EQ(r.Status, 1) << c.name;
      EXPECT_EQ(r.Data, want) << language << ", " << c.name << ": " << r.Error;
      EXPECT_NE(r.Error.find(c.raw), std::string::npos) << c.name << ": " << r.Error;
    }
  }
  ASSERT_TRUE(i18n::select_language(i18n::kLanguageEnglish));
  // The refused push must leave the file that stood in its way as it was.
  EXPECT_EQ(tree().file_data("/Books/sub"), bytes("a file where the folder goes"));
  EXPECT_FALSE(tree().exists("/Downloads/big.bin"));  // never a short file under the real name
}

// A full disk here reads as the size limit's failure does: the same text
// with the system's words for it.
TEST_F(FilesSim, AFullDiskOnThisComputerShowsTheCataloguesMessage) {
  select();
  tree().add_file("/Big/x.bin", Bytes(1 << 20, 1));
  const std::string dir = pc("out");
  fs::create_directories(dir);
  core::ApiResult r;
  {
    // The limit ends with these braces, before the rest of the test runs.
    FileSizeLimit limit(256 * 1024);
    r = files_.FileToPC({"./Big"}, dir);
  }
  const std::string too_large = std::strerror(EFBIG);
  const std::size_t at = r.Error.find(too_large);
  // This has to stop the test: the splice below needs a real position, and npos would produce a
  // meaningless text.
  ASSERT_NE(at, std::string::npos) << r.Error;
  // Keeps the text around the system's words and swaps only those, EFBIG's for ENOSPC's. The
  // result goes straight to error_result_text, so no disk has to be filled.
  const std::string full = r.Error.substr(0, at) + std::strerror(ENOSPC) + r.Error.substr(at + too_large.size());
  for (const auto& language : {i18n::kLanguageEnglish, i18n::kLanguageChinese}) {
    ASSERT_TRUE(i18n::select_language(language));
    EXPECT_EQ(core::error_result_text(full).Data, i18n::localize_in(language, "files_pc_disk_full")) << full;
  }
  ASSERT_TRUE(i18n::select_language(i18n::kLanguageEnglish));
}

// ---- system files ----

TEST_F(FilesSim, ListDirAsksTheDeviceInformationChannelForTheContainerPath) {
  auto& ins = device().extension<devsim::instruments::InstrumentsSim>();
  {
    // The lock covers only the setup. It is released before ListDir, whose request the simulator
    // has to answer from the same state.
    std::lock_guard lock(ins.mu);
    ins.directories["/System"] = {"Library", "bin"};
  }
  select();
  auto r = files_.ListDir("./System");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data, nlohmann::ordered_json({"Library", "bin"}));
  // A folder the simulator has no listing for comes back as null, which a caller must tell apart
  // from an array.
  EXPECT_TRUE(files_.ListDir("nowhere").Data.is_null());
  {
    std::lock_guard lock(ins.mu);
    std::vector<std::string> asked;
    for (const auto& c : ins.calls_of(ins_words::kDirectoryListingSelector)) {
      const std::string* p = c.arguments.empty() ? nullptr : c.arguments[0].get_if<std::string>();
      asked.push_back(p ? *p : "<none>");
    }
    // An exact list: one listing request per ListDir call, in call order, with "./System" and
    // "nowhere" both turned into paths from the root.
    EXPECT_EQ(asked, (std::vector<std::string>{"/System", "/nowhere"}));
    // Set only after the successful calls were checked, so it affects just the refused one below,
    // whose error has to name the channel.
    ins.refused_channels.insert(std::string(ins_words::kDeviceInfoChannel));
  }
  auto refused = files_.ListDir("./System");
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Error.find(std::string(ins_words::kDeviceInfoChannel)), std::string::npos) << refused.Error;
}

// ---- crash reports ----

class CrashSim : public FilesSim {
 protected:
  // Fills the report folder with one example of each kind the methods treat differently: markers
  // ending in .synced, relative, absolute and broken links, a report the device denies, and a foo
  // group for the "latest" names. set_times runs last because it looks up entries that must
  // already exist.
  void SetUp() override {
    FilesSim::SetUp();
    auto& c = crashes();
    c.add_file("/Chatter-1.ips", bytes("{\"bug_type\":\"309\"}\n{\"procName\":\"Chatter\"}"));
    c.add_file("/Chatter-1.ips.synced", bytes(""));
    c.add_link("/abs-link.ips", "/private/var/mobile/x.ips");
    c.add_file("/Retired/b.ips", bytes("bee report"));
    c.add_link("/Retired/a.ips", "b.ips");
    c.add_file("/top.ips", bytes("top report"));
    c.add_link("/Retired/up.ips", "../top.ips");
    c.add_file("/secret.ips", bytes("nope"));
    c.deny("/secret.ips");
    c.add_file("/foo-1.log", bytes("one"));
    c.add_file("/foo-2.log", bytes("two"));
    c.add_file("/foo-3.ips", bytes("three"));
    c.add_dir("/foo-4.log");
    c.add_link("/foo-latest.log", "gone.log");
    set_times();
  }
  // Gives foo-1.log, foo-2.log, foo-3.ips and foo-4.log the times 1 to 4. For foo-latest.log the
  // answer is then foo-2.log: foo-3.ips is newer but has another extension, and foo-4.log is newer
  // still but is a folder.
  void set_times() {
    auto lock = crashes().lock();
    std::int64_t t = 1;
    for (const char* p : {"/foo-1.log", "/foo-2.log", "/foo-3.ips", "/foo-4.log"}) {
      crashes().resolve(p, false)->mtime_ns = t++;
    }
  }
  // The count runs on through a test, so callers compare it with a value taken just before the
  // call.
  int connections() { return services().crash_report_connections.load(); }
};

TEST_F(CrashSim, ListHidesMarkersAndAbsoluteLinks) {
  select();
  auto r = files_.CrashReportList(".", "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  auto n = names(r.Data);
  EXPECT_EQ(std::count(n.begin(), n.end(), "Chatter-1.ips"), 1);
  EXPECT_EQ(std::count(n.begin(), n.end(), "Chatter-1.ips.synced"), 0);
  EXPECT_EQ(std::count(n.begin(), n.end(), "abs-link.ips"), 0);
  // This link is broken, but its target is relative, so it stays in the list; only the absolute
  // link is hidden.
  EXPECT_EQ(std::count(n.begin(), n.end(), "foo-latest.log"), 1);
  auto pattern = files_.CrashReportList(".", "foo-*.log");
  // The pattern looks at names alone: the folder foo-4.log and the broken link match, foo-3.ips
  // does not.
  EXPECT_EQ(names(pattern.Data), (std::vector<std::string>{"foo-1.log", "foo-2.log", "foo-4.log", "foo-latest.log"}));
  // An unclosed bracket is a malformed pattern. It matches nothing and gives an empty list, not an
  // error.
  auto bad = files_.CrashReportList(".", "[");
  ASSERT_EQ(bad.Status, 0) << bad.Error;
  EXPECT_TRUE(bad.Data.empty());
}

// Each report in the device's JSON form brings its process, kind and time
// from its header line; every other row, and a report that cannot be read,
// keeps the plain entry, and the list still succeeds.
TEST_F(CrashSim, ListCarriesTheHeaderOfEachJsonReport) {
  crashes().add_file("/Retired/full.ips",
                     bytes(R"({"app_name":"Chatter","timestamp":"2026-12-30 10:15:00.00 +0100","bug_type":"309",)"
                           R"("name":"Chatter","incident_id":"INC-1"})"
                           "\n{\"procName\":\"Chatter\"}"));
  // A header with no app_name and no line after it: the row gets the two keys it has and no
  // Process key.
  crashes().add_file("/Retired/jetsam.ips", bytes(R"({"bug_type":"298","timestamp":"2026-12-29 08:00:00.00 +0100"})"));
  crashes().add_file("/Retired/huge.ips", bytes("{\"app_name\":\"" + std::string(20000, 'x') + "\"}\n{}"));
  crashes().add_file("/Retired/header.log", bytes(R"({"app_name":"Logger","bug_type":"309"})"));
  // The header itself is good. Only the refusal to open the file, set on the next line, keeps it
  // from being read.
  crashes().add_file("/Retired/c-refused.ips", bytes(R"({"app_name":"Locked","bug_type":"309"})"));
  crashes().fail_open("/Retired/c-refused.ips", afc::status::kPermissionDenied);
  select();
  // Collects only the keys that are present, so a row with an absent key differs from one with an
  // empty value.
  auto keys_of = [](const nlohmann::ordered_json& row) {
    std::vector<std::string> out;
    for (const char* k : {"Process", "BugType", "Timestamp"})
      if (row.contains(k)) out.push_back(k + std::string("=") + row[k].get<std::string>());
    return out;
  };
  auto summary = [&](const nlohmann::ordered_json& list) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& row : list) out[row["Name"].get<std::string>()] = keys_of(row);
    return out;
  };
  auto retired = files_.CrashReportList("Retired", "");
  ASSERT_EQ(retired.Status, 0) << retired.Error;
  auto r = summary(retired.Data);
  EXPECT_EQ(r["full.ips"], (std::vector<std::string>{"Process=Chatter", "BugType=309",
                                                      "Timestamp=2026-12-30 10:15:00.00 +0100"}));
  EXPECT_EQ(r["jetsam.ips"], (std::vector<std::string>{"BugType=298", "Timestamp=2026-12-29 08:00:00.00 +0100"}));
  EXPECT_TRUE(r["huge.ips"].empty()) << "a first line past the bound is not read as a header";
  EXPECT_TRUE(r["header.log"].empty()) << "only reports in the JSON form are read";
  EXPECT_TRUE(r["b.ips"].empty());
  EXPECT_TRUE(r["a.ips"].empty()) << "links are not followed for the list";
  // Looked up with contains first, because operator[] on the map adds an empty entry for a name
  // that was not listed, and the check after it would then pass.
  ASSERT_TRUE(r.contains("c-refused.ips")) << "a report the device refuses to open is still listed";
  EXPECT_TRUE(r["c-refused.ips"].empty());
  auto top = files_.CrashReportList(".", "");
  ASSERT_EQ(top.Status, 0) << top.Error;
  auto t = summary(top.Data);
  // The header of this report holds just bug_type, so this is the only key added.
  EXPECT_EQ(t["Chatter-1.ips"], (std::vector<std::string>{"BugType=309"}));
  EXPECT_TRUE(t["foo-3.ips"].empty());
}

TEST_F(CrashSim, ResolvesRelativeLinksAndLatestNames) {
  select();
  Context ctx = Context().with_timeout(std::chrono::seconds(10));
  auto afc = MUST(open_crash_report_afc(*access_, ctx));
  EXPECT_EQ(resolve_crash_report_path(ctx, *afc, "./foo-latest.log").value_or("?"), "foo-2.log");
  // A link's target counts from the folder of the link: "b.ips" in Retired gives Retired/b.ips,
  // and on the next line "../top.ips" gives top.ips. The results carry no leading "./".
  EXPECT_EQ(resolve_crash_report_path(ctx, *afc, "./Retired/a.ips").value_or("?"), "Retired/b.ips");
  EXPECT_EQ(resolve_crash_report_path(ctx, *afc, "./Retired/up.ips").value_or("?"), "top.ips");
  auto abs = resolve_crash_report_path(ctx, *afc, "./abs-link.ips");
  ASSERT_FALSE(abs);
  EXPECT_TRUE(abs.error().is(kErrReportSkipped));
  // No such file exists on the device; the ending alone makes it a skipped report.
  EXPECT_TRUE(resolve_crash_report_path(ctx, *afc, "x.synced").error().is(kErrReportSkipped));
  // A "latest" name without any matching report is a real error, not a skip, so callers can tell
  // the two apart.
  auto none = resolve_crash_report_path(ctx, *afc, "./bar-latest.log");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().text().find("object not found"), std::string::npos) << none.error().text();
  afc->close();
}

TEST_F(CrashSim, LatestTiesKeepTheFirstListed) {
  {
    auto lock = crashes().lock();
    // Both logs get time 7. foo-1.log is listed first and has to win, so an equal time must not
    // replace the match already found.
    crashes().resolve("/foo-1.log", false)->mtime_ns = 7;
    crashes().resolve("/foo-2.log", false)->mtime_ns = 7;
  }
  select();
  Context ctx = Context().with_timeout(std::chrono::seconds(10));
  auto afc = MUST(open_crash_report_afc(*access_, ctx));
  EXPECT_EQ(resolve_crash_report_path(ctx, *afc, "foo-latest.log").value_or("?"), "foo-1.log");
  afc->close();
}

TEST_F(CrashSim, PullUsesAFreshConnectionAfterAFailedTransfer) {
  select();
  std::string local = pc("r.log");
  int before = connections();
  auto denied = pull_crash_report(*access_, Context(), "./secret.ips", local);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().is(kErrReportSkipped));
  // A refusal is final: the report counts as skipped and no second connection is tried.
  EXPECT_EQ(connections() - before, 1);

  before = connections();
  ASSERT_TRUE(pull_crash_report(*access_, Context(), "foo-latest.log", local));
  EXPECT_EQ(file_text(local), "two");
  // Two connections: the direct read of the broken link fails on the first, and the name is
  // resolved to foo-2.log and copied on a fresh one.
  EXPECT_EQ(connections() - before, 2);

  before = connections();
  ASSERT_TRUE(pull_crash_report(*access_, Context(), "Chatter-1.ips", local));
  EXPECT_EQ(connections() - before, 1);

  before = connections();
  EXPECT_TRUE(pull_crash_report(*access_, Context(), "a.synced", local).error().is(kErrReportSkipped));
  // A marker is recognised by its name before any connection is opened.
  EXPECT_EQ(connections(), before);

  auto missing = pull_crash_report(*access_, Context(), "./nothing.ips", local);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("object not found"), std::string::npos) << missing.error().text();
}

TEST_F(CrashSim, RemoveCountsAndSkips) {
  select();
  // One report is refused, one does not exist and one is removed. Data counts the actual removals,
  // here 1, and the call succeeds as long as there is at least one.
  auto r = files_.CrashReportRemove({"./secret.ips", "./gone.ips", "./foo-1.log"});
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data, 1);
  EXPECT_FALSE(crashes().exists("/foo-1.log"));
  EXPECT_TRUE(crashes().exists("/secret.ips"));
  // With every entry skipped the call fails and says so, instead of reporting a count of 0.
  auto all = files_.CrashReportRemove({"./secret.ips", "secret.ips"});
  EXPECT_EQ(all.Status, 1);
  EXPECT_EQ(all.Data, "None of the selected crash logs could be removed");
  auto none = files_.CrashReportRemove({});
  EXPECT_EQ(none.Error, "");
  EXPECT_EQ(none.Data, i18n::localize("operation_fail"));
}

TEST_F(CrashSim, SaveCopiesReportsSkipsRefusalsAndFailsWhenAllWereSkipped) {
  select();
  std::string out = pc("saved");
  fs::create_directories(out);
  ASSERT_TRUE(write_file_atomic(out + "/b.ips", std::string_view("old")));
  // A link is saved under its own name with the content it leads to: a.ips gets the text of b.ips,
  // and foo-latest.log that of foo-2.log. The refused report is passed over without failing the
  // call.
  auto r = files_.CrashReportSave({"./secret.ips", "Retired/a.ips", "foo-latest.log"}, out);
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(file_text(out + "/a.ips"), "bee report");
  EXPECT_EQ(file_text(out + "/foo-latest.log"), "two");
  EXPECT_FALSE(fs::exists(out + "/secret.ips"));

  int before = connections();
  // The marker ending is matched in either case, and again no connection is opened for it.
  auto markers = files_.CrashReportSave({"a.synced", "./b/c.SYNCED"}, out);
  EXPECT_EQ(markers.Status, 1);
  EXPECT_EQ(markers.Data, "None of the selected crash logs could be saved");
  EXPECT_EQ(connections(), before);

  auto failed = files_.CrashReportSave({"./nothing.ips"}, out);
  EXPECT_EQ(failed.Status, 1);
  EXPECT_NE(failed.Error.find("object not found"), std::string::npos) << failed.Error;
  // A failed copy must leave nothing behind, neither the report nor a partial file carrying its
  // name.
  for (const auto& e : fs::directory_iterator(out)) {
    EXPECT_EQ(e.path().filename().string().find("nothing"), std::string::npos) << e.path();
  }
  auto none = files_.CrashReportSave({}, out);
  EXPECT_EQ(none.Status, 1);
  EXPECT_EQ(none.Data, i18n::localize("operation_fail"));
}

TEST_F(CrashSim, CollectNeedsUSBAndStartsTheMover) {
  select();
  auto& mover = device().extension<devsim::apps::AppServicesSim>().mover;
  ASSERT_EQ(files_.CrashReportCollect().Status, 0);
  {
    // The mover's counter is read under its own lock, which the collecting call must not find
    // held.
    std::lock_guard lock(mover.mu);
    EXPECT_EQ(mover.triggered, 1);
  }
}

TEST_F(CrashSim, ViewReadsRawTextAndAnswersNotices) {
  select();
  auto raw = files_.ReportFileView("Chatter-1.ips");
  ASSERT_EQ(raw.Status, 0) << raw.Error;
  // The content is JSON, but too little of a report to be rendered as crash-log text, so it is
  // shown as stored.
  EXPECT_EQ(raw.Data, "{\"bug_type\":\"309\"}\n{\"procName\":\"Chatter\"}");
  // Markers and refused reports are answered with a notice in Data, in place of the report's text.
  EXPECT_EQ(files_.ReportFileView("./x.synced").Data, std::string(kNoticeMarker));
  EXPECT_EQ(files_.ReportFileView("./secret.ips").Data, std::string(kNoticeAccess));
  // The extension check is exact: ".IPS" is refused although ".ips" is accepted, and so is a name
  // without an extension.
  for (std::string bad : {"./x.IPS", "./x"}) {
    auto r = files_.ReportFileView(bad);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Data, "Unsupported file type");
  }
  // The link cannot be read directly: the copy in the report folder is resolved and shown.
  auto linked = files_.ReportFileView("foo-latest.log");
  ASSERT_EQ(linked.Status, 0) << linked.Error;
  EXPECT_EQ(linked.Data, "two");
  // The local copy keeps the name that was asked for, not that of the log it was resolved to.
  EXPECT_EQ(file_text(dir_.file("data/crash-reports/foo-latest.log")), "two");
  auto abs = files_.ReportFileView("./abs-link.ips");
  EXPECT_EQ(abs.Data, std::string(kNoticeSkipped)) << abs.Error;
}

// A report in the device's JSON form reads as crash-log text (the reports
// and the golden text are the converter's, written by an independent
// program); a log file holding the same JSON, a report that does not render
// and a log copied through a resolved link read as stored.
TEST_F(CrashSim, ViewShowsJsonReportsAsCrashLogTextAndOtherFilesAsStored) {
  const std::string made = dir_.file("made");
  ASSERT_EQ(test_util::run_program({"/usr/bin/python3", TOBRIN_CRASH_TESTDATA "/make_reports.py", made}).exit_code, 0);
  const std::string report = file_text(made + "/full.ips");
  const std::string unrendered = file_text(made + "/asi_text.ips");
  const std::string golden = file_text(TOBRIN_CRASH_TESTDATA "/full.txt");
  // Also guards the test data: if both files were absent, both would read "<missing>" and the
  // comparisons below would prove nothing.
  ASSERT_NE(report, golden);
  crashes().add_file("/Chatter-2.ips", bytes(report));
  crashes().add_file("/Chatter-2.log", bytes(report));
  crashes().add_file("/Chatter-3.ips", bytes(unrendered));
  crashes().add_file("/foo-5.log", bytes(report));  // the newest match of foo-latest.log's broken link
  select();
  // Chatter-2.ips and Chatter-2.log hold the same bytes, so the different results come from the
  // extension alone.
  const std::pair<std::string, std::string> cases[] = {
      {"Chatter-2.ips", golden}, {"./Chatter-2.log", report}, {"Chatter-3.ips", unrendered}, {"foo-latest.log", report}};
  for (const auto& [path, want] : cases) {
    auto r = files_.ReportFileView(path);
    ASSERT_EQ(r.Status, 0) << path << ": " << r.Error;
    EXPECT_EQ(r.Data, want) << path;
  }
}

// The same simulator with its first device connected over the network. The scenario has to be
// changed before start, which is handed the finished description.
class NetworkCrashSim : public devices::testing::DeviceSim {
 protected:
  void SetUp() override {
    auto s = scenario();
    s.devices.front().connection_type = "Network";
    start(s);
  }
};

TEST_F(NetworkCrashSim, CollectOverWiFiIsRefusedWithoutContactingTheDevice) {
  select();
  auto r = DeviceFileService(access_).CrashReportCollect();
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("crashreport_usb_required"), std::string::npos) << r.Error;
  EXPECT_EQ(r.Data, "Collecting crash logs needs a USB connection. Connect the device with a USB cable and try again");
  auto& mover = device().extension<devsim::apps::AppServicesSim>().mover;
  std::lock_guard lock(mover.mu);
  // Zero shows that the refusal came before the mover was started.
  EXPECT_EQ(mover.triggered, 0);
}

}  // namespace
}  // namespace tobrin::services::tools
