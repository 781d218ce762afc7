// The core-profile listener's frame measure: the device kernel's 64-byte
// trace records are scanned for the displayed-frame record; the time between
// frames gives the frame rate, janks, big janks and the stutter ratio, one
// result per second of frame time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tobrin::services::monitor {

inline constexpr std::size_t kTraceRecordSize = 64;
inline constexpr std::size_t kTraceTimeOffset = 0;
inline constexpr std::size_t kTraceDebugIdOffset = 48;
inline constexpr double kTraceTickNs = 1000.0 / 24.0;  // a 24 MHz clock
inline constexpr double kJankMinNs = 83333333.33333333;
inline constexpr double kBigJankMinNs = 125000000.0;
inline constexpr double kFrameWindowNs = 1000000000.0;

// class 0x31, subclass 0x80, code 0xc6 (bits 2-15).
constexpr bool is_frame_record(std::uint32_t debug_id) {
  return (debug_id >> 24) == 0x31 && ((debug_id >> 16) & 0xff) == 0x80 && ((debug_id & 0xfffc) >> 2) == 0xc6;
}

// One second's measure; the listener adds "timeStamp" and "time".
struct FrameWindow {
  double fps = 0;
  std::int64_t jank = 0;
  std::int64_t big_jank = 0;
  double stutter = 0;  // a fraction of the window's frame time
};

class FrameStats {
 public:
  // Reads every complete record of `bytes` (a trailing part is ignored) and
  // returns the windows it completed, in order.
  std::vector<FrameWindow> add(std::span<const std::uint8_t> bytes);

 private:
  void frame(std::uint64_t at, std::vector<FrameWindow>& out);

  std::uint64_t last_frame_at_ = 0;
  double f1_ = 0, f2_ = 0, f3_ = 0;  // the three previous frame times, oldest first
  std::int64_t window_frames_ = 0;
  double total_time_ = 0;
  std::int64_t jank_count_ = 0;
  std::int64_t big_jank_count_ = 0;
  double jank_time_ = 0;
};

}  // namespace tobrin::services::monitor
