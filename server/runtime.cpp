#include "server/runtime.h"

#include <thread>

#include "core/safe_task.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "server/words.h"

namespace tobrin::server {

RuntimeOptions RuntimeOptions::for_program(const BuildSettings& settings, platform::EnvLookup env) {
  RuntimeOptions o;
  o.env = env;
  o.keys = std::make_shared<EmbeddedKeyFolder>(settings.keys);
  o.package_prefix = std::string(settings.package_prefix);
  o.ca_pem = std::string(settings.ca_pem);
  o.client.ca_pem = o.ca_pem;
  o.built_in_base_url = std::string(words::kDefaultBaseUrl);
  o.state_dir = StateFiles::in_home(env);
  o.machine_identifier = platform::machine_identifier;
  o.hardware_address = system_hardware_address;
  o.executable_path = platform::executable_path;
  std::error_code ec;
  o.temp_root = std::filesystem::temp_directory_path(ec);
  if (ec) o.temp_root = "/tmp";
  o.unix_now = server::unix_now;
  o.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  o.steady_now = std::chrono::steady_clock::now;
  o.start_task = [](std::string name, std::function<void()> body) { core::go_safe(std::move(name), std::move(body)); };
  o.start_process = [](const std::string& program, const std::string& folder) {
    return platform::start_detached({program}, {.working_folder = folder, .new_session = true});
  };
  return o;
}

ServerRuntime::ServerRuntime(RuntimeOptions options)
    : o_(std::move(options)),
      files_(o_.state_dir),
      client_(o_.env, o_.built_in_base_url, o_.client),
      roots_(o_.keys, o_.keys_name),
      payloads_(roots_, o_.unix_now),
      installation_(files_, o_.machine_identifier, o_.hardware_address),
      state_(
          RefreshDeps{
              .client = client_,
              .payloads = payloads_,
              .files = files_,
              .device = [this] { return installation_.id(); },
              .flush_queued_reports = [this] { reports_.flush_queued_run_reports(); },
              .unix_now = o_.unix_now,
              .start_task = o_.start_task,
              .wait_limit = o_.refresh_wait,
          },
          new_run_id()),
      reports_(RunReportDeps{
          .journal = journal_,
          .client = client_,
          .files = files_,
          .identity = [this] { return state_.identity(); },
          .device = [this] { return installation_.id(); },
          .unix_now = o_.unix_now,
          .send_timeout = o_.report_timeout,
      }),
      updater_(UpdaterDeps{
          .current_config = [this] { return state_.current_remote_config(); },
          .executable_path = o_.executable_path,
          .package_prefix = o_.package_prefix,
          .ca_pem = o_.ca_pem,
          .temp_root = o_.temp_root,
          .send_run_report = [this](std::string_view reason) { reports_.send_run_report(reason); },
          .start_task = o_.start_task,
          .start_process = o_.start_process,
          .sleep = o_.sleep,
          .now = o_.steady_now,
          .unix_now = o_.unix_now,
          .download_deadline = o_.download_deadline,
      }) {}

}  // namespace tobrin::server
