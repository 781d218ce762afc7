/*
 * Checks the derived folders through the process-wide store and the choice of a default data
 * folder through a fake disk listing. The path tests set values in a store's run layer and compare
 * strings, so paths such as /data need not exist. The default-folder tests use real directories
 * under a temporary one, because the chosen folder is created. Since the store and the device
 * provider are global to the process, they are reset after use so that one test does not leak into
 * the next.
 */
#include "core/data_folders.h"

#include <gtest/gtest.h>

#include <map>

#include "testing/test_util/temp_dir.h"

namespace tobrin::core {
namespace {
namespace fs = std::filesystem;
using test_util::TempDir;

class FoldersTest : public ::testing::Test {
 protected:
  // The store is built from dir_, which is declared before it and therefore constructed first.
  // config.yaml is never written here; settings live in the run layer.
  FoldersTest() : store_(std::make_shared<ConfigStore>(dir_.path() / "config.yaml")) { set_config_store(store_); }
  ~FoldersTest() override {
    set_config_store(nullptr);
    // An empty function means that no device is selected, which SelectedDeviceFolder relies on at
    // its start.
    set_selected_device_provider({});
  }
  TempDir dir_;
  std::shared_ptr<ConfigStore> store_;
};

// A first start writes config.yaml with an empty data path; until the
// settings are saved, every folder lies in the product folder beside it.
TEST(FreshConfigFolders, BeforeTheSettingsAreSavedEveryFolderIsInTheProductFolder) {
  TempDir home;
  auto config = setup_config(home.path());
  ASSERT_TRUE(config) << config.error().text();
  ASSERT_EQ(config->store->get(kDataPathKey), "");
  const std::string product = (home.path() / "tobrin").string();
  const std::pair<std::string, std::string> cases[] = {
      {data_dir(), product + "/temp"},          {backup_root_dir(), product + "/backup"},
      {screenshot_dir(), product + "/screenshots"}, {mounted_images_dir(), product + "/dev"},
      {report_dir(), product + "/crash-reports"}, {powerlog_dir(), product + "/device-data"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // A saved path takes over at the next call; emptied again, the default is back.
  config->store->set(std::string(kDataPathKey), "/chosen");
  EXPECT_EQ(data_dir(), "/chosen/temp");
  config->store->set(std::string(kDataPathKey), "");
  EXPECT_EQ(screenshot_dir(), product + "/screenshots");
  // This test has no fixture to reset the process-wide store, so it does so itself.
  set_config_store(nullptr);
}

TEST_F(FoldersTest, FoldersFollowTheSettingAtEachCall) {
  // The ".." is resolved when the folder name is joined on, so /d/data/../work gives /d/work.
  store_->set(std::string(kDataPathKey), "/d/data/../work");
  EXPECT_EQ(data_dir(), "/d/work/temp");
  EXPECT_EQ(screenshot_dir(), "/d/work/screenshots");
  EXPECT_EQ(report_dir(), "/d/work/crash-reports");
  EXPECT_EQ(powerlog_dir(), "/d/work/device-data");
  store_->set(std::string(kDataPathKey), "/elsewhere");
  EXPECT_EQ(data_dir(), "/elsewhere/temp");
}

TEST_F(FoldersTest, BackupRoot) {
  store_->set(std::string(kDataPathKey), "/data");
  struct Case {
    // Only the first value begins with "/" and is used, trailing slash included. "e:Backups"
    // counts as relative on Linux and falls back like the empty text.
    std::string_view backup, want;
  } cases[] = {{"/e/Backups/", "/e/Backups/"}, {"Backups", "/data/backup"}, {"", "/data/backup"},
               {"e:Backups", "/data/backup"}};
  for (const auto& c : cases) {
    store_->set(std::string(kBackupPathKey), std::string(c.backup));
    EXPECT_EQ(backup_root_dir(), c.want) << c.backup;
  }
}

TEST_F(FoldersTest, ScreenshotFolderNames) {
  store_->set(std::string(kDataPathKey), "/data");
  for (std::string_view bad : {"", ".", "..", "a/b", "a\\b", "C:"}) EXPECT_FALSE(screenshot_folder_for(bad)) << bad;
  // Dots inside a longer name are harmless to the path, and "*" is an ordinary character in a
  // Linux file name.
  EXPECT_EQ(screenshot_folder_for("a..b").value(), "/data/screenshots/a..b");
  EXPECT_EQ(screenshot_folder_for("a*b").value(), "/data/screenshots/a*b");
}

TEST_F(FoldersTest, SelectedDeviceFolder) {
  store_->set(std::string(kDataPathKey), "/data");
  auto none = selected_device_screenshot_folder();
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().text().find("no device selected"), std::string::npos);
  set_selected_device_provider([] { return std::optional<std::string>("00008101-ABC"); });
  // The provider's UDID must go through the same name check and join as a name passed in directly.
  EXPECT_EQ(selected_device_screenshot_folder().value(), screenshot_folder_for("00008101-ABC").value());
}

// Hands out a prepared listing in the given order. fail_listing takes precedence over the
// candidates, so an error can be produced while the list is filled.
class FakeDisks : public DiskLayer {
 public:
  Result<std::vector<DataFolderCandidate>> data_folder_candidates() override {
    if (fail_listing) return fail("statvfs /media/usb: Permission denied");
    return candidates;
  }
  bool fail_listing = false;
  std::vector<DataFolderCandidate> candidates;
};

class DefaultDataDirTest : public ::testing::Test {
 protected:
  DefaultDataDirTest() {
    home_ = (dir_.path() / "home").string();
    // An ordinary directory stands for the mounted disk; the free space comes from the fake
    // listing and not from the file system.
    usb_ = (dir_.path() / "media" / "usb").string();
    fs::create_directories(home_);
    fs::create_directories(usb_);
  }
  TempDir dir_;
  FakeDisks disks_;
  std::string home_, usb_;
};

TEST_F(DefaultDataDirTest, MostFreeSpaceWinsAndIsCreated) {
  // The larger disk is listed second, so taking the first candidate without comparing would fail
  // the test.
  disks_.candidates = {{home_, 50'000'000'000}, {usb_, 200'000'000'000}};
  auto got = pick_default_data_dir(disks_);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, usb_ + "/tobrin");
  EXPECT_TRUE(fs::is_directory(*got));
}

TEST_F(DefaultDataDirTest, EqualThousandsKeepTheListingOrder) {
  // Both sizes divide down to 5000 units, a tie, so home_ wins by being listed first.
  disks_.candidates = {{home_, 5'000'999}, {usb_, 5'000'000}};
  EXPECT_EQ(pick_default_data_dir(disks_).value(), home_ + "/tobrin");
}

TEST_F(DefaultDataDirTest, FailuresAreNotSkipped) {
  // The candidates are usable here, so the failure can only come from the listing itself; the
  // empty listing is tried separately below.
  disks_.candidates = {{home_, 1}, {usb_, 2}};
  disks_.fail_listing = true;
  EXPECT_FALSE(pick_default_data_dir(disks_));
  disks_.fail_listing = false;
  disks_.candidates.clear();
  auto none = pick_default_data_dir(disks_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "default data folder: no disk to put it on");
}

}  // namespace
}  // namespace tobrin::core
