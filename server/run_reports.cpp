#include "server/run_reports.h"

#include "base/log.h"
#include "base/json_record.h"
#include "server/words.h"

namespace tobrin::server {

nlohmann::ordered_json encode(const RunReport& r) { return to_json_record(r); }

bool decode(const nlohmann::json& j, RunReport& r) { return read_json_record(j, r); }

nlohmann::ordered_json encode(const QueuedRunReport& q) { return to_json_record(q); }

bool decode(const nlohmann::json& j, QueuedRunReport& q) { return read_json_record(j, q); }

std::filesystem::path RunReports::queue_file() { return d_.files.file(words::kQueuedReportFile); }

std::optional<QueuedRunReport> RunReports::load_locked() {
  auto j = read_json_document(queue_file());
  QueuedRunReport q;
  if (!j || !decode(*j, q) || !q.report || q.report->run.empty()) return std::nullopt;
  return q;
}

void RunReports::send_run_report(std::string_view reason) {
  auto contents = d_.journal.close();
  if (!contents) return;  // a run reports once; the first reason wins
  RunIdentity who = d_.identity();
  RunReport report;
  report.run = who.run_id;
  report.app_version = who.app_version;
  report.os = words::kOsName;
  report.device = d_.device();
  report.duration = contents->duration;
  report.reason = std::string(reason);
  if (!contents->events.empty()) report.events = std::move(contents->events);
  report.dropped = contents->dropped;
  auto sent = d_.client.send_run(encode(report), d_.send_timeout);
  if (sent) return;
  log::warn("run report not delivered; queued for the next start", {{"error", sent.error().text()}});
  if (auto queued = queue_run_report(report); !queued)
    log::warn("run report lost: cannot queue it", {{"error", queued.error().text()}});
}

Result<void> RunReports::queue_run_report(const RunReport& report) {
  std::lock_guard lock(queue_mu_);
  return write_json_file_atomic(queue_file(), encode(QueuedRunReport{d_.unix_now(), report}));
}

std::optional<QueuedRunReport> RunReports::load_queued_run_reports() {
  std::lock_guard lock(queue_mu_);
  return load_locked();
}

void RunReports::prune_queued_run_reports() {
  std::lock_guard lock(queue_mu_);
  std::error_code ec;
  std::filesystem::remove(queue_file(), ec);
}

void RunReports::flush_queued_run_reports() {
  auto queued = load_queued_run_reports();
  if (!queued) return;
  RunReport report = *queued->report;
  report.delay = std::max<std::int64_t>(0, d_.unix_now() - queued->saved_at);
  auto sent = d_.client.send_run(encode(report), d_.send_timeout);
  if (!sent) {
    log::warn("queued run report not delivered", {{"error", sent.error().text()}});
    return;
  }
  {
    // Only the report just delivered goes; one queued meanwhile stays.
    std::lock_guard lock(queue_mu_);
    auto now = load_locked();
    if (now && now->report->run == queued->report->run && now->saved_at == queued->saved_at) {
      std::error_code ec;
      std::filesystem::remove(queue_file(), ec);
    }
  }
  log::info("queued run report delivered", {{"run", report.run}, {"delay", std::to_string(report.delay)}});
}

}  // namespace tobrin::server
