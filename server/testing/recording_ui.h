// A UI context that records the events it is given and whether it was asked
// to quit; dialogs are never shown. Test-only.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/ui_context.h"

namespace tobrin::server::testing {

class RecordingUi final : public core::UiContext {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), payload);
  }
  Result<std::string> save_file_dialog(const core::SaveDialogOptions&) override { return fail("no dialogs here"); }
  Result<std::string> open_file_dialog(const core::OpenDialogOptions&) override { return fail("no dialogs here"); }
  Result<std::vector<std::string>> open_multiple_files_dialog(const core::OpenDialogOptions&) override {
    return fail("no dialogs here");
  }
  Result<std::string> open_directory_dialog(const core::OpenDialogOptions&) override { return fail("no dialogs here"); }
  Result<void> set_clipboard_text(std::string_view) override { return {}; }
  Result<void> set_title(std::string_view) override { return {}; }
  void quit() override {
    std::lock_guard lock(mu_);
    ++quits_;
  }

  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The updateProgress payloads as "phase percent" texts.
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const auto& [name, p] : events()) {
      if (name == "updateProgress") out.push_back(p["phase"].get<std::string>() + " " + std::to_string(p["percent"].get<int>()));
    }
    return out;
  }
  int quits() {
    std::lock_guard lock(mu_);
    return quits_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
  int quits_ = 0;
};

}  // namespace tobrin::server::testing
