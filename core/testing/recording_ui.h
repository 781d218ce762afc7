// A UI context for tests: records every emitted event (name, payload) and
// every request to quit, and answers every dialog with nothing. Thread-safe;
// test code only.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ui_context.h"

namespace tobrin::core::testing {

class RecordingUi final : public core::UiContext {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(name), payload);
  }
  Result<std::string> save_file_dialog(const core::SaveDialogOptions&) override { return std::string(); }
  Result<std::string> open_file_dialog(const core::OpenDialogOptions&) override { return std::string(); }
  Result<std::vector<std::string>> open_multiple_files_dialog(const core::OpenDialogOptions&) override {
    return std::vector<std::string>{};
  }
  Result<std::string> open_directory_dialog(const core::OpenDialogOptions&) override { return std::string(); }
  Result<void> set_clipboard_text(std::string_view) override { return {}; }
  Result<void> set_title(std::string_view) override { return {}; }
  void quit() override {
    std::lock_guard lock(mu);
    ++quits;
  }

  // The events called `n` so far, in order.
  std::vector<std::pair<std::string, nlohmann::json>> named(std::string_view n) {
    std::lock_guard lock(mu);
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (auto& e : events)
      if (e.first == n) out.push_back(e);
    return out;
  }

  std::size_t event_count() {
    std::lock_guard lock(mu);
    return events.size();
  }
  int quit_count() {
    std::lock_guard lock(mu);
    return quits;
  }

  // The first event called `name` (that `match` accepts), waiting up to 10 s.
  std::optional<nlohmann::json> wait_for(std::string_view name,
                                         const std::function<bool(const nlohmann::json&)>& match = {}) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu);
        for (const auto& [n, p] : events) {
          if (n == name && (!match || match(p))) return p;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  int quits = 0;
};

}  // namespace tobrin::core::testing
