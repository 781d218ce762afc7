#include <zlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>

#include "core/log_sink.h"
#include "core/logging.h"
#include "core/testing/test_util.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::core {
namespace {
namespace fs = std::filesystem;
using std::chrono::system_clock;
using testing::slurp;
using testing::spit;
using test_util::TempDir;

std::string gunzip(const fs::path& p) {
  gzFile f = gzopen(p.c_str(), "rb");
  if (f == nullptr) return "<cannot open>";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

// A clock the test moves by hand.
struct ManualClock {
  system_clock::time_point now = system_clock::from_time_t(1798700000);  // late 2026
  WallClock fn() {
    return [this] { return now; };
  }
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& de : fs::directory_iterator(dir)) out.push_back(de.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(JsonRecordTest, FieldsInOrder) {
  log::Record r{log::Level::kWarn, system_clock::from_time_t(1798700000) + std::chrono::milliseconds(42),
                "disk \"full\"", {{"zeta", "1"}, {"alpha", "two\nlines"}}};
  std::string line = format_json_record(r);
  auto j = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "zeta", "alpha"}));
  EXPECT_EQ(j["level"], "WARN");
  EXPECT_EQ(j["msg"], "disk \"full\"");
  EXPECT_EQ(j["alpha"], "two\nlines");
  EXPECT_TRUE(std::regex_match(j["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.042[+-]\d\d:\d\d)")));
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(JsonRecordTest, InvalidUtf8IsReplacedNotThrown) {
  log::Record r{log::Level::kInfo, system_clock::now(), std::string("bad \xff byte"), {}};
  auto j = nlohmann::json::parse(format_json_record(r));
  EXPECT_NE(j["msg"].get<std::string>().find("bad "), std::string::npos);
}

class RotationTest : public ::testing::Test {
 protected:
  RotationOptions options(std::uint64_t max_bytes) {
    RotationOptions o;
    o.file = dir_.path() / "logs" / "tobrin.log";
    o.max_bytes = max_bytes;
    o.clock = clock_.fn();
    return o;
  }
  std::vector<std::string> rotated() {
    std::vector<std::string> out;
    for (auto& n : names_in(dir_.path() / "logs"))
      if (n != "tobrin.log") out.push_back(n);
    return out;
  }
  TempDir dir_;
  ManualClock clock_;
};

TEST_F(RotationTest, RotatesCompressesAndKeepsLinesWhole) {
  RotatingFileWriter w(options(100));
  std::string a(60, 'a'), b(60, 'b');
  ASSERT_TRUE(w.write(a + "\n"));
  ASSERT_TRUE(w.write(b + "\n"));  // would pass 100 bytes: rotates first
  w.wait_idle();
  EXPECT_EQ(slurp(dir_.path() / "logs" / "tobrin.log"), b + "\n");
  auto names = rotated();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], w.rotated_name(clock_.now) + ".gz");
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(tobrin-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log\.gz)")));
  EXPECT_EQ(gunzip(dir_.path() / "logs" / names[0]), a + "\n");
}

TEST_F(RotationTest, ALineLargerThanTheLimitStillGetsWritten) {
  RotatingFileWriter w(options(10));
  std::string big(50, 'x');
  ASSERT_TRUE(w.write(big + "\n"));
  w.wait_idle();
  EXPECT_EQ(slurp(dir_.path() / "logs" / "tobrin.log"), big + "\n");
}

TEST_F(RotationTest, KeepsTheFiveNewest) {
  RotatingFileWriter w(options(10));
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(w.write("line " + std::to_string(i) + "\n"));
    clock_.now += std::chrono::seconds(1);
  }
  w.wait_idle();
  auto names = rotated();
  ASSERT_EQ(names.size(), 5u);
  // Names sort by time; the newest rotation held the second-to-last line.
  EXPECT_EQ(gunzip(dir_.path() / "logs" / names.back()), "line 7\n");
  EXPECT_EQ(gunzip(dir_.path() / "logs" / names.front()), "line 3\n");
}

TEST_F(RotationTest, DropsFilesOlderThanThreeDays) {
  RotatingFileWriter w(options(10));
  ASSERT_TRUE(w.write("old 1\n"));
  ASSERT_TRUE(w.write("old 2\n"));  // rotates "old 1"
  clock_.now += std::chrono::hours(24 * 3) + std::chrono::minutes(1);
  ASSERT_TRUE(w.write("new line\n"));  // rotates "old 2"; "old 1" is now too old
  w.wait_idle();
  auto names = rotated();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(gunzip(dir_.path() / "logs" / names[0]), "old 2\n");
}

