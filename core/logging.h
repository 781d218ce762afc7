// The application log: JSON lines in <home>/tobrin/logs/tobrin.log (1 MB per
// file, 5 rotated files for at most 3 days, gzip-compressed, local time
// stamps), installed as the sink of base/log.h at level Info.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/log_sink.h"
#include "base/result.h"

namespace tobrin::core {

inline constexpr std::string_view kProductFolderName = "tobrin";
inline constexpr std::string_view kLogFolderName = "logs";
inline constexpr std::string_view kLogFileName = "tobrin.log";

std::filesystem::path product_dir(const std::filesystem::path& home);

// Owns the writer behind the installed sink; the sink stays valid for as long
// as any copy of it runs (it holds the writer by shared pointer).
class AppLog {
 public:
  std::shared_ptr<RotatingFileWriter> writer() const { return writer_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  friend Result<std::unique_ptr<AppLog>> setup_logging(const std::filesystem::path&, WallClock);
  std::shared_ptr<RotatingFileWriter> writer_;
  std::filesystem::path file_;
};

// Creates the log folder (a failure is ignored: the first write tries again),
// moves log files of the old layout out of the product folder, builds the
// rotating writer and installs the JSON sink process-wide at level Info.
// Fails only when `home` is empty.
Result<std::unique_ptr<AppLog>> setup_logging(const std::filesystem::path& home, WallClock clock = {});

// Moves files directly in `product` whose names start with "tobrin" and end
// with ".log" or ".log.gz" into `logs`, unless `logs` already holds that name.
// Folders and other names stay; errors are ignored.
void rename_old_log_files(const std::filesystem::path& product, const std::filesystem::path& logs);

// The window shell's own log lines, routed into the application log: cut to
// 1000 bytes plus "..." and written under the shell's name with the attribute
// "message". Trace and Debug are written at Debug (and so dropped at Info).
enum class ShellLogLevel { kPrint, kTrace, kDebug, kInfo, kWarning, kError, kFatal };
void shell_log(ShellLogLevel level, std::string_view message);

}  // namespace tobrin::core
