/*
 * Runs the settings store against real files in a temporary home. Most tests put a config.yaml in
 * place, run the whole start-up step through setup(), and then compare two independent views: the
 * file as yaml-cpp or a plain read sees it, and the values the store returns. The clock is fixed
 * so that the names of files moved aside can be predicted. Reloads happen on the watcher's own
 * thread, so tests that edit the file after start-up have to wait for the store to catch up.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "core/testing/test_util.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::core {
namespace {
namespace fs = std::filesystem;
using testing::eventually;
using testing::slurp;
using testing::spit;
using test_util::TempDir;

// Built from local time fields, so it prints as 2026-12-31 09:40:05 in whatever time zone the
// tests run. tm_year counts from 1900 and tm_mon from 0, which makes 11 December; tm_isdst = -1
// lets mktime decide about daylight saving.
std::chrono::system_clock::time_point fixed_time() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 31;
  tm.tm_hour = 9;
  tm.tm_min = 40;
  tm.tm_sec = 5;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class ConfigTest : public ::testing::Test {
 protected:
  fs::path product() const { return home_.path() / "tobrin"; }
  fs::path file() const { return product() / "config.yaml"; }
  // Each call gets the same clock reading, so two files moved aside within one test compete for
  // the same time stamp.
  Result<Config> setup() { return setup_config(home_.path(), [] { return fixed_time(); }); }
  // Needs the product folder to exist, since directory_iterator throws otherwise. The order of the
  // result is unspecified.
  std::vector<fs::path> bad_files() const {
    std::vector<fs::path> out;
    for (const auto& de : fs::directory_iterator(product()))
      if (de.path().filename().string().rfind("config.yaml.bad-", 0) == 0) out.push_back(de.path());
    return out;
  }
  // Outlives the Config held by a test body, so the watcher thread is joined before the folder
  // object goes away.
  TempDir home_;
};

TEST_F(ConfigTest, FirstStartWritesExactlyTheTwoDefaults) {
  auto cfg = setup();
  ASSERT_TRUE(cfg) << cfg.error().text();
  YAML::Node doc = YAML::LoadFile(file().string());
  ASSERT_TRUE(doc.IsMap());
  EXPECT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc["version"].as<int>(), 2);
  EXPECT_EQ(doc["version"].Tag(), "?");  // a plain integer, not the text "2"
  EXPECT_EQ(doc["dataPath"].as<std::string>(), "");
  EXPECT_EQ(cfg->store->get("version"), "2");
  EXPECT_TRUE(cfg->store->has("dataPath"));
  // Compares pointers: start-up must install this very store as the process-wide one, not an equal
  // copy.
  EXPECT_EQ(config_store(), cfg->store);
}

TEST_F(ConfigTest, OlderFormatIsMigratedKeepingOtherKeys) {
  // A version 1 file loses its data path but keeps its other keys, including a list, which has to
  // survive as a list and not as quoted text.
  spit(file(), "version: 1\ndataPath: /data/old\nbackupPath: /b\nextra: [1, 2]\n");
  auto cfg = setup();
  ASSERT_TRUE(cfg) << cfg.error().text();
  YAML::Node doc = YAML::LoadFile(file().string());
  EXPECT_EQ(doc["version"].as<int>(), 2);
  EXPECT_EQ(doc["dataPath"].as<std::string>(), "");
  EXPECT_EQ(doc["backupPath"].as<std::string>(), "/b");
  ASSERT_TRUE(doc["extra"].IsSequence());
  EXPECT_EQ(doc["extra"][1].as<int>(), 2);
  EXPECT_TRUE(bad_files().empty());
}

TEST_F(ConfigTest, CurrentFileIsLeftByteForByte) {
  // The leading comment would not survive a pass through the parsed layer, so equal bytes show
  // that a current file is not rewritten.
  const std::string text = "# mine\nversion: 2\ndataPath: /data\n";
  spit(file(), text);
  auto cfg = setup();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(slurp(file()), text);
  EXPECT_EQ(cfg->store->get("dataPath"), "/data");
  EXPECT_EQ(cfg->store->get("backupPath"), "");
}

TEST_F(ConfigTest, RewrittenCases) {
  struct Case {
    std::string name;
    std::string text;
    bool moved_aside;
  } cases[] = {
      {"quoted version", "version: \"2\"\ndataPath: /data\n", false},
      {"no data path", "version: 2\nbackupPath: /b\n", false},
      {"empty file", "", false},
      {"not YAML", "version: [2\ndataPath: :\n", true},
      {"not a mapping", "just some words\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, so a file moved aside by one case cannot be found by the next.
    TempDir home;
    fs::path f = home.path() / "tobrin" / "config.yaml";
    spit(f, c.text);
    auto cfg = setup_config(home.path(), [] { return fixed_time(); });
    ASSERT_TRUE(cfg) << cfg.error().text();
    YAML::Node doc = YAML::LoadFile(f.string());
    EXPECT_EQ(doc["version"].as<int>(), 2);
    EXPECT_EQ(doc["dataPath"].as<std::string>(), "");
    fs::path bad = home.path() / "tobrin" / "config.yaml.bad-20261231-094005";
    EXPECT_EQ(fs::exists(bad), c.moved_aside);
    if (c.moved_aside) {
      EXPECT_EQ(slurp(bad), c.text);  // the user's bytes survive
    }
  }
}

TEST_F(ConfigTest, SecondUnreadableFileGetsItsOwnName) {
  spit(file(), "{{{");
  // The temporary Config dies with this statement and takes its watcher along, so the second
  // broken file is met by the second setup().
  ASSERT_TRUE(setup());
  spit(file(), "[unclosed");
  ASSERT_TRUE(setup());
  auto bad = bad_files();
  ASSERT_EQ(bad.size(), 2u);
  // Both names came from the same second; different contents prove that the second move did not
  // overwrite the first file.
  EXPECT_NE(slurp(bad[0]), slurp(bad[1]));
}

TEST_F(ConfigTest, ValuesRoundTrip) {
  auto cfg = setup();
  ASSERT_TRUE(cfg);
  // Texts that change meaning when written without quotes: "2" and "yes" would come back as plain
  // scalars, "#hash" as a comment, and "  lead" without its spaces.
  const std::string tricky[] = {"2", "/a b/c: d", "  lead", "quote \" and \\ back", "数据/目录", "#hash", "yes", ""};
  int i = 0;
  for (const auto& v : tricky) cfg->store->set("k" + std::to_string(i++), v);
  ASSERT_TRUE(cfg->store->write());
  // A second store has no run layer, so what it returns can only have come from the file.
  ConfigStore fresh(file());
  ASSERT_TRUE(fresh.reload());
  i = 0;
  for (const auto& v : tricky) {
    auto got = fresh.value("k" + std::to_string(i++));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, v);
    EXPECT_EQ(got->kind, ConfigValue::Kind::kText) << v;
  }
  EXPECT_EQ(fresh.get("version"), "2");
}

TEST_F(ConfigTest, WatcherFollowsDirectWritesAndRenames) {
  spit(file(), "version: 2\ndataPath: /one\n");
  auto cfg = setup();
  ASSERT_TRUE(cfg);
  auto& store = *cfg->store;
  // An in-place write.
  spit(file(), "version: 2\ndataPath: /one\nbackupPath: /two\n");
  EXPECT_TRUE(eventually([&] { return store.get("backupPath") == "/two"; }));
  // An editor's save: a new file renamed over the old one.
  spit(product() / ".config.yaml.swp", "version: 2\ndataPath: /one\nbackupPath: /three\n");
  // The rename puts a different inode under the name config.yaml; a watch on the file itself would
  // stay with the old one.
  fs::rename(product() / ".config.yaml.swp", file());
  EXPECT_TRUE(eventually([&] { return store.get("backupPath") == "/three"; }));
  // And again, to show the watch survived the rename.
  spit(product() / "tmp.yaml", "version: 2\ndataPath: /one\nbackupPath: /four\n");
  fs::rename(product() / "tmp.yaml", file());
  EXPECT_TRUE(eventually([&] { return store.get("backupPath") == "/four"; }));
}

TEST_F(ConfigTest, RunValuesOutrankEditsAndInvalidEditsAreIgnored) {
  spit(file(), "version: 2\ndataPath: /one\nbackupPath: /b\n");
  auto cfg = setup();
  ASSERT_TRUE(cfg);
  auto& store = *cfg->store;
  // Goes to the run layer only and is not written, so the file and the store now disagree about
  // dataPath.
  store.set("dataPath", "/mine");
  auto gen = store.file_generation();
  spit(file(), "version: 2\ndataPath: /theirs\nbackupPath: /c\n");
  // Seeing /c proves that the edit was loaded, so the next check cannot pass merely because the
  // reload is still to come.
  ASSERT_TRUE(eventually([&] { return store.get("backupPath") == "/c"; }));
  EXPECT_EQ(store.get("dataPath"), "/mine");
  gen = store.file_generation();
  spit(file(), "version: [broken\n");
  // That nothing happens cannot be polled for, so the watcher gets a fixed time to react to the
  // broken file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(store.file_generation(), gen);  // the failed read replaced nothing
  EXPECT_EQ(store.get("backupPath"), "/c");
}

TEST_F(ConfigTest, WriteLeavesNoTemporaryBehind) {
  auto cfg = setup();
  ASSERT_TRUE(cfg);
  cfg->store->set("backupPath", "/x");
  ASSERT_TRUE(cfg->store->write());
  for (const auto& de : fs::directory_iterator(product()))
    EXPECT_EQ(de.path().filename().string().find(".tmp-"), std::string::npos) << de.path();
}

// A file where the product folder belongs: no user, root included, can write there.
TEST_F(ConfigTest, UnwritableFolderFailsStartUp) {
  spit(product(), "not a folder");
  EXPECT_FALSE(setup());
  EXPECT_EQ(slurp(product()), "not a folder");
}

TEST_F(ConfigTest, EmptyHomeFails) { EXPECT_FALSE(setup_config("")); }

}  // namespace
}  // namespace tobrin::core
