#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tobrin::log {
namespace {

std::mutex g_mu;
std::shared_ptr<const Sink> g_sink;
std::atomic<Level> g_min{Level::kInfo};

void stderr_sink(const Record& r) {
  if (r.level < Level::kWarn) return;
  std::string line = std::string(level_name(r.level)) + " " + r.message;
  for (const auto& a : r.attrs) line += " " + a.key + "=" + a.value;
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(g_mu);
  g_sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

void set_min_level(Level level) { g_min = level; }
Level min_level() { return g_min; }

void write(Level level, std::string_view message, std::vector<Attr> attrs) {
  if (level < g_min.load()) return;
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(g_mu);
    sink = g_sink;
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
  return "INFO";
}

}  // namespace tobrin::log
