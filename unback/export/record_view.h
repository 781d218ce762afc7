// Typed reads of one record of an export payload (a JSON object as a reader
// wrote it). A field that is missing or null reads as empty, zero or false;
// a field of another JSON type throws PayloadError, which the table builder
// turns into its error. Internal to unback/export.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tobrin::unback::export_ {

struct PayloadError {
  std::string message;
};

class RecordView {
 public:
  // `json` must be an object or null (a null record has every field empty).
  RecordView(const nlohmann::json& json, std::string where);

  std::string text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  double real(std::string_view key) const;
  bool flag(std::string_view key) const;
  // The records of a list field (empty for a missing or null one).
  std::vector<RecordView> list(std::string_view key) const;

 private:
  const nlohmann::json* field(std::string_view key) const;
  [[noreturn]] void wrong_type(std::string_view key, std::string_view want) const;
  const nlohmann::json* json_;
  std::string where_;
};

inline constexpr int kMaxPayloadDepth = 32;

// The payload's JSON value: blank text is null; text that is not JSON or is
// nested deeper than kMaxPayloadDepth fails (kMalformed).
Result<nlohmann::json> parse_payload_json(std::string_view payload);

// The records of a payload array ("null" gives none).
std::vector<RecordView> payload_records(const nlohmann::json& payload, std::string_view where);

}  // namespace tobrin::unback::export_
