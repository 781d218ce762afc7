// The record side of MonitorService: the current writer, appending samples
// with the size limit, the previous session's folder and the screenshot
// index of a session.
#include <filesystem>
#include <system_error>

#include "base/file_util.h"
#include "base/log.h"
#include "core/events.h"
#include "core/ui_context.h"
#include "base/json_text.h"
#include "services/monitor/monitor_service.h"
#include "services/monitor/record_dirs.h"
#include "services/monitor/system_record.h"

namespace tobrin::services::monitor {

namespace fs = std::filesystem;

namespace {

std::string parent_of(const std::string& path) { return fs::path(path).parent_path().string(); }

}  // namespace

void MonitorService::discard_previous_record(const std::string& new_dir) {
  std::string previous;
  {
    std::lock_guard lock(record_mu_);
    previous = std::exchange(record_file_path_, {});
    screenshot_index_path_.clear();
  }
  if (previous.empty()) return;
  std::string dir = parent_of(previous);
  if (same_path(dir, new_dir) || !is_record_dir_name(fs::path(dir).filename().string())) return;
  std::string opened = opened_record_path();
  if (!opened.empty() && same_path(dir, opened)) return;
  if (!is_owned_record_dir(dir)) {
    log::warn("monitor: the previous record folder belongs to another run; kept", {{"path", dir}});
    return;
  }
  if (auto m = read_record_dir_marker(dir); m && m->keep_until_exported) {
    log::info("monitor: the previous record stopped at its size limit; kept until it is saved", {{"path", dir}});
    return;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) log::warn("monitor: cannot remove the previous record folder", {{"path", dir}, {"error", ec.message()}});
}

void MonitorService::restart_record(const std::string& record_dir) {
  std::shared_ptr<RecordWriter> old;
  {
    std::lock_guard lock(record_mu_);
    old = std::exchange(record_writer_, RecordWriter::open(record_dir));
  }
  if (old) old->close();
}

std::shared_ptr<RecordWriter> MonitorService::take_record_writer() {
  std::lock_guard lock(record_mu_);
  return std::exchange(record_writer_, nullptr);
}

void MonitorService::append_record_sample(std::string_view stream, nlohmann::json& sample) {
  std::shared_ptr<RecordWriter> writer;
  {
    std::lock_guard lock(record_mu_);
    if (recording_stopped_) return;
    if (!record_writer_) record_writer_ = RecordWriter::open("");
    writer = record_writer_;
  }
  sanitize_for_json(sample);
  if (auto r = writer->append(stream, sample); !r) {
    log::error("monitor: cannot record a sample", {{"series", std::string(stream)}, {"error", r.error().text()}});
  }
  std::int64_t limit = limits().record_size_limit;
  if (writer->bytes() >= limit) stop_on_record_limit(limit);
}

void MonitorService::stop_on_record_limit(std::int64_t limit) {
  {
    std::lock_guard lock(record_mu_);
    if (limit_reached_) return;
    limit_reached_ = true;
  }
  // The record mutex is free again: closing takes the flag lock and fires
  // cancel functions that may wait on listeners which record.
  log::warn("monitor: the record reached its size limit; stopping", {{"limit", std::to_string(limit)}});
  for (int k = 0; k < kListenerKindCount; ++k) ListenerFlagClose(k);
  core::emit_event(core::events::kMonitorSizeLimit, nullptr);
}

void MonitorService::shutdown_monitor() {
  {
    std::lock_guard lock(record_mu_);
    recording_stopped_ = true;
  }
  for (int k = 0; k < kListenerKindCount; ++k) ListenerFlagClose(k);
  if (auto w = take_record_writer()) w->close();
}

Result<void> MonitorService::write_screenshot_index(const std::string& record_dir, std::vector<ScreenshotEntry> shots) {
  std::string index;
  {
    std::lock_guard lock(record_mu_);
    index = screenshot_index_path_;
  }
  // Only the images still there: the user may have deleted some.
  std::erase_if(shots, [&](const ScreenshotEntry& s) {
    if (s.ImagePath.empty()) return true;
    fs::path p(s.ImagePath);
    std::error_code ec;
    return !fs::exists(p.is_absolute() ? p : fs::path(record_dir) / p, ec);
  });
  if (shots.empty() || index.empty()) return {};
  nlohmann::json list = nlohmann::json::array();
  for (const auto& s : shots) list.push_back(s.to_json());
  std::string text = TRY(json_line(sanitize_for_json(list)));
  TRY(write_file_atomic(index, text));
  std::lock_guard lock(record_mu_);
  screenshot_index_path_.clear();
  return {};
}

}  // namespace tobrin::services::monitor
