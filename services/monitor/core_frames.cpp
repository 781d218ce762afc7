#include "services/monitor/core_frames.h"

#include <bit>
#include <cstring>

namespace tobrin::services::monitor {

namespace {

template <class T>
T little_endian_at(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  static_assert(std::endian::native == std::endian::little, "trace records are read in place");
  return v;
}

}  // namespace

std::vector<FrameWindow> FrameStats::add(std::span<const std::uint8_t> bytes) {
  std::vector<FrameWindow> out;
  const std::uint8_t* p = bytes.data();
  for (std::size_t n = bytes.size() / kTraceRecordSize; n > 0; --n, p += kTraceRecordSize) {
    if (!is_frame_record(little_endian_at<std::uint32_t>(p + kTraceDebugIdOffset))) continue;
    frame(little_endian_at<std::uint64_t>(p + kTraceTimeOffset), out);
  }
  return out;
}

void FrameStats::frame(std::uint64_t at, std::vector<FrameWindow>& out) {
  if (last_frame_at_ == 0) {
    last_frame_at_ = at;
    return;
  }
  // A record older than the last would wrap into a frame time of centuries.
  if (at < last_frame_at_) return;
  const double ft = static_cast<double>(at - last_frame_at_) * kTraceTickNs;
  if (f1_ != 0 && f2_ != 0 && f3_ != 0) {
    const double mean = (f1_ + f2_ + f3_) / 3;
    if (ft > 2 * mean && ft > kJankMinNs) {
      ++jank_count_;
      jank_time_ += ft;
      if (ft > 3 * mean && ft > kBigJankMinNs) ++big_jank_count_;
    }
  }
  f1_ = f2_;
  f2_ = f3_;
  f3_ = ft;
  total_time_ += ft;
  last_frame_at_ = at;
  ++window_frames_;
  if (total_time_ <= kFrameWindowNs) return;
  out.push_back({static_cast<double>(window_frames_) / total_time_ * 1e9, jank_count_, big_jank_count_,
                 jank_time_ / total_time_});
  window_frames_ = 0;
  total_time_ = 0;
  jank_count_ = 0;
  big_jank_count_ = 0;
  jank_time_ = 0;
}

}  // namespace tobrin::services::monitor
