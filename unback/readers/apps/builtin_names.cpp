#include "unback/readers/apps/builtin_names.h"

#include <algorithm>
#include <array>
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

// A table in key-length order, entries of one length kept in their order:
// a look-up compares only the keys of the text's length.
template <std::size_t N>
constexpr std::array<Entry, N> by_key_length(std::array<Entry, N> table) {
  for (std::size_t i = 1; i < N; ++i)
    for (std::size_t j = i; j > 0 && table[j - 1].first.size() > table[j].first.size(); --j)
      std::swap(table[j - 1], table[j]);
  return table;
}

template <std::size_t N>
std::string_view lookup(const std::array<Entry, N>& by_length, std::string_view text) {
  auto it = std::lower_bound(by_length.begin(), by_length.end(), text.size(),
                             [](const Entry& e, std::size_t size) { return e.first.size() < size; });
  for (; it != by_length.end() && it->first.size() == text.size(); ++it)
    if (matches_key(it->first, text)) return it->second;
  return {};
}

constexpr auto kNamesByLength = by_key_length(kNames);
constexpr auto kFamiliesByLength = by_key_length(kFamilies);

}  // namespace

std::string builtin_app_display_name(std::string_view identifier) {
  const std::string_view trimmed = trim_unicode_space(identifier);
  if (trimmed.empty()) return {};
  if (auto name = lookup(kNamesByLength, trimmed); !name.empty()) return std::string(name);
  std::string_view family = trimmed;
  for (auto dot = family.rfind('.'); dot != std::string_view::npos; dot = family.rfind('.')) {
    family = family.substr(0, dot);
    if (auto name = lookup(kFamiliesByLength, family); !name.empty()) return std::string(name);
  }
  const auto dot = trimmed.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == trimmed.size()) return std::string(trimmed);
  return std::string(trimmed.substr(dot + 1));
}

}  // namespace tobrin::unback::apps
