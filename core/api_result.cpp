#include "core/api_result.h"

#include "core/catalogue.h"

namespace tobrin::core {

nlohmann::ordered_json ApiResult::to_json() const {
  nlohmann::ordered_json j;
  j["Status"] = Status;
  j["Data"] = Data;
  j["Error"] = Error;
  return j;
}

ApiResult ok(nlohmann::ordered_json data) { return ApiResult{kStatusOk, std::move(data), ""}; }

ApiResult error_result_text(std::string_view text) {
  std::string message;
  bool matched = false;
  for (const ErrorMessageRule& rule : error_message_table()) {
    if (text.find(rule.fragment) != std::string_view::npos) {
      message = localize(rule.message_id);
      matched = true;
      break;
    }
  }
  if (!matched) message = localize(text);
  return ApiResult{kStatusFailed, std::move(message), std::string(text)};
}

ApiResult error_result(const tobrin::Error& error) { return error_result_text(error.text()); }

ApiResult error_result_none() { return error_result_text(""); }

ApiResult message_failure(std::string_view message_id) {
  std::string text = localize(message_id);
  return ApiResult{kStatusFailed, text, text};
}

}  // namespace tobrin::core
