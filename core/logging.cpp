#include "core/logging.h"

#include <system_error>

namespace tobrin::core {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kShellText = "webview";
constexpr std::string_view kShellFatalText = "fatal error in the window shell";
constexpr std::size_t kShellMessageLimit = 1000;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

fs::path product_dir(const fs::path& home) { return home / std::string(kProductFolderName); }

void rename_old_log_files(const fs::path& product, const fs::path& logs) {
  std::error_code ec;
  fs::directory_iterator it(product, ec);
  if (ec) return;
  for (const auto& de : it) {
    std::error_code e2;
    if (de.is_directory(e2)) continue;
    std::string name = de.path().filename().string();
    if (name.rfind("tobrin", 0) != 0) continue;
    if (!ends_with(name, ".log") && !ends_with(name, ".log.gz")) continue;
    fs::path target = logs / name;
    if (fs::exists(target, e2) || e2) continue;
    fs::rename(de.path(), target, e2);
  }
}

Result<std::unique_ptr<AppLog>> setup_logging(const fs::path& home, WallClock clock) {
  if (home.empty()) return fail("logging: the home folder is unknown");
  fs::path product = product_dir(home);
  fs::path logs = product / std::string(kLogFolderName);
  std::error_code ec;
  fs::create_directories(logs, ec);  // the writer retries on its first write
  rename_old_log_files(product, logs);

  auto app_log = std::unique_ptr<AppLog>(new AppLog());
  app_log->file_ = logs / std::string(kLogFileName);
  RotationOptions opt;
  opt.file = app_log->file_;
  opt.clock = std::move(clock);
  app_log->writer_ = std::make_shared<RotatingFileWriter>(std::move(opt));

  std::shared_ptr<RotatingFileWriter> writer = app_log->writer_;
  log::set_min_level(log::Level::kInfo);
  log::set_sink([writer](const log::Record& r) {
    std::string line = format_json_record(r);
    line += '\n';
    (void)writer->write(line);  // a lost record is not the caller's problem
  });
  return app_log;
}

void shell_log(ShellLogLevel level, std::string_view message) {
  std::string text(message.substr(0, kShellMessageLimit));
  if (message.size() > kShellMessageLimit) text += "...";
  log::Level l = log::Level::kInfo;
  std::string_view msg = kShellText;
  switch (level) {
    case ShellLogLevel::kPrint:
    case ShellLogLevel::kInfo: l = log::Level::kInfo; break;
    case ShellLogLevel::kTrace:
    case ShellLogLevel::kDebug: l = log::Level::kDebug; break;
    case ShellLogLevel::kWarning: l = log::Level::kWarn; break;
    case ShellLogLevel::kError: l = log::Level::kError; break;
    case ShellLogLevel::kFatal:
      l = log::Level::kError;
      msg = kShellFatalText;
      break;
  }
  log::write(l, msg, {{"message", std::move(text)}});
}

}  // namespace tobrin::core
