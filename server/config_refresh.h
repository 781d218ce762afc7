// The process's current remote configuration and its refresh: the cached one
// from the state file at start, then fetched, verified and kept (in memory
// and in the state file) by one refresh at a time. A refresh is shared by
// every caller that asks while it runs, except that a forced caller behind an
// unforced refresh runs one more; a caller waits at most 40 s for another's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/one_shot.h"
#include "server/remote_config.h"
#include "server/run_reports.h"
#include "server/server_client.h"
#include "server/signed_payload.h"
#include "server/state_files.h"

namespace tobrin::server {

// Older than this (after trusted_now) a configuration counts as stale.
inline constexpr std::int64_t kStaleAfter = 259'200;

struct CurrentRemoteConfig {
  RemoteConfig config;
  bool stale = false;
  bool loaded = false;
};

using TaskStarter = std::function<void(std::string name, std::function<void()> body)>;

struct RefreshDeps {
  ServerClient& client;
  SignedPayloads& payloads;
  StateFiles& files;
  std::function<std::string()> device;
  std::function<void()> flush_queued_reports;
  std::function<std::int64_t()> unix_now;
  TaskStarter start_task;
  std::chrono::milliseconds wait_limit{std::chrono::seconds(40)};
};

class ServerClientState {
 public:
  ServerClientState(RefreshDeps deps, std::string run_id) : d_(std::move(deps)), run_id_(std::move(run_id)) {}

  // Stores the version, loads the cached configuration on this thread and
  // starts the first refresh as a background task.
  void start_background_refresh(std::string_view app_version);
  // True when the first refresh has returned within `limit`.
  bool wait_first_refresh(std::chrono::milliseconds limit) const { return first_refresh_done_.wait_for(limit); }

  // True when the refresh this caller ran or joined accepted a configuration.
  bool refresh_now(bool forced);
  bool refresh_and_get_state() { return refresh_now(true); }

  CurrentRemoteConfig current_remote_config() const;
  // The clock, never below the highest iat accepted in this process.
  std::int64_t trusted_now() const;
  std::int64_t clock_floor() const;
  RunIdentity identity() const;

  // Callers now waiting for another caller's refresh.
  int waiting_ForTesting() const { return waiting_.load(); }

 private:
  struct RefreshCall {
    OneShot done;
    bool forced = false;
    bool succeeded = false;  // written before done closes
  };
  void load_cached_state();
  void run_refresh(RefreshCall& call);
  bool refresh_remote_config();
  std::int64_t trusted_now_locked() const;

  RefreshDeps d_;
  const std::string run_id_;
  mutable std::shared_mutex state_lock_;  // app_version_, clock_floor_, current_
  std::string app_version_;
  std::int64_t clock_floor_ = 0;
  std::optional<RemoteConfig> current_;
  std::mutex refresh_mu_;  // inflight_ only; never held with state_lock_
  std::shared_ptr<RefreshCall> inflight_;
  std::atomic<int> waiting_{0};
  OneShot first_refresh_done_;
};

}  // namespace tobrin::server
