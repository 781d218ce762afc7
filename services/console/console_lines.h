// The console's line batching: a producer task reads device log records into
// a bounded queue; the caller's task keeps the first line of each record,
// filters it, writes it and gathers it into batches for the user interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tobrin::services::console {

inline constexpr std::size_t kLineQueueSize = 256;
inline constexpr std::size_t kMaxBatchLines = 10;
inline constexpr std::chrono::milliseconds kBatchInterval{300};

// The text before the first LF (all of it when it has none), plus one LF;
// cut in the record's own buffer.
std::string first_line_lf(std::string record);

struct LineSource {
  // The next record; an error ends the stream (its end included).
  std::function<Result<std::string>()> next;
  // Makes a next() that waits return at once (closes the device connection).
  std::function<void()> interrupt;
};

struct LineSink {
  std::function<bool(std::string_view text)> accept;
  std::function<Result<void>(std::string_view text)> write;
  std::function<void(const std::vector<std::string>& batch)> emit;
};

// Until the stream ends: every accepted line is written at once and joins
// the open batch; a batch goes out when it holds kMaxBatchLines lines or
// `interval` after its first line, and what is gathered goes out when the
// stream ends. A failed write ends it at once with that error (its batch
// not sent). The producer waits while the queue is full, so no line is lost.
// On return the source has been interrupted and the producer has ended.
Result<void> batch_lines(const LineSource& source, const LineSink& sink,
                         std::chrono::milliseconds interval = kBatchInterval);

}  // namespace tobrin::services::console
