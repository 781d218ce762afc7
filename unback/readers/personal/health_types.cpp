#include "unback/readers/personal/health_types.h"

#include <algorithm>
#include <iterator>

#include "core/catalogue.h"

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
    {124,
     {"walkingHeartRateAverage", "步行平均心率", "Walking Heart Rate Average", "步行时的平均心率",
      "Average heart rate while walking"},
     {kModeAvg, "次/分", 60}},
    {63,
     {"sleepAnalysis", "睡眠", "Sleep", "每晚的睡眠时间与阶段", "Time asleep and sleep stages each night"},
     {kModeDuration, "小时", 1}},
    {144,
     {"ecgSample", "心电图", "ECG", "心电图记录", "Electrocardiogram recordings"},
     {kModeAvg, "", 1}},
    {14,
     {"oxygenSaturation", "血氧饱和度", "Blood Oxygen", "血液中的氧饱和度", "Oxygen saturation of the blood"},
     {kModeAvg, "%", 100}},
    {3, {"bodyMass", "体重", "Weight", "体重", "Body weight"}, {kModeAvg, "公斤", 1}},
    {2, {"height", "身高", "Height", "身高", "Body height"}, {kModeAvg, "厘米", 100}},
    {1,
     {"bodyFatPercentage", "体脂率", "Body Fat Percentage", "体脂占体重的比例", "Share of body fat in body weight"},
     {kModeAvg, "%", 100}},
    {15, {"bloodGlucose", "血糖", "Blood Glucose", "血液中的葡萄糖", "Glucose in the blood"}, {kModeAvg, "mg/dL", 1}},
    {16,
     {"bloodPressureSystolic", "收缩压", "Systolic Blood Pressure", "血压的高值", "Upper blood pressure value"},
     {kModeAvg, "mmHg", 1}},
    {17,
     {"bloodPressureDiastolic", "舒张压", "Diastolic Blood Pressure", "血压的低值", "Lower blood pressure value"},
     {kModeAvg, "mmHg", 1}},
    {18,
     {"bloodAlcoholContent", "血液酒精浓度", "Blood Alcohol Content", "血液中的酒精含量", "Alcohol in the blood"},
     {kModeAvg, "%", 100}},
    {19,
     {"peripheralPerfusionIndex", "外周灌注指数", "Perfusion Index", "外周血流灌注指数", "Peripheral perfusion index"},
     {kModeAvgKeepZero, "%", 100}},
};

// A reading of 0 % alcohol is a real measurement.
constexpr std::int64_t kZeroValueTypes[] = {18};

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

bool health_keeps_zero_values(std::int64_t code) {
  return std::find(std::begin(kZeroValueTypes), std::end(kZeroValueTypes), code) != std::end(kZeroValueTypes);
}

std::string unknown_health_type_name() { return core::is_english() ? "Unknown type" : "未知类型"; }

}  // namespace tobrin::unback::personal
