#include "unback/readers/apps/builtin_names.h"

#include <array>
#include <cstdint>

#include "base/strings.h"
#include "base/utf8.h"
#include "i18n/catalogue.h"

namespace tobrin::unback::apps {
namespace {

// A built-in app's name in the two languages of the interface.
struct Entry {
  std::string_view key, zh, en;
};

// Keys in lower case.
constexpr std::array<Entry, 56> kNames = {{
    {"findmy", "查找", "Find My"},
    {"com.apple.findmy", "查找", "Find My"},
    {"home", "家庭", "Home"},
    {"com.apple.home", "家庭", "Home"},
    {"files", "文件", "Files"},
    {"com.apple.documentsapp", "文件", "Files"},
    {"com.apple.files", "文件", "Files"},
    {"stickers", "贴纸", "Stickers"},
    {"com.apple.stickers", "贴纸", "Stickers"},
    {"climate", "温控", "Climate"},
    {"com.apple.home.climate", "温控", "Climate"},
    {"passwords", "密码", "Passwords"},
    {"com.apple.passwords", "密码", "Passwords"},
    {"com.apple.batterycenter", "电池", "Batteries"},
    {"com.apple.bridge", "Watch", "Watch"},
    {"com.apple.camera", "相机", "Camera"},
    {"com.apple.fitness", "健身", "Fitness"},
    {"com.apple.games", "游戏", "Games"},
    {"com.apple.health", "健康", "Health"},
    {"com.apple.maps", "地图", "Maps"},
    {"com.apple.mobilecal", "日历", "Calendar"},
    {"com.apple.mobilemail", "邮件", "Mail"},
    {"com.apple.mobilephone", "电话", "Phone"},
    {"com.apple.mobilesafari", "Safari", "Safari"},
    {"com.apple.mobileslideshow", "照片", "Photos"},
    {"com.apple.mobiletimer", "时钟", "Clock"},
    {"com.apple.mobilesms", "信息", "Messages"},
    {"com.apple.music", "音乐", "Music"},
    {"com.apple.passbook", "钱包", "Wallet"},
    {"com.apple.preferences", "设置", "Settings"},
    {"com.apple.stocks", "股市", "Stocks"},
    {"com.apple.translate", "翻译", "Translate"},
    {"com.apple.tv", "TV", "TV"},
    {"com.apple.weather", "天气", "Weather"},
    {"compass", "指南针", "Compass"},
    {"com.apple.compass", "指南针", "Compass"},
    {"com.apple.calculator", "计算器", "Calculator"},
    {"com.apple.mobilenotes", "备忘录", "Notes"},
    {"com.apple.reminders", "提醒事项", "Reminders"},
    {"com.apple.voicememos", "语音备忘录", "Voice Memos"},
    {"com.apple.facetime", "FaceTime通话", "FaceTime"},
    {"com.apple.appstore", "App Store", "App Store"},
    {"com.apple.ibooks", "图书", "Books"},
    {"com.apple.books", "图书", "Books"},
    {"com.apple.podcasts", "播客", "Podcasts"},
    {"com.apple.mobileaddressbook", "通讯录", "Contacts"},
    {"com.apple.shortcuts", "快捷指令", "Shortcuts"},
    {"com.apple.measure", "测距仪", "Measure"},
    {"com.apple.magnifier", "放大器", "Magnifier"},
    {"com.apple.tips", "提示", "Tips"},
    {"com.apple.freeform", "无边记", "Freeform"},
    {"com.apple.journal", "手记", "Journal"},
    {"com.apple.mobileme.fmf1", "查找朋友", "Find Friends"},
    {"com.apple.mobilestore", "Apple Store", "Apple Store"},
    {"com.apple.videos", "视频", "Videos"},
    {"com.apple.news", "新闻", "News"},
}};

// Bundle-id families: an identifier that extends one of these by "." and more.
constexpr std::array<Entry, 4> kFamilies = {{
    {"com.apple.documentsapp", "文件", "Files"},
    {"com.apple.findmy", "查找", "Find My"},
    {"com.apple.home", "家庭", "Home"},
    {"com.apple.weather", "天气", "Weather"},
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
    std::size_t i = slot_of(kNames[e].key);
    while (slots[i] != kNoEntry && kNames[slots[i]].key != kNames[e].key) i = (i + 1) % kSlots;
    if (slots[i] == kNoEntry) slots[i] = static_cast<std::uint8_t>(e);
  }
  return slots;
}

constexpr auto kNameSlots = name_slots();

// The name in the language the user reads.
std::string_view shown(const Entry& e) { return i18n::is_english() ? e.en : e.zh; }

std::string_view table_name(std::string_view text) {
  for (std::size_t i = slot_of(text); kNameSlots[i] != kNoEntry; i = (i + 1) % kSlots)
    if (const Entry& e = kNames[kNameSlots[i]]; matches_key(e.key, text)) return shown(e);
  return {};
}

// The family whose key is the longest part of `text` before one of its dots.
std::string_view family_name(std::string_view text) {
  const Entry* best = nullptr;
  for (const Entry& f : kFamilies) {
    const std::size_t n = f.key.size();
    if (text.size() > n && text[n] == '.' && matches_key(f.key, text.substr(0, n)) &&
        (!best || n > best->key.size()))
      best = &f;
  }
  return best ? shown(*best) : std::string_view{};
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
