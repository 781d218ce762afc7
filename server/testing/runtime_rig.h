// A server runtime for tests: its state folder, keys folder, clocks and
// background tasks in the test's hands, talking to the HTTPS stand-in.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "server/runtime.h"
#include "server/testing/app_server.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::server::testing {

inline constexpr std::int64_t kNow = 1'800'000'000;

// Records what reaches the log.
struct LogCapture {
  LogCapture() {
    log::set_sink([this](const log::Record& r) {
      std::lock_guard lock(mu);
      records.push_back(r);
    });
  }
  ~LogCapture() { log::set_sink({}); }
  // The attribute `key` of the first record whose message contains `text`; "<none>" when absent.
  std::string attr(std::string_view text, const std::string& key) {
    std::lock_guard lock(mu);
    for (const auto& r : records) {
      if (r.message.find(text) == std::string::npos) continue;
      for (const auto& a : r.attrs) {
        if (a.key == key) return a.value;
      }
    }
    return "<none>";
  }
  int count(std::string_view text) {
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& r : records) n += r.message.find(text) != std::string::npos;
    return n;
  }
  std::mutex mu;
  std::vector<log::Record> records;
};

class RuntimeRig {
 public:
  RuntimeRig() : signer_(dir_.path()), server_(dir_.path() / "pki") {
    std::filesystem::create_directories(dir_.path() / "keys");
    std::filesystem::create_directories(dir_.path() / "state");
    std::filesystem::create_directories(dir_.path() / "tmp");
    root_id_ = signer_.keygen("root");
    std::filesystem::copy_file(signer_.public_file("root"), dir_.path() / "keys" / "root.pem");
    server_.start();
  }
  // Background tasks end before the runtimes they work for.
  ~RuntimeRig() {
    server_.release();
    join_tasks();
    runtimes_.clear();
  }

  // A runtime that lives as long as the rig.
  ServerRuntime& runtime(RuntimeOptions options) {
    runtimes_.push_back(std::make_unique<ServerRuntime>(std::move(options)));
    return *runtimes_.back();
  }
  ServerRuntime& runtime() { return runtime(options()); }

  RuntimeOptions options() {
    RuntimeOptions o;
    std::string base = server_.base();
    o.env = [base](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == words::kBaseUrlEnv) return base;
      return std::nullopt;
    };
    o.keys = std::make_shared<DiskKeyFolder>(dir_.path() / "keys");
    o.package_prefix = server_.base() + "/pkg/";
    o.ca_pem = server_.ca_pem();
    o.client.ca_pem = o.ca_pem;
    o.built_in_base_url = "https://unused.invalid";
    std::filesystem::path state = dir_.path() / "state";
    o.state_dir = [state] { return state; };
    o.machine_identifier = [] { return std::string("test-machine"); };
    o.hardware_address = [] { return std::string(); };
    o.executable_path = [this]() -> Result<std::string> {
      std::lock_guard lock(mu_);
      if (executable_.empty()) return fail("no executable in this test", ErrorKind::kIo);
      return executable_;
    };
    o.temp_root = dir_.path() / "tmp";
    o.unix_now = [this] { return unix_.load(); };
    o.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu_);
      sleeps_.push_back(d);
      steady_ += d;  // the injected clock moves on by the pause
    };
    o.steady_now = [this] {
      std::lock_guard lock(mu_);
      return steady_;
    };
    o.start_task = [this](std::string, std::function<void()> body) {
      std::lock_guard lock(mu_);
      tasks_.emplace_back(std::move(body));
    };
    o.start_process = [this](const std::string& program, const std::string& folder) -> Result<void> {
      std::lock_guard lock(mu_);
      started_.emplace_back(program, folder);
      return {};
    };
    return o;
  }

  void join_tasks() {
    for (;;) {
      std::jthread t;
      {
        std::lock_guard lock(mu_);
        if (tasks_.empty()) return;
        t = std::move(tasks_.back());
        tasks_.pop_back();
      }
      t.join();
    }
  }

  nlohmann::json order(nlohmann::json extra) const {
    nlohmann::json o = {{"root_key", signer_.key_file("root")}};
    o.update(extra);
    return o;
  }
  // An envelope whose payload is `payload` (compact JSON of it).
  std::string envelope(const nlohmann::json& payload) { return signer_.envelope(order({{"payload", payload.dump()}})); }

  void set_executable(std::string path) {
    std::lock_guard lock(mu_);
    executable_ = std::move(path);
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  void advance_steady(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    steady_ += d;
  }
  std::vector<std::pair<std::string, std::string>> started() {
    std::lock_guard lock(mu_);
    return started_;
  }

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path state_dir() const { return dir_.path() / "state"; }
  AppServer& server() { return server_; }
  Signer& signer() { return signer_; }
  std::atomic<std::int64_t> unix_{kNow};

 private:
  test_util::TempDir dir_;
  Signer signer_;
  AppServer server_;
  std::string root_id_;
  std::mutex mu_;
  std::string executable_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::chrono::steady_clock::time_point steady_{};
  std::vector<std::jthread> tasks_;
  std::vector<std::pair<std::string, std::string>> started_;
  std::vector<std::unique_ptr<ServerRuntime>> runtimes_;
};

}  // namespace tobrin::server::testing
