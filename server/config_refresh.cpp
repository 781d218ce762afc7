#include "server/config_refresh.h"

#include "base/log.h"

namespace tobrin::server {

void ServerClientState::start_background_refresh(std::string_view app_version) {
  {
    std::unique_lock lock(state_lock_);
    app_version_ = std::string(app_version);
  }
  // Before the window opens, so a configuration kept from an earlier run shows at once.
  load_cached_state();
  d_.start_task("first-config-refresh", [this] {
    refresh_now(false);
    first_refresh_done_.close();
  });
}

void ServerClientState::load_cached_state() {
  auto cached = d_.files.load_cached_config();
  if (!cached) return;
  // A cached configuration that no longer verifies (an expired intermediate
  // key, say) is passed over silently; the file stays as it is.
  auto config = d_.payloads.parse_remote_config(cached->config, clock_floor());
  if (!config) return;
  std::unique_lock lock(state_lock_);
  clock_floor_ = std::max(clock_floor_, config->iat);
  current_ = std::move(*config);
}

bool ServerClientState::refresh_now(bool forced) {
  const auto deadline = std::chrono::steady_clock::now() + d_.wait_limit;
  for (;;) {
    std::unique_lock lock(refresh_mu_);
    if (std::shared_ptr<RefreshCall> running = inflight_) {
      lock.unlock();
      ++waiting_;
      bool finished = running->done.wait_until(deadline);
      --waiting_;
      if (!finished) {
        log::warn("config refresh: gave up waiting for the running refresh",
                  {{"wait", std::to_string(d_.wait_limit.count()) + "ms"}});
        return false;
      }
      // A forced caller never takes the result of an unforced refresh.
      if (forced && !running->forced) continue;
      return running->succeeded;
    }
    auto call = std::make_shared<RefreshCall>();
    call->forced = forced;
    inflight_ = call;
    lock.unlock();
    run_refresh(*call);
    return call->succeeded;
  }
}

void ServerClientState::run_refresh(RefreshCall& call) {
  struct Finish {
    ServerClientState& s;
    RefreshCall& call;
    // On every way out: inflight_ is cleared before done closes, so a waiter
    // that loops finds no call or a newer one.
    ~Finish() {
      {
        std::lock_guard lock(s.refresh_mu_);
        s.inflight_.reset();
      }
      call.done.close();
    }
  } finish{*this, call};
  call.succeeded = refresh_remote_config();
  d_.flush_queued_reports();
}

bool ServerClientState::refresh_remote_config() {
  RunIdentity who = identity();
  std::string device = d_.device();
  auto envelope = d_.client.fetch_config(device, who.run_id, who.app_version);
  if (!envelope) {
    log::warn("config refresh: fetch failed", {{"error", envelope.error().text()}, {"base", d_.client.base_url()}});
    return false;
  }
  auto config = d_.payloads.parse_remote_config(*envelope, clock_floor());
  if (!config) {
    log::error("config refresh: the server's configuration does not verify", {{"error", config.error().text()}});
    return false;
  }
  std::int64_t fetched_at = 0;
  {
    std::unique_lock lock(state_lock_);
    if (current_ && config->iat < current_->iat) {
      std::int64_t kept = current_->iat;
      lock.unlock();
      log::warn("config refresh: older than the current configuration",
                {{"iat", std::to_string(config->iat)}, {"current", std::to_string(kept)}});
      return false;
    }
    clock_floor_ = std::max(clock_floor_, config->iat);
    current_ = std::move(*config);
    fetched_at = trusted_now_locked();
  }
  // Memory already holds it; a state file that cannot be written costs only the cache.
  (void)d_.files.update_state_file([&](CachedConfig& c) {
    c.config = *envelope;
    c.fetched_at = fetched_at;
  });
  return true;
}

CurrentRemoteConfig ServerClientState::current_remote_config() const {
  std::shared_lock lock(state_lock_);
  if (!current_) return {};
  return {*current_, trusted_now_locked() - current_->iat > kStaleAfter, true};
}

std::int64_t ServerClientState::trusted_now_locked() const { return std::max(d_.unix_now(), clock_floor_); }

std::int64_t ServerClientState::trusted_now() const {
  std::shared_lock lock(state_lock_);
  return trusted_now_locked();
}

std::int64_t ServerClientState::clock_floor() const {
  std::shared_lock lock(state_lock_);
  return clock_floor_;
}

RunIdentity ServerClientState::identity() const {
  std::shared_lock lock(state_lock_);
  return {app_version_, run_id_};
}

}  // namespace tobrin::server
