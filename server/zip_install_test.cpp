// Packages applied to a temporary installation: package kinds, which files
// an archive installs, roll-back, and the leftover list.
#include "server/zip_install.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "server/testing/support.h"
#include "server/words.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::server {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;
using test_util::TempDir;

class ZipInstallTest : public ::testing::Test {
 protected:
  ZipInstallTest() {
    fs::create_directories(folder_);
    spit(folder_ / "tobrin", "old exe");
    spit(folder_ / "data.bin", "old data");
    fs::create_directories(download_);
  }
  // The package in its own download folder, as the updater leaves it.
  std::string package(const std::vector<std::pair<std::string, std::string>>& files, const std::string& name = "p.zip") {
    fs::path p = download_ / name;
    testing::make_zip(p, files);
    return p.string();
  }
  Installation at() const { return {(folder_ / "tobrin").string(), folder_.string()}; }
  bool has_staging() const {
    for (const auto& e : fs::directory_iterator(folder_)) {
      if (e.path().filename().string().starts_with(words::kStagingPrefix)) return true;
    }
    return false;
  }

  TempDir dir_;
  fs::path folder_ = dir_.path() / "install";
  fs::path download_ = dir_.path() / "tobrin-update-abc";
  std::vector<std::pair<std::string, std::string>> started_;
  ProcessStarter start_ = [this](const std::string& program, const std::string& working) -> Result<void> {
    started_.emplace_back(program, working);
    return {};
  };
};

TEST_F(ZipInstallTest, ThePackageKindComesFromItsExtension) {
  auto zip = package({{"tobrin", "new"}}, "P.ZIP");
  ASSERT_TRUE(apply_update(zip, at(), start_, 100));
  EXPECT_EQ(slurp(folder_ / "tobrin"), "new");

  auto installer = apply_update((download_ / "Setup.Exe").string(), at(), start_, 100);
  ASSERT_FALSE(installer);
  EXPECT_NE(installer.error().text().find("installer packages cannot be run"), std::string::npos);
  auto msi = apply_update((download_ / "pkg.MSI").string(), at(), start_, 100);
  ASSERT_FALSE(msi);
  EXPECT_TRUE(msi.error().text().ends_with(".MSI")) << msi.error().text();
  auto none = apply_update((download_ / "pkg").string(), at(), start_, 100);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().text().ends_with("type ")) << none.error().text();
}

