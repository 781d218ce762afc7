#include "app/testing/fakes.h"

namespace tobrin::app::testing {

void FakeServerClient::set_base_address(std::string_view configured) {
  std::lock_guard lock(mu);
  if (!configured.empty()) base = std::string(configured);
}
std::string FakeServerClient::base_address() const {
  std::lock_guard lock(mu);
  return base;
}
void FakeServerClient::start_background_refresh(std::string_view version_code) {
  std::lock_guard lock(mu);
  started_with = std::string(version_code);
}
bool FakeServerClient::wait_first_refresh(std::chrono::milliseconds limit) {
  std::lock_guard lock(mu);
  waits.push_back(limit);
  return first_refresh_done;
}
RemoteConfigState FakeServerClient::current() const {
  std::lock_guard lock(mu);
  return state;
}
bool FakeServerClient::refresh_and_wait() { return refresh_succeeds; }
void FakeServerClient::log_usage_event(std::string_view name, std::string_view detail) {
  std::lock_guard lock(mu);
  events.emplace_back(std::string(name), std::string(detail));
}
void FakeServerClient::send_run_report(std::string_view reason) {
  std::lock_guard lock(mu);
  reports.emplace_back(reason);
}
void FakeServerClient::post_update_cleanup(std::stop_token) {
  std::lock_guard lock(mu);
  ++cleanups;
}
Result<void> FakeServerClient::start_update() {
  std::lock_guard lock(mu);
  ++updates;
  if (!update_error.empty()) return fail(update_error);
  return {};
}

void FakeUiContext::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mu);
  emitted.emplace_back(std::string(name), payload);
}
void FakeUiContext::answer(Answer a) {
  std::lock_guard lock(mu);
  answers.push_back(std::move(a));
}
FakeUiContext::Answer FakeUiContext::next() {
  if (answers.empty()) return {};
  Answer a = answers.front();
  answers.pop_front();
  return a;
}
Result<std::string> FakeUiContext::save_file_dialog(const core::SaveDialogOptions& o) {
  std::lock_guard lock(mu);
  save_asked.push_back(o);
  Answer a = next();
  if (!a.error.empty()) return fail(a.error);
  return a.path;
}
Result<std::string> FakeUiContext::open_file_dialog(const core::OpenDialogOptions& o) {
  std::lock_guard lock(mu);
  open_asked.push_back(o);
  Answer a = next();
  if (!a.error.empty()) return fail(a.error);
  return a.path;
}
Result<std::vector<std::string>> FakeUiContext::open_multiple_files_dialog(const core::OpenDialogOptions& o) {
  std::lock_guard lock(mu);
  open_asked.push_back(o);
  Answer a = next();
  if (!a.error.empty()) return fail(a.error);
  return a.paths;
}
Result<std::string> FakeUiContext::open_directory_dialog(const core::OpenDialogOptions& o) {
  std::lock_guard lock(mu);
  open_asked.push_back(o);
  Answer a = next();
  if (!a.error.empty()) return fail(a.error);
  return a.path;
}
Result<void> FakeUiContext::set_clipboard_text(std::string_view text) {
  std::lock_guard lock(mu);
  if (!clipboard_error.empty()) return fail(clipboard_error);
  clipboard.emplace_back(text);
  return {};
}
Result<void> FakeUiContext::set_title(std::string_view title) {
  std::lock_guard lock(mu);
  titles.emplace_back(title);
  return {};
}

}  // namespace tobrin::app::testing
