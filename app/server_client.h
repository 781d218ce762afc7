// What the shell needs of the client of the application's own server (remote
// configuration, update information, usage journal, run report, self-update).
// The program's client is program_server_client(): server/'s runtime behind
// this interface; tests of the shell put a double in its place.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/system.h"
#include "server/build_settings.h"
#include "server/config_refresh.h"
#include "server/remote_config.h"
#include "server/runtime.h"

namespace tobrin::app {

using RemoteConfig = server::RemoteConfig;
using RemoteConfigState = server::CurrentRemoteConfig;

class ServerClient {
 public:
  virtual ~ServerClient() = default;
  // The configured address (trimmed, trailing "/" removed) becomes the base
  // address unless it is empty or the environment pins its own.
  virtual void set_base_address(std::string_view configured) = 0;
  virtual std::string base_address() const = 0;
  // Loads the cached configuration and starts the first refresh; returns
  // once the cached one is in place.
  virtual void start_background_refresh(std::string_view version_code) = 0;
  // Blocks until the first refresh has ended or `limit` passed; whether it ended.
  virtual bool wait_first_refresh(std::chrono::milliseconds limit) = 0;
  virtual std::string installation_id() = 0;
  virtual RemoteConfigState current() const = 0;
  // Forces a refresh (joining one in flight), waits at most 40 s; true on success.
  virtual bool refresh_and_wait() = 0;
  virtual void log_usage_event(std::string_view name, std::string_view detail) = 0;
  // Sends (or queues) this run's report; only the first call of a run does.
  virtual void send_run_report(std::string_view reason) = 0;
  // Start task: removes what a previous self-update left behind.
  virtual void post_update_cleanup(std::stop_token stop) = 0;
  // Whether this installation can replace itself with the configuration's
  // package; when not, an error that says why (the error mapper knows it).
  virtual Result<void> self_update_check(const RemoteConfig& config) = 0;
  // The self-update, on the calling thread; errors carry the texts the
  // error mapper turns into the update messages.
  virtual Result<void> start_update() = 0;
};

// The program's client: these build settings, the real system and network.
std::shared_ptr<ServerClient> program_server_client(const server::BuildSettings& settings, platform::EnvLookup env);
// The same client on a runtime made from `options`.
std::shared_ptr<ServerClient> runtime_server_client(server::RuntimeOptions options);

}  // namespace tobrin::app
