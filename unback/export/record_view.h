// Typed reads of one record of an export payload (a JSON object as a reader
// wrote it). A field that is missing or null reads as empty, zero or false.
// A field of another JSON type reads the same and is noted: the views of one
// payload (and the lists taken from them) share one note, which keeps the
// first misfit, and status() gives it as a kMalformed error that says where
// it is ("export payload[2].Attachments[0]: field ..."). A caller reads what
// it needs, then asks status() before it uses or writes anything.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tobrin::unback::export_ {

class RecordView {
 public:
  // A record with a note of its own. `json` must outlive the view; one that
  // is neither an object nor null is noted and reads as empty.
  RecordView(const nlohmann::json& json, std::string where);

  std::string text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  double real(std::string_view key) const;
  bool flag(std::string_view key) const;
  // The records of a list field (empty for a missing or null one, and for
  // one that is noted).
  std::vector<RecordView> list(std::string_view key) const;
  // Notes a fault the caller found in the record's contents.
  void refuse(std::string message) const;

  // The first misfit noted by any view sharing this one's note.
  Result<void> status() const;

 private:
  struct Note {
    std::optional<std::string> first;
  };
  friend Result<std::vector<RecordView>> payload_records(const nlohmann::json&, std::string_view);
  RecordView(const nlohmann::json& json, std::string where, std::shared_ptr<Note> note);
  const nlohmann::json* field(std::string_view key) const;
  void wrong_type(std::string_view key, std::string_view want) const;
  const nlohmann::json* json_;
  std::string where_;
  std::shared_ptr<Note> note_;
};

inline constexpr int kMaxPayloadDepth = 32;

// The payload's JSON value: blank text is null; text that is not JSON or is
// nested deeper than kMaxPayloadDepth fails (kMalformed).
Result<nlohmann::json> parse_payload_json(std::string_view payload);

// The records of a payload array ("null" gives none), sharing one note;
// kMalformed for a value that is no array or an element that is no record.
Result<std::vector<RecordView>> payload_records(const nlohmann::json& payload, std::string_view where);

// The first misfit noted while reading `records` (nothing for none).
Result<void> payload_status(const std::vector<RecordView>& records);

}  // namespace tobrin::unback::export_
