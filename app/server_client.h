// What the shell needs of the client of the application's own server (remote
// configuration, update information, usage journal, run report). The real
// client comes with its own subsystem; until then the program runs with
// unavailable_server_client(), which has no configuration, never refreshes
// successfully, keeps no journal and touches nothing.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tobrin::app {

// The signed remote configuration's members that the shell reads.
struct RemoteConfig {
  std::string latest;
  std::string min;
  std::string url;
  std::string notes;
  std::string notes_en;
  std::string win_url;
  std::string win_sha256;
};

struct RemoteConfigState {
  RemoteConfig config;
  bool stale = false;
  bool loaded = false;  // false while no configuration has been obtained
};

class ServerClient {
 public:
  virtual ~ServerClient() = default;
  // The configured address (trimmed, trailing "/" removed) becomes the base
  // address unless it is empty or an environment override is in force.
  virtual void set_base_address(std::string_view configured) = 0;
  virtual std::string base_address() const = 0;
  // Loads the cached state and starts the periodic refresh; returns at once.
  virtual void start_background_refresh(std::string_view version_code) = 0;
  // Blocks until the first refresh attempt has ended or `limit` passed;
  // returns whether it has ended.
  virtual bool wait_first_refresh(std::chrono::milliseconds limit) = 0;
  virtual std::string installation_id() = 0;
  virtual RemoteConfigState current() const = 0;
  // Forces a refresh (joining one in flight), waits at most 40 s; true on success.
  virtual bool refresh_and_wait() = 0;
  virtual void log_usage_event(std::string_view name, std::string_view detail) = 0;
  virtual void send_run_report(std::string_view reason) = 0;
  // Start task: removes what a previous self-update left behind.
  virtual void post_update_cleanup() = 0;
  // Whether this installation can replace itself with the configuration's package.
  virtual bool self_update_possible(const RemoteConfig& config) const = 0;
};

std::shared_ptr<ServerClient> unavailable_server_client();

// Two plain integers compare numerically; otherwise dot-separated numeric
// parts compare in turn, a missing part counting as 0. Negative, 0, positive.
int compare_versions(std::string_view a, std::string_view b);

// The package address and its checksum (trimmed; the checksum in lower case).
std::pair<std::string, std::string> package_info(const RemoteConfig& config);

}  // namespace tobrin::app
