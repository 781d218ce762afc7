#include "services/console/console_lines.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "base/log.h"

namespace tobrin::services::console {

namespace {

struct LineResult {
  std::string line;
  std::optional<Error> err;  // set on the last item of a stream only
};

struct LineQueue {
  std::mutex mu;
  std::condition_variable arrived;
  std::condition_variable room;
  std::deque<LineResult> items;
  bool done = false;  // the consumer has returned
  // Who sleeps: a wake-up is sent only to a waiting side, and the consumer
  // takes everything queued at once (at most as many lines again in its
  // hand), so a busy stream pays neither a thread switch nor a lock per line.
  bool producer_waiting = false;
  bool consumer_waiting = false;
};

LineResult read_one(const LineSource& source) {
  try {
    auto r = source.next();
    if (r) return {std::move(*r), std::nullopt};
    return {{}, std::move(r).error()};
  } catch (const std::exception& e) {
    log::error("console: reading the device log failed", {{"panic", e.what()}});
    return {{}, Error(std::string("console log connection lost: ") + e.what(), ErrorKind::kIo)};
  } catch (...) {
    log::error("console: reading the device log failed", {{"panic", "unknown exception"}});
    return {{}, Error("console log connection lost", ErrorKind::kIo)};
  }
}

void produce(const LineSource& source, LineQueue& q) {
  for (;;) {
    LineResult item = read_one(source);
    const bool last = item.err.has_value();
    std::unique_lock lock(q.mu);
    q.producer_waiting = true;
    q.room.wait(lock, [&] { return q.done || q.items.size() < kLineQueueSize; });
    q.producer_waiting = false;
    if (q.done) return;
    q.items.push_back(std::move(item));
    if (q.consumer_waiting) q.arrived.notify_one();
    if (last) return;
  }
}

Result<void> consume(LineQueue& q, const LineSink& sink, std::chrono::milliseconds interval) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::string> batch;
  std::optional<Clock::time_point> flush_at;
  auto flush = [&] {
    flush_at.reset();
    if (batch.empty()) return;
    sink.emit(batch);
    batch.clear();
  };
  std::deque<LineResult> taken;
  for (;;) {
    if (taken.empty()) {
      std::unique_lock lock(q.mu);
      auto ready = [&] { return !q.items.empty(); };
      q.consumer_waiting = true;
      const bool arrived = flush_at ? q.arrived.wait_until(lock, *flush_at, ready) : (q.arrived.wait(lock, ready), true);
      q.consumer_waiting = false;
      if (!arrived) {
        lock.unlock();
        flush();
        continue;
      }
      taken.swap(q.items);
      if (q.producer_waiting) q.room.notify_one();
    }
    LineResult item = std::move(taken.front());
    taken.pop_front();
    if (item.err) {
      flush();
      return {};
    }
    std::string text = first_line_lf(std::move(item.line));
    if (!sink.accept(text)) continue;
    TRY(sink.write(text));
    batch.push_back(std::move(text));
    if (batch.size() >= kMaxBatchLines) {
      flush();
    } else if (batch.size() == 1) {
      flush_at = Clock::now() + interval;
    }
  }
}

}  // namespace

std::string first_line_lf(std::string record) {
  if (auto lf = record.find('\n'); lf != std::string::npos) record.resize(lf);
  record.push_back('\n');
  return record;
}

Result<void> batch_lines(const LineSource& source, const LineSink& sink, std::chrono::milliseconds interval) {
  LineQueue q;
  // Also when the sink throws: the producer is stopped and joined first.
  struct Producer {
    const LineSource& source;
    LineQueue& q;
    std::jthread thread;
    ~Producer() {
      {
        std::lock_guard lock(q.mu);
        q.done = true;
      }
      q.room.notify_all();
      if (source.interrupt) source.interrupt();
      thread.join();
    }
  } producer{source, q, std::jthread([&] { produce(source, q); })};
  return consume(q, sink, interval);
}

}  // namespace tobrin::services::console
