#include "i18n/catalogue.h"

#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

namespace tobrin::i18n {
namespace {

struct LanguageState {
  std::shared_mutex mu;
  std::shared_ptr<const MessageBundle> bundle;
  std::string language{kLanguageChinese};
};

LanguageState& state() {
  static LanguageState s;
  return s;
}

const MessageTable& table_for(const MessageBundle& b, std::string_view language) {
  return language == kLanguageEnglish ? b.en : b.zh;
}

std::string lookup(const std::shared_ptr<const MessageBundle>& b, std::string_view language,
                   std::string_view id) {
  if (!b || id.empty()) return std::string(id);
  const std::string* text = table_for(*b, language).find(id);
  return text ? *text : std::string(id);
}

}  // namespace

Result<MessageTable> MessageTable::parse(std::string_view json) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(json, nullptr, false);
  if (doc.is_discarded()) return fail("message catalogue: not valid JSON", ErrorKind::kMalformed);
  if (!doc.is_object()) return fail("message catalogue: top level is not an object", ErrorKind::kMalformed);
  MessageTable t;
  for (auto& [key, value] : doc.items()) {
    if (!value.is_string()) {
      return fail("message catalogue: value of \"" + key + "\" is not a string", ErrorKind::kMalformed);
    }
    t.ids_.push_back(key);
    t.texts_.emplace(key, value.get<std::string>());
  }
  return t;
}

const std::string* MessageTable::find(std::string_view id) const {
  if (id.empty()) return nullptr;
  auto it = texts_.find(id);
  return it == texts_.end() ? nullptr : &it->second;
}

Result<void> load_message_bundle_from(std::string_view en_json, std::string_view zh_json) {
  auto en = MessageTable::parse(en_json);
  if (!en) return fail_wrap("load en.json", std::move(en).error());
  auto zh = MessageTable::parse(zh_json);
  if (!zh) return fail_wrap("load zh.json", std::move(zh).error());
  auto bundle = std::make_shared<const MessageBundle>(MessageBundle{std::move(*en), std::move(*zh)});
  std::unique_lock lock(state().mu);
  state().bundle = std::move(bundle);
  return {};
}

Result<void> load_message_bundle() {
  return load_message_bundle_from(embedded_catalogue_en(), embedded_catalogue_zh());
}

void reset_message_bundle_ForTesting() {
  std::unique_lock lock(state().mu);
  state().bundle.reset();
}

std::string localize(std::string_view id) {
  std::shared_ptr<const MessageBundle> b;
  std::string language;
  {
    std::shared_lock lock(state().mu);
    b = state().bundle;
    language = state().language;
  }
  return lookup(b, language, id);
}

std::string localize_in(std::string_view language, std::string_view id) {
  std::shared_ptr<const MessageBundle> b;
  {
    std::shared_lock lock(state().mu);
    b = state().bundle;
  }
  return lookup(b, language, id);
}

Result<void> select_language(std::string_view language) {
  if (language != kLanguageEnglish && language != kLanguageChinese) {
    return fail("unsupported language \"" + std::string(language) + "\" (use en-US or zh-CN)");
  }
  std::unique_lock lock(state().mu);
  state().language = std::string(language);
  return {};
}

std::string current_language() {
  std::shared_lock lock(state().mu);
  return state().language;
}

bool is_english() {
  std::shared_lock lock(state().mu);
  return state().language == kLanguageEnglish;
}

std::string language_for_locale(std::string_view locale) {
  if (locale.size() >= 2 && (locale[0] == 'z' || locale[0] == 'Z') &&
      (locale[1] == 'h' || locale[1] == 'H')) {
    return std::string(kLanguageChinese);
  }
  return std::string(kLanguageEnglish);
}

}  // namespace tobrin::i18n
