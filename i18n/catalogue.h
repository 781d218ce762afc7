// The back end's message catalogue (English and Simplified Chinese, built into
// the program) and the process-wide current language.
//
// The process starts in "zh-CN". load_message_bundle() runs once at start;
// until it has succeeded, localize() returns every id unchanged. All functions
// are thread-safe: lookups take the language lock shared and only long enough
// to copy a reference; a lookup that started before a language change finishes
// in the old language.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tobrin::i18n {

inline constexpr std::string_view kLanguageEnglish = "en-US";
inline constexpr std::string_view kLanguageChinese = "zh-CN";

// One language's texts, parsed from a flat JSON object of id -> text.
class MessageTable {
 public:
  // Fails on malformed JSON, a non-object top level or a non-string value.
  static Result<MessageTable> parse(std::string_view json);
  // Nullptr when the id has no text (or is empty).
  const std::string* find(std::string_view id) const;
  // Ids in file order.
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  std::map<std::string, std::string, std::less<>> texts_;
  std::vector<std::string> ids_;
};

// Both languages; immutable once built.
struct MessageBundle {
  MessageTable en;
  MessageTable zh;
};

// The embedded catalogue files ("en.json", "zh.json").
std::string_view embedded_catalogue_en();
std::string_view embedded_catalogue_zh();

// Builds the bundle from the embedded files and installs it. The first
// malformed file is returned as the error and nothing is installed.
Result<void> load_message_bundle();
// Same, from given file contents (tests use it to install a broken catalogue).
Result<void> load_message_bundle_from(std::string_view en_json, std::string_view zh_json);
// Drops the bundle (back to "ids as texts"); for tests.
void reset_message_bundle_ForTesting();

// The id's text in the current language, or the id itself. Never fails.
std::string localize(std::string_view id);
// The text of `id` in a given language ("en-US" or "zh-CN"), or the id.
std::string localize_in(std::string_view language, std::string_view id);

// Accepts exactly "en-US" or "zh-CN"; any other value is refused with an error
// naming it, and nothing changes.
Result<void> select_language(std::string_view language);
std::string current_language();
bool is_english();
// "zh-CN" when the lower-cased locale has at least two characters and begins
// with "zh"; otherwise "en-US".
std::string language_for_locale(std::string_view locale);

}  // namespace tobrin::i18n
