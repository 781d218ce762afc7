// The program as a process: `tobrin --serve` in a fresh home folder answers
// calls over the bridge, keeps settings on disk and ends cleanly on SIGTERM;
// a start-up failure ends it with a non-zero status and a message on stderr.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <regex>

#include "base/filter_process.h"
#include "base/result.h"
#include "core/testing/test_util.h"
#include "testing/devsim/scenario.h"
#include "testing/devsim/simulator.h"
#include "testing/test_util/temp_dir.h"

extern char** environ;

namespace tobrin::app {
namespace {
namespace fs = std::filesystem;
using core::testing::slurp;
using test_util::TempDir;

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Child spawn_tobrin(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  std::vector<std::string> argv_s = {TOBRIN_EXE};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = env;
  // The application's server: a local port nothing listens on, never the built-in address.
  env_s.push_back("TOBRIN_SERVER_URL=https://127.0.0.1:1");
  const bool own_socket =
      std::any_of(env.begin(), env.end(), [](const std::string& v) { return v.starts_with("TOBRIN_USBMUXD_SOCKET="); });
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    // Sanitizer settings pass through, and the test's own dead usbmux socket
    // unless the case names one; the rest of the caller's environment does not.
    if (v.rfind("ASAN_", 0) == 0 || v.rfind("LSAN_", 0) == 0 || v.rfind("UBSAN_", 0) == 0 ||
        v.rfind("PATH=", 0) == 0 || (!own_socket && v.starts_with("TOBRIN_USBMUXD_SOCKET="))) {
      env_s.push_back(v);
    }
  }
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  Child c;
  if (posix_spawn(&c.pid, TOBRIN_EXE, &fa, nullptr, argv.data(), envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  c.out = out[0];
  c.err = err[0];
  return c;
}

// Reads one line from fd within the limit ("" on time-out or end).
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

std::string drain(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  return all;
}

// Waits for the child; -1 when it did not end within the limit (it is killed).
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

class ServeTest : public ::testing::Test {
 protected:
  // The program never reaches the system's daemon: its socket is the
  // simulator's or one in the temporary home that does not exist.
  void start(std::string usbmux_socket = "") {
    if (usbmux_socket.empty()) usbmux_socket = (home_.path() / "no-usbmuxd.sock").string();
    child_ = spawn_tobrin({"--serve"}, {"HOME=" + home_.path().string(), "LANG=en_US.UTF-8",
                                        "TOBRIN_USBMUXD_SOCKET=" + usbmux_socket});
    url_ = read_line(child_.out, std::chrono::seconds(20));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(url_, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))"))) << url_;
    port_ = std::stoi(m[1].str());
    token_ = m[2].str();
  }
  void TearDown() override {
    if (child_.pid > 0) {
      kill(child_.pid, SIGKILL);
      waitpid(child_.pid, nullptr, 0);
    }
  }
  // The answer's bytes as they come off the wire.
  std::string call_raw(int id, const nlohmann::json& args) {
    httplib::Client cli("127.0.0.1", port_);
    auto res = cli.Post("/api/call/" + std::to_string(id), {{"X-Tobrin-Token", token_}}, args.dump(),
                        "application/json");
    return res ? res->body : "no answer";
  }
  nlohmann::json call(int id, const nlohmann::json& args, int* status = nullptr) {
    httplib::Client cli("127.0.0.1", port_);
    auto res = cli.Post("/api/call/" + std::to_string(id), {{"X-Tobrin-Token", token_}}, args.dump(),
                        "application/json");
    if (!res) return "no answer";
    if (status != nullptr) *status = res->status;
    if (res->status != 200) return res->body;
    return nlohmann::json::parse(res->body);
  }
  TempDir home_;
  Child child_;
  std::string url_, token_;
  int port_ = 0;
};

TEST_F(ServeTest, AnswersCallsKeepsSettingsAndEndsCleanly) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A fresh home: the configuration is incomplete, in the system's language.
  auto check = call(0, nlohmann::json::array());
  EXPECT_EQ(check["Status"], 1);
  EXPECT_EQ(check["Data"], "Config file is incomplete. Delete ~/tobrin/config.yaml and restart");

