/*
 * Builds result envelopes and turns them into a JSON tree or JSON text. Data travels either as a
 * tree in Data or as finished text in DataText, and both output forms check DataText first.
 * Failures put a localized message in Data and the raw text in Error.
 */
#include "core/api_result.h"

#include "i18n/catalogue.h"

namespace tobrin::core {

nlohmann::ordered_json ApiResult::to_json() const {
  nlohmann::ordered_json j;
  j["Status"] = Status;
  j["Data"] = DataText ? DataText->parse() : Data;
  j["Error"] = Error;
  return j;
}

JsonText ApiResult::to_text() const {
  JsonWriter w;
  // The envelope around an empty Data and Error, {"Status":0,"Data":,"Error":""}, is 31 bytes, so
  // 40 leaves a little room for escapes in Error.
  if (DataText) w.reserve(DataText->str().size() + Error.size() + 40);
  w.begin_object();
  w.key("Status");
  w.integer(Status);
  w.key("Data");
  if (DataText) {
    w.text(*DataText);
  } else {
    w.tree(Data);
  }
  w.key("Error");
  w.string(Error);
  w.end_object();
  return w.finish();
}

namespace {
constexpr std::string_view kDefaultMessage = "operation_fail";
}  // namespace

ApiResult ok(nlohmann::ordered_json data) { return ApiResult{kStatusOk, std::move(data), "", std::nullopt}; }

ApiResult ok_text(JsonText data) { return ApiResult{kStatusOk, nullptr, "", std::move(data)}; }

ApiResult error_result_text(std::string_view text) {
  std::string message;
  bool matched = false;
  for (const ErrorMessageRule& rule : error_message_table()) {
    if (text.find(rule.fragment) != std::string_view::npos) {
      message = i18n::localize(rule.message_id);
      matched = true;
      break;
    }
  }
  // No text at all still tells the user something.
  if (!matched) message = i18n::localize(text.empty() ? kDefaultMessage : text);
  // Error keeps the untranslated text even when a table row supplied the message.
  return ApiResult{kStatusFailed, std::move(message), std::string(text), std::nullopt};
}

ApiResult error_result(const tobrin::Error& error) { return error_result_text(error.text()); }

ApiResult error_result_none() { return error_result_text(""); }

ApiResult message_failure(std::string_view message_id) {
  std::string text = i18n::localize(message_id);
  return ApiResult{kStatusFailed, text, text, std::nullopt};
}

}  // namespace tobrin::core
