// The frame measure on generated trace records: steady 60 fps, janks and big
// janks around their thresholds, a static screen, records of other kinds,
// partial records and a record older than the last.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "services/monitor/core_frames.h"

namespace tobrin::services::monitor {
namespace {

constexpr std::uint32_t kFrameId = 0x31u << 24 | 0x80u << 16 | 0xc6u << 2;
constexpr double kMs = 1e6;

std::uint64_t ticks_of(double ns) { return static_cast<std::uint64_t>(ns / kTraceTickNs + 0.5); }

// Records at the given times (ticks), each with `id`.
std::vector<std::uint8_t> records(const std::vector<std::uint64_t>& at, std::uint32_t id = kFrameId) {
  std::vector<std::uint8_t> out(at.size() * kTraceRecordSize, 0xAB);
  for (std::size_t i = 0; i < at.size(); ++i) {
    std::memcpy(out.data() + i * kTraceRecordSize + kTraceTimeOffset, &at[i], 8);
    std::memcpy(out.data() + i * kTraceRecordSize + kTraceDebugIdOffset, &id, 4);
  }
  return out;
}

// Frame times in ms after a first reference frame at tick 1000.
std::vector<std::uint64_t> frames_after(const std::vector<double>& gaps_ms) {
  std::vector<std::uint64_t> at{1000};
  double ns = 0;
  for (double g : gaps_ms) {
    ns += g * kMs;
    at.push_back(1000 + ticks_of(ns));
  }
  return at;
}

TEST(FrameStats, SteadySixtyFramesASecond) {
  FrameStats s;
  std::vector<std::uint64_t> at;
  for (std::uint64_t i = 1; i <= 62; ++i) at.push_back(i * 400000);
  auto w = s.add(records(at));
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NEAR(w[0].fps, 60.0, 0.01);
  EXPECT_EQ(w[0].jank, 0);
  EXPECT_EQ(w[0].big_jank, 0);
  EXPECT_EQ(w[0].stutter, 0);
}

TEST(FrameStats, JanksByTheirThresholds) {
  struct Case {
    double frame_ms;
    int jank, big;
  };
  for (const Case c : {Case{70, 0, 0}, Case{100, 1, 0}, Case{150, 1, 1}}) {
    FrameStats s;
    std::vector<double> gaps = {16.7, 16.7, 16.7, c.frame_ms};
    double total = 16.7 * 3 + c.frame_ms;
    while (total <= 1000) {  // normal frames until the window closes
      gaps.push_back(16.7);
      total += 16.7;
    }
    auto w = s.add(records(frames_after(gaps)));
    ASSERT_EQ(w.size(), 1u) << c.frame_ms;
    EXPECT_EQ(w[0].jank, c.jank) << c.frame_ms;
    EXPECT_EQ(w[0].big_jank, c.big) << c.frame_ms;
    EXPECT_NEAR(w[0].stutter, c.jank ? c.frame_ms / total : 0, 1e-6) << c.frame_ms;
  }
}

TEST(FrameStats, TheFirstThreeFrameTimesAreNeverJanks) {
  FrameStats s;
  auto w = s.add(records(frames_after({500, 400, 200})));
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].jank, 0);
  EXPECT_NEAR(w[0].fps, 3 / 1.1, 1e-6);
}

TEST(FrameStats, AStaticScreenThenOneFrameTenSecondsLater) {
  FrameStats s;
  std::vector<double> gaps(60, 16.7);  // the last one closes a window: three frame times known
  auto first = s.add(records(frames_after(gaps)));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(s.add({}).empty()) << "no frames, no samples";
  std::uint64_t last = frames_after(gaps).back();
  auto w = s.add(records({last + ticks_of(10000 * kMs)}));
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NEAR(w[0].fps, 0.1, 1e-6);
  EXPECT_EQ(w[0].jank, 1);
  EXPECT_EQ(w[0].big_jank, 1);
  EXPECT_NEAR(w[0].stutter, 1, 1e-9);
}

TEST(FrameStats, OtherRecordsPartsAndOlderFramesChangeNothing) {
  // Other class, subclass, code; the low two bits of the id are not the code.
  for (std::uint32_t id : {0x32800318u, 0x31810318u, 0x3180031Cu}) {
    FrameStats s;
    EXPECT_TRUE(s.add(records({1, 30000000}, id)).empty()) << std::hex << id;
    EXPECT_TRUE(s.add(records({30000001})).empty()) << "the first frame only sets the reference";
    auto w = s.add(records({30000001 + ticks_of(1100 * kMs)}));
    ASSERT_EQ(w.size(), 1u) << std::hex << id;
    EXPECT_NEAR(w[0].fps, 1 / 1.1, 1e-3) << "measured from the first frame record";
  }
  FrameStats with_bits;
  EXPECT_EQ(with_bits.add(records({1000, 1000 + ticks_of(1100 * kMs)}, kFrameId | 3)).size(), 1u);

  FrameStats s;
  auto bytes = records({1000, 1000 + ticks_of(1100 * kMs)});
  std::vector<std::uint8_t> hundred(bytes.begin(), bytes.begin() + 100);  // one record and a part
  EXPECT_TRUE(s.add(hundred).empty());
  EXPECT_EQ(s.add(std::vector<std::uint8_t>(bytes.begin() + 64, bytes.end())).size(), 1u);

  FrameStats older;
  EXPECT_TRUE(older.add(records({5000000, 1000})).empty()) << "a frame older than the last is skipped";
  auto w = older.add(records({5000000 + ticks_of(1100 * kMs)}));
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NEAR(w[0].fps, 1 / 1.1, 1e-3);
}

}  // namespace
}  // namespace tobrin::services::monitor
