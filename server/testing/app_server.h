// A stand-in for the application's own server on loopback HTTPS (a CA made
// in the test): answers the configuration and run-report requests as the
// test says and records every request it read whole. Test-only.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/testing/https_test_support.h"
#include "server/testing/support.h"
#include "server/words.h"

namespace tobrin::server::testing {

class AppServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit AppServer(const std::filesystem::path& dir)
      : pki_(made(dir), "app-server"), server_(pki_.server_cert.c_str(), pki_.server_key.c_str()) {
    auto& s = server_.server();
    s.Post(std::string(words::kConfigPath), [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        config_requests_.push_back(nlohmann::json::parse(req.body, nullptr, false));
        h = config_handler_;
      }
      h(req, res);
      std::lock_guard lock(mu_);
      ++config_answers_;
      cv_.notify_all();
    });
    s.Post(std::string(words::kRunReportPath), [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        run_bodies_.push_back(req.body);
        h = run_handler_;
      }
      h(req, res);
    });
    // Every GET (update packages and whatever they redirect to).
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        gets_.push_back({req.path, req.get_header_value("User-Agent")});
        h = get_handler_;
      }
      h(req, res);
    });
    get_handler_ = [](const httplib::Request&, httplib::Response& res) { res.status = 404; };
    config_handler_ = [](const httplib::Request&, httplib::Response& res) { res.status = 204; };
    run_handler_ = [](const httplib::Request&, httplib::Response& res) { res.status = 204; };
  }
  ~AppServer() {
    release();
    server_.stop();
  }

  void start() { server_.start(); }
  std::string base() const { return server_.base("https"); }
  std::string ca_pem() const { return slurp(pki_.ca_file); }
  httplib::SSLServer& http() { return server_.server(); }

  void on_config(Handler h) {
    std::lock_guard lock(mu_);
    config_handler_ = std::move(h);
  }
  void on_run(Handler h) {
    std::lock_guard lock(mu_);
    run_handler_ = std::move(h);
  }
  void on_get(Handler h) {
    std::lock_guard lock(mu_);
    get_handler_ = std::move(h);
  }
  struct Get {
    std::string path, user_agent;
  };
  std::vector<Get> gets() {
    std::lock_guard lock(mu_);
    return gets_;
  }
  // The configuration answer {"config": envelope}.
  void serve_envelope(const std::string& envelope) {
    on_config([envelope](const httplib::Request&, httplib::Response& res) {
      res.set_content(nlohmann::json{{"config", envelope}}.dump(), "application/json");
    });
  }

  // A handler that holds its answer until release() (or the end).
  Handler held(Handler then) {
    return [this, then](const httplib::Request& req, httplib::Response& res) {
      {
        std::unique_lock lock(mu_);
        ++held_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
      }
      then(req, res);
    };
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Blocks until `n` requests are held, or `n` configuration answers went out.
  void wait_held(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return held_ >= n; });
  }
  void wait_config_answers(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return config_answers_ >= n; });
  }

  std::vector<nlohmann::json> config_requests() {
    std::lock_guard lock(mu_);
    return config_requests_;
  }
  std::vector<std::string> run_bodies() {
    std::lock_guard lock(mu_);
    return run_bodies_;
  }

 private:
  static const std::filesystem::path& made(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    return dir;
  }
  http::testing::TestPki pki_;
  http::testing::HttpsServer server_;
  std::mutex mu_;
  std::condition_variable cv_;
  Handler config_handler_, run_handler_, get_handler_;
  std::vector<Get> gets_;
  std::vector<nlohmann::json> config_requests_;
  std::vector<std::string> run_bodies_;
  int config_answers_ = 0;
  int held_ = 0;
  bool released_ = false;
};

}  // namespace tobrin::server::testing