TEST_F(RotationTest, NothingHalfWrittenIsLeftBehind) {
  RotatingFileWriter w(options(10));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(w.write("n" + std::to_string(i) + "\n"));
    clock_.now += std::chrono::milliseconds(1);
  }
  w.wait_idle();
  for (auto& n : names_in(dir_.path() / "logs")) {
    EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
    if (n != "tobrin.log") {
      EXPECT_TRUE(n.ends_with(".log.gz")) << n;
    }
  }
}

TEST_F(RotationTest, FolderIsCreatedOnFirstWrite) {
  RotatingFileWriter w(options(1000));
  EXPECT_FALSE(fs::exists(dir_.path() / "logs"));
  ASSERT_TRUE(w.write("x\n"));
  EXPECT_TRUE(fs::exists(dir_.path() / "logs" / "tobrin.log"));
}

TEST(OldLayoutTest, MovesOnlyOldLogFiles) {
  TempDir d;
  fs::path product = d.path() / "tobrin", logs = product / "logs";
  fs::create_directories(logs);
  spit(product / "tobrin.log", "moved");
  spit(product / "tobrin-2025-01-01T00-00-00.000.log.gz", "moved too");
  spit(product / "tobrin-clash.log", "stays: a file of that name is in logs");
  spit(logs / "tobrin-clash.log", "the one in logs");
  spit(product / "tobrin.txt", "other ending");
  spit(product / "other.log", "other start");
  fs::create_directories(product / "tobrin-dir.log");
  rename_old_log_files(product, logs);
  EXPECT_EQ(slurp(logs / "tobrin.log"), "moved");
  EXPECT_EQ(slurp(logs / "tobrin-2025-01-01T00-00-00.000.log.gz"), "moved too");
  EXPECT_EQ(slurp(product / "tobrin-clash.log"), "stays: a file of that name is in logs");
  EXPECT_EQ(slurp(logs / "tobrin-clash.log"), "the one in logs");
  EXPECT_TRUE(fs::exists(product / "tobrin.txt"));
  EXPECT_TRUE(fs::exists(product / "other.log"));
  EXPECT_TRUE(fs::is_directory(product / "tobrin-dir.log"));
  EXPECT_FALSE(fs::exists(product / "tobrin.log"));
}

class AppLogTest : public ::testing::Test {
 protected:
  void TearDown() override { log::set_sink({}); }
  std::vector<nlohmann::json> records() {
    std::vector<nlohmann::json> out;
    std::stringstream ss(slurp(home_.path() / "tobrin" / "logs" / "tobrin.log"));
    std::string line;
    while (std::getline(ss, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  TempDir home_;
};

TEST_F(AppLogTest, SetupInstallsTheJsonSinkAtInfo) {
  spit(home_.path() / "tobrin" / "tobrin.log", "{\"old\":1}\n");
  auto l = setup_logging(home_.path());
  ASSERT_TRUE(l);
  log::debug("dropped");
  log::info("hello", {{"k", "v"}});
  auto recs = records();
  ASSERT_EQ(recs.size(), 2u);  // the moved old file's line, then ours
  EXPECT_EQ(recs[0]["old"], 1);
  EXPECT_EQ(recs[1]["msg"], "hello");
  EXPECT_EQ(recs[1]["level"], "INFO");
  EXPECT_EQ(recs[1]["k"], "v");
}

TEST_F(AppLogTest, ShellLinesAreCutAndLevelled) {
  ASSERT_TRUE(setup_logging(home_.path()));
  shell_log(ShellLogLevel::kInfo, std::string(1000, 'a'));
  shell_log(ShellLogLevel::kInfo, std::string(1001, 'b'));
  shell_log(ShellLogLevel::kTrace, "trace");
  shell_log(ShellLogLevel::kDebug, "debug");
  shell_log(ShellLogLevel::kWarning, "careful");
  shell_log(ShellLogLevel::kFatal, "gone");
  auto recs = records();
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0]["message"], std::string(1000, 'a'));
  EXPECT_EQ(recs[1]["message"], std::string(1000, 'b') + "...");
  EXPECT_EQ(recs[2]["level"], "WARN");
  EXPECT_EQ(recs[2]["msg"], recs[0]["msg"]);
  EXPECT_EQ(recs[3]["level"], "ERROR");
  EXPECT_NE(recs[3]["msg"], recs[0]["msg"]);
}

TEST_F(AppLogTest, EmptyHomeFails) { EXPECT_FALSE(setup_logging("")); }

}  // namespace
}  // namespace tobrin::core
