// Test doubles for app/'s interfaces: a server client whose state the test
// sets and whose calls it reads back, and a UI context with scripted dialog
// answers that records what it was asked.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/ui_context.h"
#include "app/server_client.h"

namespace tobrin::app::testing {

class FakeServerClient final : public ServerClient {
 public:
  void set_base_address(std::string_view configured) override;
  std::string base_address() const override;
  void start_background_refresh(std::string_view version_code) override;
  bool wait_first_refresh(std::chrono::milliseconds limit) override;
  std::string installation_id() override { return "install-1"; }
  RemoteConfigState current() const override;
  bool refresh_and_wait() override;
  void log_usage_event(std::string_view name, std::string_view detail) override;
  void send_run_report(std::string_view reason) override;
  void post_update_cleanup(std::stop_token stop) override;
  Result<void> self_update_check(const RemoteConfig&) override {
    if (can_self_update) return {};
    return fail(self_update_refusal);
  }
  Result<void> start_update() override;

  // What the test sets.
  RemoteConfigState state;
  bool first_refresh_done = true;
  bool refresh_succeeds = true;
  bool can_self_update = false;
  std::string self_update_refusal = "self-update is unavailable: the configuration names no package";
  std::string update_error;  // non-empty: start_update() fails with it
  // What the client was asked.
  mutable std::mutex mu;
  std::string base = "https://built-in.invalid";
  std::string started_with;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> reports;
  int cleanups = 0;
  int updates = 0;
};

class FakeUiContext final : public core::UiContext {
 public:
  struct Answer {
    std::string path;               // "" = cancelled
    std::vector<std::string> paths; // for the multiple-files dialog
    std::string error;              // non-empty: the dialog fails with it
  };

  void emit(std::string_view name, const nlohmann::ordered_json& payload) override;
  Result<std::string> save_file_dialog(const core::SaveDialogOptions& o) override;
  Result<std::string> open_file_dialog(const core::OpenDialogOptions& o) override;
  Result<std::vector<std::string>> open_multiple_files_dialog(const core::OpenDialogOptions& o) override;
  Result<std::string> open_directory_dialog(const core::OpenDialogOptions& o) override;
  Result<void> set_clipboard_text(std::string_view text) override;
  Result<void> set_title(std::string_view title) override;
  void quit() override {}

  void answer(Answer a);

  std::mutex mu;
  std::deque<Answer> answers;
  std::vector<core::SaveDialogOptions> save_asked;
  std::vector<core::OpenDialogOptions> open_asked;
  std::vector<std::string> titles;
  std::vector<std::string> clipboard;
  std::string clipboard_error;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;

 private:
  Answer next();
};

}  // namespace tobrin::app::testing
