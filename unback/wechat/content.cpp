#include "unback/wechat/content.h"

#include <array>
#include <map>
#include <utility>

#include "base/utf8.h"
#include "i18n/catalogue.h"
#include "i18n/message_format.h"
#include "unback/wechat/patterns.h"
#include "unback/wechat/text.h"
#include "unback/wechat/wechat_words.h"
#include "unback/wechat/zstd_decoder.h"

namespace tobrin::unback::wechat {
namespace {

constexpr std::array<std::pair<std::int64_t, std::string_view>, 10> kTypeKeys{{
    {1, "export_wechat_msg_text"},
    {3, "export_wechat_msg_image"},
    {34, "export_wechat_msg_voice"},
    {43, "export_wechat_msg_video"},
    {47, "export_wechat_msg_sticker"},
    {48, "export_wechat_msg_location"},
    {49, "export_wechat_msg_app"},
    {50, "export_wechat_msg_call"},
    {10000, "export_wechat_msg_system"},
    {10002, "export_wechat_msg_system"},
}};

// The emoji codes of stored texts.
const std::map<std::string, std::string, std::less<>>& text_codes() {
  static const std::map<std::string, std::string, std::less<>> codes{
      {"微笑", "🙂"}, {"撇嘴", "😟"}, {"色", "😍"},   {"发呆", "😳"}, {"得意", "😎"}, {"流泪", "😢"},
      {"害羞", "😊"}, {"睡", "😴"},   {"大哭", "😭"}, {"尴尬", "😅"}, {"发怒", "😠"}, {"调皮", "😜"},
      {"呲牙", "😁"}, {"惊讶", "😮"}, {"难过", "🙁"}, {"捂脸", "🤦"}, {"奸笑", "😏"}, {"机智", "🤓"},
      {"Smile", "🙂"}, {"Grimace", "😟"}, {"Drool", "😍"}, {"Scowl", "😳"}, {"Chill", "😎"}, {"Sob", "😭"},
      {"Shy", "😊"}, {"Sleep", "😴"}, {"Cry", "😢"}, {"Awkward", "😅"}, {"Angry", "😠"}, {"Tongue", "😜"},
      {"Grin", "😁"}, {"Surprise", "😮"}, {"Frown", "🙁"}, {"Facepalm", "🤦"}, {"Smirk", "😏"}, {"Smart", "🤓"},
      {"OK", "👌"}, {"ThumbsUp", "👍"}, {"强", "👍"}, {"握手", "🤝"}, {"玫瑰", "🌹"}, {"爱心", "❤️"},
  };
  return codes;
}

}  // namespace

std::string_view wechat_message_type_key(std::int64_t type) {
  for (const auto& [t, key] : kTypeKeys)
    if (t == type) return key;
  return {};
}

std::string wechat_message_type_label(std::int64_t type) {
  const auto key = wechat_message_type_key(type);
  if (!key.empty()) return i18n::localize(key);
  return i18n::format_message(i18n::localize(words::kUnknownTypeKey), {i18n::FormatArg(type)});
}

std::string bracketed(std::string_view key) { return "[" + i18n::localize(key) + "]"; }
std::string undecoded_text_placeholder() { return bracketed(words::kUndecodedKey); }

std::string replace_text_codes(std::string_view text) {
  const auto& codes = text_codes();
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '[') {
      const std::size_t close = text.find(']', i + 1);
      if (close != std::string_view::npos) {
        auto it = codes.find(text.substr(i + 1, close - i - 1));
        if (it != codes.end()) {
          out += it->second;
          i = close + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

std::string parse_wechat_app_message(ByteView decoded, std::string_view raw) {
  const std::string_view s = as_chars(decoded);
  if (contains_wechat_marker(s) || contains_wechat_marker(raw)) return bracketed(words::kAppMarkerKey);
  if (auto m = patterns().app_title.first_match(s)) {
    auto title = std::string(trim_unicode_space(html_unescape(m->groups.at(0))));
    if (!title.empty()) return title;
  }
  const auto best = longest_han_segment(decoded);
  if (count_han(best) >= 2) return from_first_han(best);
  return bracketed(words::kAppFallbackKey);
}

std::string wechat_message_summary(ByteView decoded) {
  const auto text = printable_text(decoded);
  if (auto m = patterns().system_summary.first_match(text); m && !m->whole.empty()) return m->whole;
  const auto best = longest_han_segment(decoded);
  if (count_han(best) >= 2) return from_first_han(best);
  return bracketed(words::kSystemFallbackKey);
}

MessageContent wechat_message_content(std::int64_t type, ByteView stored) {
  const auto d = zstd_decode_all(stored);
  MessageContent out;
  // A text keeps the lines and tabs it was written with; other kinds are markup.
  out.raw_content = type == 1 ? printable_lines(d.bytes) : printable_text(d.bytes);
  switch (type) {
    case 1:
      if (d.compressed && !d.ok) {
        out.content = undecoded_text_placeholder();
        out.raw_content.clear();
      } else if (!out.raw_content.empty()) {
        out.content = replace_text_codes(out.raw_content);
      } else {
        out.content = bracketed(words::kEmptyTextKey);
      }
      break;
    case 3: case 34: case 43: case 47: case 48: case 50:
      out.content = bracketed(wechat_message_type_key(type));
      break;
    case 49:
      out.content = parse_wechat_app_message(d.bytes, out.raw_content);
      break;
    case 10000: case 10002:
      out.content = wechat_message_summary(d.bytes);
      break;
    default:
      out.content = contains_wechat_marker(out.raw_content) ? bracketed(words::kOtherMarkerKey)
                                                             : "[" + wechat_message_type_label(type) + "]";
  }
  return out;
}

}  // namespace tobrin::unback::wechat
