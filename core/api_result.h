// The result envelope of every bound method, and the error mapper that turns a
// failure into one.
//
// JSON form: {"Status": 0|1, "Data": <any>, "Error": "<raw error text>"}, keys
// in that order. Success envelopes are built with ok() (or ok_text() for Data
// already written as JSON text, spliced into the envelope as it is); failures only through
// error_result(), which picks the user's message from an ordered table of
// (fragment, message id) rows: the first row whose fragment occurs in the
// error's full text (case-sensitive substring) wins; with no match the text
// itself is looked up as a message id. The message is translated into the
// language current at the time of the call. Thread-safe, no state, no log.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_text.h"

namespace tobrin::core {

struct ApiResult {
  int Status = 0;
  nlohmann::ordered_json Data;  // null by default; keys keep their insertion order
  std::string Error;
  // When set, Data's text on the wire (Data itself stays null).
  std::optional<JsonText> DataText;

  // The envelope as a tree (DataText read back) and as the text sent.
  nlohmann::ordered_json to_json() const;
  JsonText to_text() const;
};

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusFailed = 1;

ApiResult ok(nlohmann::ordered_json data = nullptr);
ApiResult ok_text(JsonText data);

// Failure envelope of an error (full text with its causes).
ApiResult error_result(const tobrin::Error& error);
// Failure envelope of "no error": the default message ("operation_fail") and an empty Error.
ApiResult error_result_none();
// Failure envelope of a raw error text.
ApiResult error_result_text(std::string_view error_text);
// Failure envelope of a fixed message: its text in the current language as
// both Data and Error.
ApiResult message_failure(std::string_view message_id);

struct ErrorMessageRule {
  std::string_view fragment;
  std::string_view message_id;
};

// The ordered table error_result() walks.
std::span<const ErrorMessageRule> error_message_table();

}  // namespace tobrin::core
