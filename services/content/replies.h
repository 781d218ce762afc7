// Backup contents as the bridge's replies: the readers and exporters below
// answer data or an error value; these turn either into an envelope.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/json_text.h"
#include "base/result.h"
#include "core/api_result.h"

namespace tobrin::services::content {

// Status 0 with the records (by their field tables) as a list, [] when
// there are none; the error's envelope otherwise.
template <class T>
core::ApiResult records_reply(const Result<std::vector<T>>& records) {
  if (!records) return core::error_result(records.error());
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (const auto& r : *records) data.push_back(to_json_record(r));
  return core::ok(std::move(data));
}

// Status 0 with the one record; the error's envelope otherwise.
template <class T>
core::ApiResult record_reply(const Result<T>& record) {
  if (!record) return core::error_result(record.error());
  return core::ok(to_json_record(*record));
}

// Status 0 with the text as Data (a data URL, "" for nothing to show); the
// error's envelope otherwise.
inline core::ApiResult text_reply(const Result<std::string>& text) {
  if (!text) return core::error_result(text.error());
  return core::ok(*text);
}

// Status 0 with Data spliced in as written; the error's envelope otherwise.
inline core::ApiResult json_text_reply(Result<JsonText> text) {
  if (!text) return core::error_result(text.error());
  return core::ok_text(std::move(*text));
}

}  // namespace tobrin::services::content
