#include "unback/export/record_view.h"

#include "base/json_record.h"
#include "base/strings.h"

namespace tobrin::unback::export_ {

namespace {

std::string not_a_record(std::string_view where, const nlohmann::json& json) {
  return std::string(where) + ": a " + std::string(json.type_name()) + " where a record belongs";
}

std::string_view wanted(JsonWant want) {
  switch (want) {
    case JsonWant::kText: return "a text";
    case JsonWant::kInteger: return "a signed 64-bit integer";
    case JsonWant::kNumber: return "a number";
    case JsonWant::kFlag: return "a boolean";
    case JsonWant::kList: return "a list";
    case JsonWant::kRecord: return "a record";
  }
  return "of another type";
}

// What the field should have been when it is of another type; a record that
// is no object has no fields.
template <class T>
std::optional<JsonWant> read_field(const nlohmann::json& record, std::string_view key,
                                   void (JsonFieldReader::*read)(std::string_view, T&), T& out) {
  if (!record.is_object()) return std::nullopt;
  JsonFieldReader reader(record);
  (reader.*read)(key, out);
  if (reader.ok()) return std::nullopt;
  return reader.first_misfit()->want;
}

}  // namespace

RecordView::RecordView(const nlohmann::json& json, std::string where)
    : RecordView(json, std::move(where), std::make_shared<Note>()) {
  if (!json.is_object() && !json.is_null()) refuse(not_a_record(where_, json));
}

RecordView::RecordView(const nlohmann::json& json, std::string where, std::shared_ptr<Note> note)
    : json_(&json), where_(std::move(where)), note_(std::move(note)) {}

void RecordView::refuse(std::string message) const {
  if (!note_->first) note_->first = std::move(message);
}

Result<void> RecordView::status() const {
  if (note_->first) return fail(*note_->first, ErrorKind::kMalformed);
  return {};
}

const nlohmann::json* RecordView::field(std::string_view key) const {
  if (!json_->is_object()) return nullptr;
  const auto it = json_->find(key);
  if (it == json_->end() || it->is_null()) return nullptr;
  return &*it;
}

void RecordView::wrong_type(std::string_view key, std::string_view want) const {
  refuse(where_ + ": field \"" + std::string(key) + "\" is a " + std::string(field(key)->type_name()) + ", not " +
         std::string(want));
}

std::string RecordView::text(std::string_view key) const {
  std::string out;
  if (const auto want = read_field(*json_, key, &JsonFieldReader::text, out)) wrong_type(key, wanted(*want));
  return out;
}

std::int64_t RecordView::integer(std::string_view key) const {
  std::int64_t out = 0;
  if (const auto want = read_field(*json_, key, &JsonFieldReader::integer, out)) wrong_type(key, wanted(*want));
  return out;
}

double RecordView::real(std::string_view key) const {
  double out = 0;
  if (const auto want = read_field(*json_, key, &JsonFieldReader::real, out)) wrong_type(key, wanted(*want));
  return out;
}

bool RecordView::flag(std::string_view key) const {
  bool out = false;
  if (const auto want = read_field(*json_, key, &JsonFieldReader::flag, out)) wrong_type(key, wanted(*want));
  return out;
}

std::vector<RecordView> RecordView::list(std::string_view key) const {
  const auto* f = field(key);
  if (f == nullptr) return {};
  if (!f->is_array()) {
    wrong_type(key, "a list");
    return {};
  }
  const std::string where = where_ + "." + std::string(key);
  std::vector<RecordView> out;
  out.reserve(f->size());
  for (std::size_t i = 0; i < f->size(); ++i) {
    const auto& item = (*f)[i];
    std::string item_where = where + "[" + std::to_string(i) + "]";
    if (!item.is_object() && !item.is_null()) {
      refuse(not_a_record(item_where, item));
      return {};
    }
    out.push_back(RecordView(item, std::move(item_where), note_));
  }
  return out;
}

Result<nlohmann::json> parse_payload_json(std::string_view payload) {
  if (trim(payload).empty()) return nlohmann::json();
  bool too_deep = false;
  auto json = nlohmann::json::parse(
      payload,
      [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxPayloadDepth) too_deep = true;
        return !too_deep;
      },
      false);
  if (too_deep)
    return fail("export payload: nested deeper than " + std::to_string(kMaxPayloadDepth) + " levels",
                ErrorKind::kMalformed);
  if (json.is_discarded()) return fail("export payload: not valid JSON", ErrorKind::kMalformed);
  return json;
}

Result<std::vector<RecordView>> payload_records(const nlohmann::json& payload, std::string_view where) {
  std::vector<RecordView> out;
  if (payload.is_null()) return out;
  if (!payload.is_array())
    return fail(std::string(where) + ": a " + std::string(payload.type_name()) + " where a list belongs",
                ErrorKind::kMalformed);
  const auto note = std::make_shared<RecordView::Note>();
  out.reserve(payload.size());
  for (std::size_t i = 0; i < payload.size(); ++i) {
    std::string item_where = std::string(where) + "[" + std::to_string(i) + "]";
    if (!payload[i].is_object() && !payload[i].is_null())
      return fail(not_a_record(item_where, payload[i]), ErrorKind::kMalformed);
    out.push_back(RecordView(payload[i], std::move(item_where), note));
  }
  return out;
}

Result<void> payload_status(const std::vector<RecordView>& records) {
  if (records.empty()) return {};
  return records.front().status();
}

}  // namespace tobrin::unback::export_