  EXPECT_EQ(call(88, {"zh-CN"})["Status"], 0);
  EXPECT_EQ(call(0, nlohmann::json::array())["Data"], "配置文件不完整，请删除 ~/tobrin/config.yaml 后重新启动");

  std::string data = (home_.path() / "data").string();
  EXPECT_EQ(call(10, {data})["Status"], 0);
  EXPECT_NE(slurp(home_.path() / "tobrin" / "config.yaml").find(data), std::string::npos);
  EXPECT_EQ(call(0, nlohmann::json::array())["Status"], 0);
  EXPECT_EQ(call(3, nlohmann::json::array())["Data"], data);

  auto later = call(100, nlohmann::json::array());  // a method id without a method
  EXPECT_EQ(later["Status"], 1);
  EXPECT_NE(later["Error"].get<std::string>().find("PowerlogService"), std::string::npos);

  int status = 0;
  call(500, nlohmann::json::array(), &status);
  EXPECT_EQ(status, 404);
  call(88, nlohmann::json::array(), &status);
  EXPECT_EQ(status, 400);

  httplib::Client cli("127.0.0.1", port_);
  auto page = cli.Get("/", {{"X-Tobrin-Token", token_}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<html"), std::string::npos);

  kill(child_.pid, SIGTERM);
  EXPECT_EQ(wait_exit(child_.pid, std::chrono::seconds(10)), 0);
  child_.pid = -1;
  std::string log = slurp(home_.path() / "tobrin" / "logs" / "tobrin.log");
  EXPECT_NE(log.find("\"msg\":\"server client started\""), std::string::npos) << log;
}

// A fixture tree of two WeChat accounts (Python sqlite3 and hashlib) with
// one voice message encoded by the SILK encoder.
std::string make_wechat_tree(const fs::path& tree) {
  pid_t pid = 0;
  std::string script = std::string(TOBRIN_WECHAT_ORACLE_DIR) + "/wechat_tree.py", out = tree.string();
  char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), out.data(), nullptr};
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return "";
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string owner = "d4ef1c150ace9ab890ff3a0a079aea7e";  // md5 of wxid_owner_a
  std::string pcm;
  for (int i = 0; i < 4800; ++i) {
    const auto v = static_cast<std::int16_t>(i % 55 < 27 ? 6000 : -6000);
    pcm.push_back(static_cast<char>(v & 0xFF));
    pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  auto silk = run_filter({"/usr/bin/node", std::string(TOBRIN_SILK_DIR) + "/encode.mjs"}, as_bytes(pcm));
  if (!silk) return "";
  const auto voice = tree / "Apps/com.tencent.xin/Documents" / owner / "Audio/8a7b11f2fd24e19a60664a5fe5d56342/20.aud";
  std::ofstream(voice, std::ios::binary).write(reinterpret_cast<const char*>(silk->data()),
                                               static_cast<std::streamsize>(silk->size()));
  return owner;
}

TEST_F(ServeTest, WeChatReadersAnswerOverTheBridgeAndTheVoiceCacheEndsWithTheProgram) {
  const fs::path tree = home_.path() / "tree";
  const std::string a = make_wechat_tree(tree);
  ASSERT_FALSE(a.empty());
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string data = (home_.path() / "data").string();
  ASSERT_EQ(call(10, {data})["Status"], 0);
  const std::string t = tree.string();

  auto accounts = call(163, {t});
  ASSERT_EQ(accounts["Status"], 0);
  ASSERT_EQ(accounts["Data"].size(), 2u);
  EXPECT_EQ(accounts["Data"][0]["ID"], a);
  EXPECT_EQ(call(163, {(home_.path() / "none").string()})["Data"], nlohmann::json::array());
  for (int id : {162, 166, 167}) {
    auto bad = call(id, {t, "../x"});
    EXPECT_EQ(bad["Status"], 1) << id;
    EXPECT_EQ(bad["Data"], "This WeChat account cannot be opened") << id;
    EXPECT_EQ(bad["Error"], "wechat account id is invalid") << id;
  }
  EXPECT_EQ(call(166, {t, a})["Data"].size(), 4u);
  EXPECT_EQ(call(167, {t, a})["Data"].size(), 7u);
  auto page = call(170, {t, a, "wxid_bob", 200, 200});
  ASSERT_EQ(page["Data"].size(), 200u);
  EXPECT_EQ(page["Data"][0]["ID"], 51);
  // Lists are [] when empty, never null.
  EXPECT_NE(call_raw(170, {t, a, "wxid_nobody", 10, 0}).find("\"Data\":[]"), std::string::npos);
  EXPECT_EQ(call(170, {t, "../x", "wxid_bob", 10, 0})["Status"], 1);
  EXPECT_TRUE(call(169, {t, a, "wxid_bob", 5})["Data"].get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_TRUE(call(165, {t, a, "wxid_bob"})["Data"].get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_TRUE(call(162, {t, a})["Data"].get<std::string>().starts_with("data:image/jpeg;base64,"));
  EXPECT_TRUE(call(164, {t, a, "wxid_bob", 20})["Data"].get<std::string>().starts_with("data:audio/wav;base64,"));
  EXPECT_EQ(call(164, {t, a, "wxid_bob", 99})["Data"], "");
  const fs::path cache = fs::path(data) / "temp" / "wechat-voice";
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);

  kill(child_.pid, SIGTERM);
  EXPECT_EQ(wait_exit(child_.pid, std::chrono::seconds(20)), 0);
  child_.pid = -1;
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(ServeTest, EnvelopeAndDeviceListKeepTheirKeyOrderOnTheWire) {
  auto sim = MUST(devsim::Simulator::start((home_.path() / "usbmuxd.sock").string(), devsim::default_scenario()));
  ASSERT_NO_FATAL_FAILURE(start(sim->socket_path()));
  // A failure: Status, Data, Error.
  EXPECT_TRUE(std::regex_match(call_raw(0, nlohmann::json::array()),
                               std::regex(R"(\{"Status":1,"Data":"Config file is incomplete[^"]*","Error":"config is incomplete.*"\})")))
      << call_raw(0, nlohmann::json::array());
  // The device list (15): each entry as the list entry declares its fields.
  std::string list = call_raw(15, nlohmann::json::array());
  const std::string udid = devsim::default_scenario().devices.front().udid;
  EXPECT_TRUE(std::regex_match(
      list, std::regex(R"(\{"Status":0,"Data":\{"DeviceList":\[\{"DeviceID":\d+,"MessageType":"Device",)"
                       R"("Properties":\{"ConnectionType":"USB","DeviceID":\d+,"SerialNumber":")" + udid +
                       R"(","DeviceName":"[^"]+","DeviceVersion":"[^"]+","DeviceModel":"[^"]+","DeviceState":"ready")"
                       R"(\}\}\]\},"Error":""\})")))
      << list;
  sim->stop();
}

// GetDropFile (4) over the bridge: a saved record in the data folder is
// loaded, its cache copy is fetched through the local-file handler, its
// screenshots come along; the exit sweep clears this run's monitor data.
TEST_F(ServeTest, ReopensAMonitorRecord) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string data = (home_.path() / "data").string();
  ASSERT_EQ(call(10, {data})["Status"], 0);
  fs::path folder = fs::path(data) / "temp" / "2024-05-01_08-30-00-p999999";
  core::testing::spit(folder / "record-1714552200.json",
                      R"({"charts":["cpu"],"system":[{"timeStamp":1,"processes":[{"pid":7,"cpuUsage":1.000}]}],"gpu":[{"fps":59.90}]})");
  core::testing::spit(folder / "1714552201000.png", "png");
  core::testing::spit(folder / "screenshots.json", R"([{"ImagePath":"1714552201000.png","TimeStamp":1714552201}])");

  auto r = call(4, {(folder / "record-1714552200.json").string(), {7}});
  ASSERT_EQ(r["Status"], 0) << r.dump();
  EXPECT_EQ(r["Data"]["jsonFileDir"], folder.string());
  EXPECT_EQ(r["Data"]["screenData"], nlohmann::json::parse(R"([{"ImagePath":"1714552201000.png","TimeStamp":1714552201}])"));
  EXPECT_EQ(r["Data"]["stats"], nlohmann::json::parse(R"({"fileSize":)" +
                                                      std::to_string(fs::file_size(folder / "record-1714552200.json")) +
                                                      R"(,"keptPoints":{"gpu":1,"system":1},"sampled":false,)"
                                                      R"("totalPoints":{"gpu":1,"system":1},"trimmed":true})"));
  std::string cache = r["Data"]["dataPath"];
  httplib::Client cli("127.0.0.1", port_);
  auto fetched = cli.Get(cache, {{"X-Tobrin-Token", token_}});
  ASSERT_TRUE(fetched);
  ASSERT_EQ(fetched->status, 200);
  EXPECT_EQ(fetched->body,
            R"({"charts":["cpu"],"gpu":[{"fps":59.90}],"processList":[{"pid":7}],"system":[{"processes":[{"cpuUsage":1.000,"pid":7}],"timeStamp":1}]})"
            "\n");

  // Too large, not a record, no screenshots.
  fs::path big = fs::path(data) / "big.json";
  core::testing::spit(big, "{}");
  ASSERT_EQ(::truncate(big.c_str(), 4294967297LL), 0);
  auto too_large = call(4, {big.string(), nlohmann::json::array()});
  EXPECT_EQ(too_large["Status"], 1);
  EXPECT_EQ(too_large["Data"], "This record is abnormally large and exceeds the safe limit for opening.");
  core::testing::spit(fs::path(data) / "list.json", "[]");
  EXPECT_EQ(call(4, {(fs::path(data) / "list.json").string(), nlohmann::json::array()})["Status"], 1);
  core::testing::spit(fs::path(data) / "plain.json", "{}");
  auto plain = call(4, {(fs::path(data) / "plain.json").string(), nlohmann::json::array()});
  EXPECT_EQ(plain["Status"], 0);
  EXPECT_TRUE(plain["Data"]["screenData"].is_null());

  kill(child_.pid, SIGTERM);
  EXPECT_EQ(wait_exit(child_.pid, std::chrono::seconds(10)), 0);
  child_.pid = -1;
  EXPECT_FALSE(fs::exists(cache)) << "this run's cache files go at exit";
  EXPECT_FALSE(fs::exists(folder)) << "the reopened record folder was taken over, and goes with this run";
}

TEST(StartFailureTest, ExitsNonZeroWithTheErrorOnStderr) {
  TempDir dir;
  core::testing::spit(dir.path() / "home", "a file, not a folder");
  Child c = spawn_tobrin({"--serve"}, {"HOME=" + (dir.path() / "home").string()});
  int code = wait_exit(c.pid, std::chrono::seconds(20));
  std::string err = drain(c.err);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("tobrin: "), std::string::npos) << err;
  EXPECT_NE(err.find("config"), std::string::npos) << err;
}

TEST(StartFailureTest, AWindowThatCannotOpenFailsTheStart) {
  TempDir dir;
  // No DISPLAY in the child's environment: the window cannot open.
  Child c = spawn_tobrin({"--window"}, {"HOME=" + dir.path().string()});
  int code = wait_exit(c.pid, std::chrono::seconds(20));
  std::string err = drain(c.err);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("tobrin: cannot run the window"), std::string::npos) << err;
  // The configuration refresh, started before the window, ended before the
  // exit tore the logger down (a sanitizer would report the race here).
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  // The log file has the same failure.
  EXPECT_NE(slurp(dir.path() / "tobrin" / "logs" / "tobrin.log").find("cannot run the window"), std::string::npos);
}

TEST(StartFailureTest, UnknownArgumentIsAUsageError) {
  TempDir dir;
  Child c = spawn_tobrin({"--bogus"}, {"HOME=" + dir.path().string()});
  EXPECT_EQ(wait_exit(c.pid, std::chrono::seconds(20)), 2);
  EXPECT_NE(drain(c.err).find("usage"), std::string::npos);
}

}  // namespace
}  // namespace tobrin::app
