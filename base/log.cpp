/*
 * Passes log records to one process-wide sink, or to stderr when none is set. write() drops
 * records below the atomic minimum level before touching the mutex, then copies the sink's shared
 * pointer under the lock and calls it after unlocking. A sink may therefore log or replace the
 * sink itself without deadlock, but several threads can be inside it at once.
 */
#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

namespace tobrin::log {
namespace {

// Never destroyed: a background task that outlives main() may still log
// while the static destructors run.
struct SinkSlot {
  std::mutex mu;
  std::shared_ptr<const Sink> sink;
};
SinkSlot& slot() {
  static SinkSlot* s = new SinkSlot();
  return *s;
}
std::atomic<Level> g_min{Level::kInfo};

void stderr_sink(const Record& r) {
  // The fallback has its own threshold: info records pass the default minimum level but are not
  // printed here.
  if (r.level < Level::kWarn) return;
  std::string line = std::string(level_name(r.level)) + " " + r.message;
  for (const auto& a : r.attrs) line += " " + a.key + "=" + a.value;
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

void set_sink(Sink sink) {
  SinkSlot& s = slot();
  std::lock_guard lock(s.mu);
  // An empty sink is stored as null, which brings back the stderr fallback. A write() already
  // holding the old sink keeps it alive, and may still be running it after this returns.
  s.sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

void set_min_level(Level level) { g_min = level; }
Level min_level() { return g_min; }

void write(Level level, std::string_view message, std::vector<Attr> attrs) {
  if (level < g_min.load()) return;
  std::shared_ptr<const Sink> sink;
  {
    SinkSlot& s = slot();
    std::lock_guard lock(s.mu);
    sink = s.sink;
  }
  Record r{level, std::chrono::system_clock::now(), std::string(message), std::move(attrs)};
  if (sink) {
    (*sink)(r);
  } else {
    stderr_sink(r);
  }
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  // Reached only for a value that is none of the enumerators, such as one cast from an integer.
  return "INFO";
}

// Returns true when f completes and false when it threw; the exception is logged and goes no
// further.
bool run_logging_throws(std::string_view message, const std::function<void()>& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    error(message, {{"error", e.what()}});
  } catch (...) {
    error(message, {{"error", "unknown exception"}});
  }
  return false;
}

}  // namespace tobrin::log
