// tobrin: the program entry. Start-up order: logging, configuration, then the
// window (or serve mode) until it closes, then the working-area clean-ups.
// A failure on that path ends the program with status 1 and the error on the
// standard error stream (and in the log once the log exists).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/application.h"
#include "app/monitor_binding.h"
#include "i18n/catalogue.h"
#include "core/config.h"
#include "core/logging.h"
#include "core/safe_task.h"
#include "base/allocator.h"
#include "base/log.h"
#include "platform/system.h"

namespace {

using namespace tobrin;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr auto kTaskJoinLimit = std::chrono::seconds(2);

int fail_start(const char* what, const Error& e, bool logged) {
  if (logged) log::error(what, {{"error", e.text()}});
  std::fprintf(stderr, "tobrin: %s: %s\n", what, e.text().c_str());
  return kExitFailure;
}

int run(int argc, char** argv) {
  app::AppOptions options;
  // First, as the process starts: the server client, its run id and the
  // usage journal's start time.
  options.server = app::program_server_client(server::build_settings(), options.env);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--serve") == 0) {
      options.mode = platform::ShellMode::kServe;
    } else if (std::strcmp(argv[i], "--window") == 0) {
      options.mode = platform::ShellMode::kWindow;
    } else {
      std::fprintf(stderr, "usage: tobrin [--serve | --window]\n");
      return kExitUsage;
    }
  }
  (void)i18n::load_message_bundle();  // without it, ids stand in for texts

  auto home = platform::home_folder(options.env);
  if (!home) return fail_start("cannot find the home folder", home.error(), false);
  auto logging = core::setup_logging(*home);
  if (!logging) return fail_start("cannot set up logging", logging.error(), false);
  auto config = core::setup_config(*home);
  if (!config) return fail_start("cannot read or create the configuration", config.error(), true);

  options.work_area = app::monitor_work_area(options.monitor);
  auto work = options.work_area;
  auto ran = app::run_app(std::move(options));
  if (ran) {
    work->sweep_stale_monitor_dirs();
    work->clear_voice_cache();
  }
  // On every way out: the first configuration refresh starts before the
  // window does, and must not outlive main() into the static destructors.
  core::background_tasks().stop_and_join(kTaskJoinLimit);
  if (!ran) return fail_start("cannot run the window", ran.error(), true);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tobrin::tune_allocator();
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    tobrin::log::error("the program failed", {{"panic", e.what()}});
    std::fprintf(stderr, "tobrin: the program failed: %s\n", e.what());
  } catch (...) {
    tobrin::log::error("the program failed", {{"panic", "unknown exception"}});
    std::fprintf(stderr, "tobrin: the program failed\n");
  }
  return kExitFailure;
}
