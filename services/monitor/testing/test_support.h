// Helpers of the monitor tests: a data folder of their own, the independent
// Python json oracle, captured log records, child processes. Test code only.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "core/config.h"
#include "core/testing/test_util.h"
#include "testing/test_util/temp_dir.h"

extern char** environ;

namespace tobrin::services::monitor::testing {

inline constexpr const char* kPython = "/usr/bin/python3";

inline std::filesystem::path testdata(const std::string& name) {
  return std::filesystem::path(TOBRIN_MONITOR_TESTDATA) / name;
}

// Runs a Python script of testdata with arguments; its standard output, or
// the test fails when the script does.
inline std::string run_python(const std::string& script, const std::vector<std::string>& args) {
  std::string cmd = std::string(kPython) + " '" + testdata(script).string() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << cmd;
    return {};
  }
  std::string out;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  EXPECT_EQ(status, 0) << cmd << "\n" << out;
  return out;
}

// Log records while it lives.
class LogCapture {
 public:
  LogCapture() {
    log::set_sink([this](const log::Record& r) {
      std::lock_guard lock(mu_);
      records_.push_back(r);
    });
  }
  ~LogCapture() { log::set_sink({}); }
  std::vector<log::Record> records(log::Level level) {
    std::lock_guard lock(mu_);
    std::vector<log::Record> out;
    for (const auto& r : records_) {
      if (r.level == level) out.push_back(r);
    }
    return out;
  }
  static std::string attr(const log::Record& r, const std::string& key) {
    for (const auto& a : r.attrs) {
      if (a.key == key) return a.value;
    }
    return {};
  }

 private:
  std::mutex mu_;
  std::vector<log::Record> records_;
};

// A temporary folder holding the configuration's data path.
class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<core::ConfigStore>(dir_.path() / "config.yaml");
    store_->set(std::string(core::kDataPathKey), (dir_.path() / "data").string());
    core::set_config_store(store_);
  }
  void TearDown() override { core::set_config_store(nullptr); }
  // core::data_dir() of this test.
  std::filesystem::path data() const { return dir_.path() / "data" / "temp"; }

  test_util::TempDir dir_;
  std::shared_ptr<core::ConfigStore> store_;
};

// A process that lives until the test ends it.
class Child {
 public:
  Child() {
    char arg0[] = "sleep";
    char arg1[] = "600";
    char* argv[] = {arg0, arg1, nullptr};
    if (::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) ADD_FAILURE() << "spawn";
  }
  ~Child() { end(); }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -pid_;  // remembers the id, now dead
  }
  int pid() const { return pid_ > 0 ? pid_ : -pid_; }

 private:
  pid_t pid_ = 0;
};

}  // namespace tobrin::services::monitor::testing
