// What the tests of a reader that answers data look at: its records in the
// form the viewer receives (by their field tables), and the full text of a
// failed read. Test code only.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"

namespace tobrin::test_util {

// The list of a read, null for a read that failed.
template <class T>
nlohmann::ordered_json records_json(const Result<std::vector<T>>& read) {
  if (!read) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : *read) out.push_back(to_json_record(r));
  return out;
}

// The one record of a read, null for a read that failed.
template <JsonRecord T>
nlohmann::ordered_json record_json(const Result<T>& read) {
  if (!read) return nullptr;
  return to_json_record(*read);
}

// "" for a read that worked.
template <class T>
std::string error_text(const Result<T>& read) {
  return read ? std::string() : read.error().text();
}

}  // namespace tobrin::test_util
