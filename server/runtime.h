// The server client and updater of one process, wired together: made when
// the process starts (client, run id, first-refresh signal, journal start,
// in this order), used by the application shell for the rest of the run.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/system.h"
#include "server/build_settings.h"
#include "server/config_refresh.h"
#include "server/installation_id.h"
#include "server/run_reports.h"
#include "server/server_client.h"
#include "server/signed_payload.h"
#include "server/state_files.h"
#include "server/updater.h"
#include "server/usage_journal.h"

namespace tobrin::server {

struct RuntimeOptions {
  platform::EnvLookup env = platform::process_env();
  std::shared_ptr<const KeyFolder> keys;
  std::string keys_name = "keys";
  std::string package_prefix;
  std::string ca_pem;
  std::string built_in_base_url;
  std::function<std::filesystem::path()> state_dir;  // default: ~/tobrin
  FactSource machine_identifier;
  FactSource hardware_address;
  std::function<Result<std::string>()> executable_path;
  std::filesystem::path temp_root;
  std::function<std::int64_t()> unix_now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  TaskStarter start_task;
  ProcessStarter start_process;
  ServerClientOptions client;
  std::chrono::milliseconds report_timeout{std::chrono::seconds(2)};
  std::chrono::milliseconds refresh_wait{std::chrono::seconds(40)};
  std::chrono::milliseconds download_deadline{std::chrono::minutes(10)};

  // What the program runs with: these build settings and the real system.
  static RuntimeOptions for_program(const BuildSettings& settings, platform::EnvLookup env);
};

class ServerRuntime {
 public:
  explicit ServerRuntime(RuntimeOptions options);
  ServerRuntime(const ServerRuntime&) = delete;
  ServerRuntime& operator=(const ServerRuntime&) = delete;

  StateFiles& files() { return files_; }
  ServerClient& client() { return client_; }
  ServerClientState& state() { return state_; }
  InstallationIdentity& installation() { return installation_; }
  EventJournal& journal() { return journal_; }
  RunReports& reports() { return reports_; }
  Updater& updater() { return updater_; }
  const RuntimeOptions& options() const { return o_; }

 private:
  RuntimeOptions o_;
  StateFiles files_;
  ServerClient client_;
  RootKeys roots_;
  SignedPayloads payloads_;
  InstallationIdentity installation_;
  ServerClientState state_;
  EventJournal journal_;
  RunReports reports_;
  Updater updater_;
};

}  // namespace tobrin::server
