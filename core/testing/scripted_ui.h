// A user-interface context for tests: dialogs answer from a queue (a path,
// "" for cancelled, or an error) and every dialog's options are recorded;
// events are recorded. Thread-safe; test code only.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/ui_context.h"
#include "testing/test_util/scripted_answer.h"

namespace tobrin::core::testing {

class ScriptedUi final : public core::UiContext {
 public:
  using Answer = test_util::ScriptedAnswer;

  void answer(Answer a) {
    std::lock_guard lock(mu);
    answers.push_back(std::move(a));
  }

  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(name), payload);
  }
  Result<std::string> save_file_dialog(const core::SaveDialogOptions& o) override {
    std::lock_guard lock(mu);
    save_asked.push_back(o);
    return next();
  }
  Result<std::string> open_file_dialog(const core::OpenDialogOptions& o) override {
    std::lock_guard lock(mu);
    open_asked.push_back(o);
    return next();
  }
  Result<std::vector<std::string>> open_multiple_files_dialog(const core::OpenDialogOptions& o) override {
    std::lock_guard lock(mu);
    open_asked.push_back(o);
    auto one = next();
    if (!one) return fail(one.error());
    if (one->empty()) return std::vector<std::string>{};
    return std::vector<std::string>{*one};
  }
  Result<std::string> open_directory_dialog(const core::OpenDialogOptions& o) override {
    std::lock_guard lock(mu);
    open_asked.push_back(o);
    return next();
  }
  Result<void> set_clipboard_text(std::string_view) override { return {}; }
  Result<void> set_title(std::string_view) override { return {}; }
  void quit() override {}

  std::mutex mu;
  std::deque<Answer> answers;
  std::vector<core::SaveDialogOptions> save_asked;
  std::vector<core::OpenDialogOptions> open_asked;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;

 private:
  Result<std::string> next() { return test_util::take_answer(answers); }
};

}  // namespace tobrin::core::testing