TEST_F(ZipInstallTest, ExtractionSkipsNamesThatLeaveTheFolder) {
  auto zip = package({{"a/../b.txt", "b"}, {"../up.txt", "x"}, {"/abs.txt", "x"}, {"c/../../up2.txt", "x"},
                      {"dir/", ""}, {"dir\\sub/f.txt", "f"}, {"./d.txt", "d"}});
  fs::path dest = dir_.path() / "out";
  auto names = extract_zip(zip, dest.string());
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(*names, (std::vector<std::string>{"b.txt", "dir\\sub\\f.txt", "d.txt"}));
  EXPECT_EQ(slurp(dest / "dir" / "sub" / "f.txt"), "f");
  EXPECT_FALSE(fs::exists(dir_.path() / "up.txt"));
  EXPECT_FALSE(fs::exists(dir_.path() / "up2.txt"));
  struct stat st {};
  ASSERT_EQ(::stat((dest / "b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u);  // 0755 whatever the entry said

  spit(download_ / "broken.zip", "PK not really");
  EXPECT_FALSE(extract_zip((download_ / "broken.zip").string(), dest.string()));
}

TEST_F(ZipInstallTest, AnExecutableInASubFolderBringsOnlyThatFolder) {
  auto zip = package({{"readme-outside.txt", "x"}, {"app/TOBRIN", "new exe"}, {"app/lib/x.so", "x"},
                      {"app/data.bin", "new data"}, {"other/y.txt", "y"}});
  ASSERT_TRUE(apply_zip_update(zip, at(), start_, 100));
  EXPECT_EQ(slurp(folder_ / "tobrin"), "new exe");
  EXPECT_EQ(slurp(folder_ / "lib" / "x.so"), "x");
  EXPECT_EQ(slurp(folder_ / "data.bin"), "new data");
  EXPECT_FALSE(fs::exists(folder_ / "readme-outside.txt"));
  EXPECT_FALSE(fs::exists(folder_ / "y.txt"));
  EXPECT_FALSE(fs::exists(folder_ / "other"));
  EXPECT_EQ(slurp(folder_ / std::string(words::kLeftoverList)),
            (folder_ / "tobrin.tobrin-old").string() + "\n" + (folder_ / "data.bin.tobrin-old").string());
  EXPECT_FALSE(has_staging());
  EXPECT_FALSE(fs::exists(download_));
  EXPECT_EQ(started_, (std::vector<std::pair<std::string, std::string>>{{(folder_ / "tobrin").string(), folder_.string()}}));
}

TEST_F(ZipInstallTest, ATopLevelExeOfAnotherNameBecomesTheRunningExecutable) {
  auto zip = package({{"sub/tool.exe", "no"}, {"Tobrin-Next.EXE", "new exe"}, {"notes.txt", "n"}});
  ASSERT_TRUE(apply_zip_update(zip, at(), start_, 100));
  EXPECT_EQ(slurp(folder_ / "tobrin"), "new exe");
  EXPECT_FALSE(fs::exists(folder_ / "Tobrin-Next.EXE"));
  EXPECT_EQ(slurp(folder_ / "notes.txt"), "n");
  EXPECT_EQ(slurp(folder_ / "sub" / "tool.exe"), "no");
}

TEST_F(ZipInstallTest, NoExecutableChangesNothing) {
  auto zip = package({{"sub/tool.exe", "x"}, {"data.bin", "new"}});
  auto r = apply_zip_update(zip, at(), start_, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(folder_ / "tobrin"), "old exe");
  EXPECT_EQ(slurp(folder_ / "data.bin"), "old data");
  EXPECT_FALSE(has_staging());
  EXPECT_TRUE(started_.empty());
}

TEST_F(ZipInstallTest, AnExecutableThatCannotBeSetAsideChangesNothing) {
  fs::create_directories(folder_ / "tobrin.tobrin-old" / "occupied");
  auto r = apply_zip_update(package({{"tobrin", "new"}}), at(), start_, 100);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("set the running executable aside"), std::string::npos) << r.error().text();
  EXPECT_EQ(slurp(folder_ / "tobrin"), "old exe");
  EXPECT_FALSE(has_staging());
}

TEST_F(ZipInstallTest, ANewExecutableThatCannotMoveInPutsTheOldOneBack) {
  // The executable on another file system than its folder's staging area:
  // setting it aside works, moving the new one in cannot.
  TempDir shm_dir;
  fs::path other = fs::path("/dev/shm") / shm_dir.path().filename();
  fs::create_directories(other);
  struct stat a {}, b {};
  ASSERT_EQ(::stat(other.c_str(), &a), 0);
  ASSERT_EQ(::stat(folder_.c_str(), &b), 0);
  ASSERT_NE(a.st_dev, b.st_dev);
  spit(other / "tobrin", "old exe");
  Installation split{(other / "tobrin").string(), folder_.string()};
  auto r = apply_zip_update(package({{"tobrin", "new"}}), split, start_, 100);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("move the new executable in"), std::string::npos) << r.error().text();
  EXPECT_EQ(slurp(other / "tobrin"), "old exe");
  EXPECT_FALSE(fs::exists(other / "tobrin.tobrin-old"));
  EXPECT_FALSE(has_staging());
  fs::remove_all(other);
}

TEST_F(ZipInstallTest, AFileThatCannotBeSetAsideKeepsItsOldVersion) {
  fs::create_directories(folder_ / "data.bin.tobrin-old" / "occupied");
  ASSERT_TRUE(apply_zip_update(package({{"tobrin", "new"}, {"data.bin", "new data"}, {"fresh.txt", "f"}}), at(), start_, 100));
  EXPECT_EQ(slurp(folder_ / "tobrin"), "new");
  EXPECT_EQ(slurp(folder_ / "data.bin"), "old data");
  EXPECT_EQ(slurp(folder_ / "fresh.txt"), "f");
  EXPECT_EQ(slurp(folder_ / std::string(words::kLeftoverList)), (folder_ / "tobrin.tobrin-old").string());
}

TEST_F(ZipInstallTest, TheLeftoverListDeletesOnlyRetiredFiles) {
  spit(folder_ / "a.tobrin-old", "old");
  spit(folder_ / "precious.txt", "keep");
  fs::create_directories(folder_ / (std::string(words::kStagingPrefix) + "123") / "x");
  fs::create_directories(folder_ / "other-folder");
  spit(folder_ / std::string(words::kLeftoverList),
       (folder_ / "a.tobrin-old").string() + "\n\n  " + (folder_ / "precious.txt").string() + "  \n" +
           (folder_ / "gone.tobrin-old").string());
  EXPECT_TRUE(remove_listed_leftovers(folder_));
  EXPECT_FALSE(fs::exists(folder_ / "a.tobrin-old"));
  EXPECT_EQ(slurp(folder_ / "precious.txt"), "keep");
  EXPECT_FALSE(fs::exists(folder_ / std::string(words::kLeftoverList)));
  EXPECT_FALSE(has_staging());
  EXPECT_TRUE(fs::exists(folder_ / "other-folder"));
  EXPECT_TRUE(remove_listed_leftovers(folder_));  // nothing left: still done

  fs::create_directories(folder_ / "b.tobrin-old" / "inside");
  spit(folder_ / std::string(words::kLeftoverList), (folder_ / "b.tobrin-old").string());
  EXPECT_FALSE(remove_listed_leftovers(folder_));
  EXPECT_TRUE(fs::exists(folder_ / std::string(words::kLeftoverList)));
}

TEST(PathElements, LastElementWithEitherSeparator) {
  EXPECT_EQ(last_path_element("https://h/a/pkg.zip"), "pkg.zip");
  EXPECT_EQ(last_path_element("C:\\dl\\pkg.exe"), "pkg.exe");
  EXPECT_EQ(last_path_element("a/b//"), "b");
  EXPECT_EQ(last_path_element("/"), "");
  EXPECT_EQ(last_path_element(""), "");
}

}  // namespace
}  // namespace tobrin::server
