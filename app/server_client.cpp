#include "app/server_client.h"

namespace tobrin::app {
namespace {

class ProgramServerClient final : public ServerClient {
 public:
  explicit ProgramServerClient(server::RuntimeOptions options) : env_(options.env) {
    // Every background task holds the runtime it works for, so a task that
    // outlives the shell (one still waiting on the network at exit) never
    // sees it destroyed.
    auto self = std::make_shared<std::weak_ptr<server::ServerRuntime>>();
    options.start_task = [self, start = std::move(options.start_task)](std::string name, std::function<void()> body) {
      start(std::move(name), [keep = self->lock(), body = std::move(body)] { body(); });
    };
    runtime_ = std::make_shared<server::ServerRuntime>(std::move(options));
    *self = runtime_;
  }

  void set_base_address(std::string_view configured) override {
    runtime_->client().apply_configured_address(configured, env_);
  }
  std::string base_address() const override { return runtime_->client().base_url(); }
  void start_background_refresh(std::string_view version_code) override {
    runtime_->state().start_background_refresh(version_code);
  }
  bool wait_first_refresh(std::chrono::milliseconds limit) override { return runtime_->state().wait_first_refresh(limit); }
  std::string installation_id() override { return runtime_->installation().id(); }
  RemoteConfigState current() const override { return runtime_->state().current_remote_config(); }
  bool refresh_and_wait() override { return runtime_->state().refresh_and_get_state(); }
  void log_usage_event(std::string_view name, std::string_view detail) override {
    runtime_->journal().log_usage_event(name, detail);
  }
  void send_run_report(std::string_view reason) override { runtime_->reports().send_run_report(reason); }
  void post_update_cleanup(std::stop_token stop) override { runtime_->updater().post_update_cleanup(stop); }
  Result<void> self_update_check(const RemoteConfig& config) override { return runtime_->updater().self_update_check(config); }
  Result<void> start_update() override { return runtime_->updater().start_update(); }

 private:
  platform::EnvLookup env_;
  std::shared_ptr<server::ServerRuntime> runtime_;
};

}  // namespace

std::shared_ptr<ServerClient> program_server_client(const server::BuildSettings& settings, platform::EnvLookup env) {
  return runtime_server_client(server::RuntimeOptions::for_program(settings, std::move(env)));
}

std::shared_ptr<ServerClient> runtime_server_client(server::RuntimeOptions options) {
  return std::make_shared<ProgramServerClient>(std::move(options));
}

}  // namespace tobrin::app
