// Run reports: once per run the journal goes to the server with a few facts
// about the run; a report that cannot be delivered waits in the state folder
// (one at a time) until a later refresh delivers it, stamped with its delay.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/server_client.h"
#include "server/state_files.h"
#include "server/usage_journal.h"

namespace tobrin::server {

struct RunReport {
  std::int64_t v = 2;
  std::int64_t ver = 1;
  std::string run;
  std::string app_version;
  std::string os;
  std::string device;
  std::int64_t duration = 0;
  std::string reason;
  std::optional<std::vector<UsageEvent>> events;  // null when nothing was ever recorded
  std::int64_t dropped = 0;
  std::int64_t delay = 0;

  bool operator==(const RunReport&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json_field("v", &RunReport::v),
                      json_field("ver", &RunReport::ver),
                      json_field("run", &RunReport::run),
                      json_field("appVersion", &RunReport::app_version),
                      json_field("os", &RunReport::os),
                      json_field("device", &RunReport::device),
                      json_field("duration", &RunReport::duration),
                      json_field("reason", &RunReport::reason),
                      json_field("events", &RunReport::events),
                      json_field("dropped", &RunReport::dropped),
                      json_field("delay", &RunReport::delay, kJsonOmitEmpty)};
  }
};
nlohmann::ordered_json encode(const RunReport& r);
bool decode(const nlohmann::json& j, RunReport& r);

struct QueuedRunReport {
  std::int64_t saved_at = 0;  // Unix seconds
  std::optional<RunReport> report;
  static constexpr auto json_fields() {
    return std::tuple{json_field("savedAt", &QueuedRunReport::saved_at), json_field("report", &QueuedRunReport::report)};
  }
};
nlohmann::ordered_json encode(const QueuedRunReport& q);
bool decode(const nlohmann::json& j, QueuedRunReport& q);

// What a report says about this process run.
struct RunIdentity {
  std::string app_version;
  std::string run_id;
};

struct RunReportDeps {
  EventJournal& journal;
  ServerClient& client;
  StateFiles& files;
  std::function<RunIdentity()> identity;
  std::function<std::string()> device;  // installation identifier
  std::function<std::int64_t()> unix_now;
  std::chrono::milliseconds send_timeout{std::chrono::seconds(2)};
};

class RunReports {
 public:
  explicit RunReports(RunReportDeps deps) : d_(std::move(deps)) {}

  // Builds this run's report (closing the journal), sends it and queues it
  // when that fails. Once per run: later calls do nothing. Blocks until the
  // send, and the queueing if any, are over.
  void send_run_report(std::string_view reason);
  Result<void> queue_run_report(const RunReport& report);
  // The queued report; nullopt when there is none, it does not decode or has no run id.
  std::optional<QueuedRunReport> load_queued_run_reports();
  void prune_queued_run_reports();
  // Delivers the queued report, if any, with its delay; the file goes only
  // while it still holds that same report (a report queued meanwhile stays).
  void flush_queued_run_reports();

 private:
  std::filesystem::path queue_file();
  std::optional<QueuedRunReport> load_locked();
  RunReportDeps d_;
  // Queueing, loading and deleting the queued report, one at a time.
  std::mutex queue_mu_;
};

}  // namespace tobrin::server
