#include "unback/readers/personal/health_types.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "i18n/catalogue.h"

namespace tobrin::unback::personal {
namespace {

struct HealthType {
  std::int64_t code;
  HealthTypeInfo info;
  HealthTypeUnit unit;
};

// In display order: the position is the overview's rank.
constexpr HealthType kTypes[] = {
    {7, {"stepCount", "步数", "Steps", "每天走过的步数", "Steps taken each day"}, {kModeSum, "步", 1}},
    {8,
     {"distanceWalkingRunning", "步行+跑步距离", "Walking + Running Distance", "步行和跑步的距离",
      "Distance covered walking and running"},
     {kModeSum, "公里", 0.001}},
    {12, {"flightsClimbed", "已爬楼层", "Flights Climbed", "爬过的楼层数", "Floors climbed"}, {kModeSum, "层", 1}},
    {10,
     {"activeEnergyBurned", "活动能量", "Active Energy", "活动时消耗的能量", "Energy burned while active"},
     {kModeSum, "千卡", 1}},
    {9,
     {"basalEnergyBurned", "静息能量", "Resting Energy", "静息时消耗的能量", "Energy burned at rest"},
     {kModeSum, "千卡", 1}},
    {5, {"heartRate", "心率", "Heart Rate", "每分钟心跳次数", "Heart beats per minute"}, {kModeAvg, "次/分", 60}},
    {118,
     {"restingHeartRate", "静息心率", "Resting Heart Rate", "静息时的平均心率", "Average heart rate at rest"},
     {kModeAvg, "次/分", 60}},
    {63,
     {"sleepAnalysis", "睡眠", "Sleep", "每晚的睡眠时间与阶段", "Time asleep and sleep stages each night"},
     {kModeDuration, "小时", 1}},
    {3, {"bodyMass", "体重", "Weight", "体重", "Body weight"}, {kModeAvg, "公斤", 1}},
    {2, {"height", "身高", "Height", "身高", "Body height"}, {kModeAvg, "厘米", 100}},
};

// Electrocardiograms are known by their rows in the ECG table, not by a code
// of their own; they rank after every listed type.
constexpr HealthTypeInfo kEcgInfo = {"ecgSample", "心电图", "ECG", "心电图记录", "Electrocardiogram recordings"};
constexpr std::int64_t kEcgRank = std::size(kTypes);

// No listed type counts readings of 0 or less.
constexpr std::array<std::int64_t, 0> kZeroValueTypes = {};

const HealthType* find(std::int64_t code) {
  const auto it = std::find_if(std::begin(kTypes), std::end(kTypes), [&](const HealthType& t) { return t.code == code; });
  return it == std::end(kTypes) ? nullptr : &*it;
}

}  // namespace

const HealthTypeInfo* health_type_info(std::int64_t code) {
  const HealthType* t = find(code);
  return t ? &t->info : nullptr;
}

const HealthTypeUnit* health_type_unit(std::int64_t code) {
  const HealthType* t = find(code);
  return t ? &t->unit : nullptr;
}

HealthTypeUnit health_type_unit_or_default(std::int64_t code) {
  const HealthTypeUnit* u = health_type_unit(code);
  return u ? *u : HealthTypeUnit{kModeAvg, "", 1};
}

std::int64_t health_type_rank(std::int64_t code) {
  const HealthType* t = find(code);
  return t ? t - std::begin(kTypes) : -1;
}

const HealthTypeInfo& ecg_health_type_info() { return kEcgInfo; }
std::int64_t ecg_health_type_rank() { return kEcgRank; }

bool health_keeps_zero_values(std::int64_t code) {
  return std::find(std::begin(kZeroValueTypes), std::end(kZeroValueTypes), code) != std::end(kZeroValueTypes);
}

std::string unknown_health_type_name() { return i18n::is_english() ? "Unknown type" : "未知类型"; }

std::string health_unit_text(std::string_view unit) {
  // The type tables name units by the health page's Chinese words.
  static constexpr std::pair<std::string_view, std::string_view> kEnglish[] = {
      {"步", "steps"}, {"公里", "km"}, {"层", "floors"}, {"千卡", "kcal"},
      {"次/分", "bpm"}, {"小时", "hours"}, {"公斤", "kg"}, {"厘米", "cm"},
  };
  if (i18n::is_english())
    for (const auto& [zh, en] : kEnglish)
      if (zh == unit) return std::string(en);
  return std::string(unit);
}

}  // namespace tobrin::unback::personal
