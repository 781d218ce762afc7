#include "unback/readers/apps/builtin_names.h"

#include <array>
#include <cstdint>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"

namespace tobrin::unback::apps {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Keys in lower case.
constexpr std::array<Entry, 56> kNames = {{
    {"findmy", "查找"},
    {"com.apple.findmy", "查找"},
    {"home", "家庭"},
    {"com.apple.home", "家庭"},
    {"files", "文件"},
    {"com.apple.documentsapp", "文件"},
    {"com.apple.files", "文件"},
    {"stickers", "贴纸"},
    {"com.apple.stickers", "贴纸"},
    {"climate", "温控"},
    {"com.apple.home.climate", "温控"},
    {"passwords", "密码"},
    {"com.apple.passwords", "密码"},
    {"com.apple.batterycenter", "电池"},
    {"com.apple.bridge", "Watch"},
    {"com.apple.camera", "相机"},
    {"com.apple.fitness", "健身"},
    {"com.apple.games", "游戏"},
    {"com.apple.health", "健康"},
    {"com.apple.maps", "地图"},
    {"com.apple.mobilecal", "日历"},
    {"com.apple.mobilemail", "邮件"},
    {"com.apple.mobilephone", "电话"},
    {"com.apple.mobilesafari", "Safari"},
    {"com.apple.mobileslideshow", "照片"},
    {"com.apple.mobiletimer", "时钟"},
    {"com.apple.mobilesms", "信息"},
    {"com.apple.music", "音乐"},
    {"com.apple.passbook", "钱包"},
    {"com.apple.preferences", "设置"},
    {"com.apple.stocks", "股市"},
    {"com.apple.translate", "翻译"},
    {"com.apple.tv", "TV"},
    {"com.apple.weather", "天气"},
    {"compass", "指南针"},
    {"com.apple.compass", "指南针"},
    {"com.apple.calculator", "计算器"},
    {"com.apple.mobilenotes", "备忘录"},
    {"com.apple.reminders", "提醒事项"},
    {"com.apple.voicememos", "语音备忘录"},
    {"com.apple.facetime", "FaceTime通话"},
    {"com.apple.appstore", "App Store"},
    {"com.apple.ibooks", "图书"},
    {"com.apple.books", "图书"},
    {"com.apple.podcasts", "播客"},
    {"com.apple.mobileaddressbook", "通讯录"},
    {"com.apple.shortcuts", "快捷指令"},
    {"com.apple.measure", "测距仪"},
    {"com.apple.magnifier", "放大器"},
    {"com.apple.tips", "提示"},
    {"com.apple.freeform", "无边记"},
    {"com.apple.journal", "手记"},
    {"com.apple.mobileme.fmf1", "查找朋友"},
    {"com.apple.mobilestore", "Apple Store"},
    {"com.apple.videos", "视频"},
    {"com.apple.news", "新闻"},
}};

// Bundle-id families: an identifier that extends one of these by "." and more.
constexpr std::array<Entry, 4> kFamilies = {{
    {"com.apple.documentsapp", "文件"},
    {"com.apple.findmy", "查找"},
    {"com.apple.home", "家庭"},
    {"com.apple.weather", "天气"},
}};

// Keys match in any ASCII case, compared in place from the end: identifiers
// share their beginnings ("com.apple.").
bool matches_key(std::string_view lower_key, std::string_view text) {
  if (lower_key.size() != text.size()) return false;
  for (std::size_t i = text.size(); i-- > 0;)
    if (ascii_lower(text[i]) != lower_key[i]) return false;
  return true;
}

// The name table as an open-addressed hash on the length and three letters
// in any ASCII case: a look-up mostly compares one key or none. Earlier
// entries of a repeated key win.
constexpr std::size_t kSlots = 256;
constexpr std::uint8_t kNoEntry = 0xFF;
static_assert(kNames.size() < kNoEntry && kNames.size() < kSlots / 2);

constexpr std::size_t slot_of(std::string_view s) {  // s not empty
  const std::size_t n = s.size();
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(ascii_lower(s[i])); };
  return (n * 131 + at(n - 1) * 31 + at(n > 1 ? n - 2 : 0) * 7 + at(n / 2)) % kSlots;
}

constexpr std::array<std::uint8_t, kSlots> name_slots() {
  std::array<std::uint8_t, kSlots> slots{};
  slots.fill(kNoEntry);
  for (std::size_t e = 0; e < kNames.size(); ++e) {
    std::size_t i = slot_of(kNames[e].first);
    while (slots[i] != kNoEntry && kNames[slots[i]].first != kNames[e].first) i = (i + 1) % kSlots;
    if (slots[i] == kNoEntry) slots[i] = static_cast<std::uint8_t>(e);
  }
  return slots;
}

constexpr auto kNameSlots = name_slots();

std::string_view table_name(std::string_view text) {
  for (std::size_t i = slot_of(text); kNameSlots[i] != kNoEntry; i = (i + 1) % kSlots)
    if (const Entry& e = kNames[kNameSlots[i]]; matches_key(e.first, text)) return e.second;
  return {};
}

// The family whose key is the longest part of `text` before one of its dots.
std::string_view family_name(std::string_view text) {
  const Entry* best = nullptr;
  for (const Entry& f : kFamilies) {
    const std::size_t n = f.first.size();
    if (text.size() > n && text[n] == '.' && matches_key(f.first, text.substr(0, n)) &&
        (!best || n > best->first.size()))
      best = &f;
  }
  return best ? best->second : std::string_view{};
}

}  // namespace

std::string builtin_app_display_name(std::string_view identifier) {
  const std::string_view trimmed = trim_unicode_space(identifier);
  if (trimmed.empty()) return {};
  if (auto name = table_name(trimmed); !name.empty()) return std::string(name);
  if (auto name = family_name(trimmed); !name.empty()) return std::string(name);
  const auto dot = trimmed.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == trimmed.size()) return std::string(trimmed);
  return std::string(trimmed.substr(dot + 1));
}

}  // namespace tobrin::unback::apps
