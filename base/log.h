// Structured logging glue. Components log records with attributes; the
// application installs the sink (JSON lines, rotation) at start. Until then
// records at warning level and above go to stderr.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tobrin::log {

enum class Level { kDebug, kInfo, kWarn, kError };

struct Attr {
  std::string key;
  std::string value;
};

struct Record {
  Level level;
  std::chrono::system_clock::time_point time;
  std::string message;
  std::vector<Attr> attrs;
};

using Sink = std::function<void(const Record&)>;

// Replaces the process-wide sink (thread-safe); an empty sink restores stderr.
void set_sink(Sink sink);
// Records below this level are dropped before reaching the sink.
void set_min_level(Level level);
Level min_level();

void write(Level level, std::string_view message, std::vector<Attr> attrs = {});
inline void debug(std::string_view m, std::vector<Attr> a = {}) { write(Level::kDebug, m, std::move(a)); }
inline void info(std::string_view m, std::vector<Attr> a = {}) { write(Level::kInfo, m, std::move(a)); }
inline void warn(std::string_view m, std::vector<Attr> a = {}) { write(Level::kWarn, m, std::move(a)); }
inline void error(std::string_view m, std::vector<Attr> a = {}) { write(Level::kError, m, std::move(a)); }

std::string_view level_name(Level level);

// Runs `f`; a throw out of it is logged at Error level as `message`, with
// the exception's text under "error". False when it threw.
bool run_logging_throws(std::string_view message, const std::function<void()>& f);

}  // namespace tobrin::log
