// The state folder's files on disk: member order and omission, partial and
// invalid files, atomic replacement, and the installation identifier's
// sources and moves between files.
#include "server/state_files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "server/installation_id.h"
#include "server/testing/support.h"
#include "server/words.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::server {
namespace {

namespace fs = std::filesystem;
using testing::entries;
using testing::slurp;
using testing::spit;
using test_util::TempDir;

class StateFilesTest : public ::testing::Test {
 protected:
  fs::path state_file() { return files_.file(words::kStateFile); }
  TempDir dir_;
  StateFiles files_{[this] { return dir_.path(); }};
};

TEST_F(StateFilesTest, NoFileReadsAsEmpty) {
  EXPECT_FALSE(files_.load_cached_config());
  CachedConfig c = files_.read_state_file();
  EXPECT_EQ(c.config, "");
  EXPECT_EQ(c.fetched_at, 0);
  EXPECT_EQ(c.device, "");
}

TEST_F(StateFilesTest, EachUpdateKeepsTheMembersItDoesNotOwn) {
  ASSERT_TRUE(files_.update_state_file([](CachedConfig& c) { c.device = "dev-1"; }));
  EXPECT_EQ(slurp(state_file()), R"({"config":"","fetchedAt":0,"device":"dev-1"})");
  EXPECT_FALSE(files_.load_cached_config());  // only a device
  EXPECT_EQ(files_.read_state_file().device, "dev-1");

  ASSERT_TRUE(files_.update_state_file([](CachedConfig& c) {
    c.config = "ZW52";
    c.fetched_at = 1700000000;
  }));
  EXPECT_EQ(slurp(state_file()), R"({"config":"ZW52","fetchedAt":1700000000,"device":"dev-1"})");
  struct stat st {};
  ASSERT_EQ(::stat(state_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto loaded = files_.load_cached_config();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->config, "ZW52");

  ASSERT_TRUE(files_.update_state_file([](CachedConfig& c) { c.device.clear(); }));
  EXPECT_EQ(slurp(state_file()), R"({"config":"ZW52","fetchedAt":1700000000})");
  EXPECT_EQ(entries(dir_.path()), 1u);
}

TEST_F(StateFilesTest, BadFilesReadAsWhatTheyHold) {
  spit(state_file(), "not json {");
  EXPECT_EQ(files_.read_state_file().config, "");
  ASSERT_TRUE(files_.update_state_file([](CachedConfig& c) { c.fetched_at = 5; }));
  EXPECT_EQ(slurp(state_file()), R"({"config":"","fetchedAt":5})");

  // A member of the wrong type is lost; the others are used; unknown ones go.
  spit(state_file(), R"({"config":7,"fetchedAt":9,"device":"d","extra":true})");
  CachedConfig c = files_.read_state_file();
  EXPECT_EQ(c.config, "");
  EXPECT_EQ(c.fetched_at, 9);
  EXPECT_EQ(c.device, "d");
  CachedConfig fresh;
  EXPECT_FALSE(decode(nlohmann::json::parse(R"({"config":7})"), fresh));
  ASSERT_TRUE(files_.update_state_file([](CachedConfig&) {}));
  EXPECT_EQ(slurp(state_file()), R"({"config":"","fetchedAt":9,"device":"d"})");
}

TEST_F(StateFilesTest, AFailedReplaceLeavesNoTemporaryFile) {
  fs::create_directories(state_file());  // a folder stands at the target
  auto r = files_.update_state_file([](CachedConfig& c) { c.device = "x"; });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("rename"), std::string::npos) << r.error().text();
  EXPECT_EQ(entries(dir_.path()), 1u);
  fs::remove(state_file());

  // A write that fails half-way (the file-size limit) removes its part.
  spit(state_file(), R"({"config":"old","fetchedAt":1})");
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto half = files_.update_state_file([](CachedConfig& c) { c.config = std::string(200, 'x'); });
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(half);
  EXPECT_EQ(entries(dir_.path()), 1u);
  EXPECT_EQ(slurp(state_file()), R"({"config":"old","fetchedAt":1})");

  EXPECT_FALSE(write_json_file_atomic(dir_.path() / "bad.json", nlohmann::ordered_json("\xff\xfe")));
  EXPECT_EQ(entries(dir_.path()), 1u);
}

TEST_F(StateFilesTest, TwoWritersNeverLoseEachOthersMembers) {
  std::thread a([&] {
    for (int i = 1; i <= 200; ++i) ASSERT_TRUE(files_.update_state_file([&](CachedConfig& c) { c.fetched_at = i; }));
  });
  std::thread b([&] {
    for (int i = 1; i <= 200; ++i)
      ASSERT_TRUE(files_.update_state_file([&](CachedConfig& c) { c.device = "d" + std::to_string(i); }));
  });
  a.join();
  b.join();
  CachedConfig c = files_.read_state_file();
  EXPECT_EQ(c.fetched_at, 200);
  EXPECT_EQ(c.device, "d200");
}

TEST(StateFolder, IsTobrinInTheHomeFolder) {
  TempDir home;
  StateFiles files(StateFiles::in_home([&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HOME") return home.path().string();
    return std::nullopt;
  }));
  EXPECT_EQ(files.dir(), home.path() / "tobrin");
  EXPECT_TRUE(fs::is_directory(home.path() / "tobrin"));
}

// SHA-256 by Python's hashlib: prefix and fact, first 32 hex digits.
std::string python_id(const std::string& fact) {
  std::string out = testing::python(
      {"-c", "import hashlib,sys; print(hashlib.sha256((sys.argv[1]+sys.argv[2]).encode()).hexdigest()[:32])",
       std::string(words::kInstallationIdPrefix), fact});
  return out.substr(0, 32);
}

FactSource none() {
  return [] { return std::string(); };
}
FactSource fact(std::string f) {
  return [f] { return f; };
}

class InstallationIdTest : public StateFilesTest {
 protected:
  fs::path id_file() { return files_.file(words::kInstallationIdFile); }
};

TEST_F(InstallationIdTest, AStoredIdentifierIsUsedAsItIs) {
  spit(state_file(), R"({"config":"c","fetchedAt":3,"device":"Not-Hex ID"})");
  auto before = fs::last_write_time(state_file());
  InstallationIdentity identity(files_, fact("guid"), none());
  EXPECT_EQ(identity.id(), "Not-Hex ID");
  EXPECT_EQ(fs::last_write_time(state_file()), before);
  EXPECT_EQ(entries(dir_.path()), 1u);
}

TEST_F(InstallationIdTest, TheSeparateFileMovesIntoTheStateFile) {
  spit(id_file(), "  0123abcd\n");
  InstallationIdentity identity(files_, fact("guid"), none());
  EXPECT_EQ(identity.id(), "0123abcd");
  EXPECT_EQ(files_.read_state_file().device, "0123abcd");
  EXPECT_FALSE(fs::exists(id_file()));

  // Blank counts as absent: the fact decides.
  TempDir other;
  StateFiles files2([&] { return other.path(); });
  spit(files2.file(words::kInstallationIdFile), " \n");
  EXPECT_EQ(InstallationIdentity(files2, fact("guid"), none()).id(), python_id("guid"));
}

TEST_F(InstallationIdTest, AMachineFactGivesTheSameIdentifierAgain) {
  std::string first = InstallationIdentity(files_, fact("GUID-1234"), fact("aa:bb")).id();
  EXPECT_EQ(first, python_id("GUID-1234"));
  EXPECT_EQ(files_.read_state_file().device, first);
  fs::remove(state_file());
  TempDir other;
  StateFiles files2([&] { return other.path(); });
  EXPECT_EQ(InstallationIdentity(files2, fact("GUID-1234"), fact("aa:bb")).id(), first);
  // Without the machine identifier the hardware address is the fact.
  EXPECT_EQ(new_installation_id("", none(), fact("aa:bb:cc:00:11:22")), python_id("aa:bb:cc:00:11:22"));
}

TEST_F(InstallationIdTest, TheFirstRealInterfaceGivesTheHardwareAddress) {
  std::vector<platform::NetworkInterface> list = {
      {"lo", true, {0, 0, 0, 0, 0, 0}},
      {"tun0", false, {}},
      {"eth0", false, {0x02, 0x42, 0xAC, 0x11, 0x00, 0x0f}},
      {"eth1", false, {1, 2, 3, 4, 5, 6}},
  };
  EXPECT_EQ(first_hardware_address(list), "02:42:ac:11:00:0f");
  EXPECT_EQ(first_hardware_address({list[0], list[1]}), "");
}

TEST_F(InstallationIdTest, WithoutAnyFactTheIdentifierIsRandom) {
  std::string a = new_installation_id("", none(), none());
  std::string b = new_installation_id("", none(), none());
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST_F(InstallationIdTest, AFailedStateWriteKeepsTheSeparateFile) {
  spit(id_file(), "kept-id");
  fs::create_directories(state_file());  // the state file cannot be written
  InstallationIdentity identity(files_, none(), none());
  EXPECT_EQ(identity.id(), "kept-id");
  EXPECT_TRUE(fs::exists(id_file()));
  fs::remove(state_file());
  EXPECT_EQ(identity.id(), "kept-id");  // worked out once
  EXPECT_FALSE(fs::exists(state_file()));
}

}  // namespace
}  // namespace tobrin::server
