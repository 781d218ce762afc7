#include "unback/export/record_view.h"

#include <limits>

#include "base/strings.h"

namespace tobrin::unback::export_ {

RecordView::RecordView(const nlohmann::json& json, std::string where) : json_(&json), where_(std::move(where)) {
  if (!json.is_object() && !json.is_null())
    throw PayloadError{where_ + ": a " + std::string(json.type_name()) + " where a record belongs"};
}

const nlohmann::json* RecordView::field(std::string_view key) const {
  if (!json_->is_object()) return nullptr;
  const auto it = json_->find(key);
  if (it == json_->end() || it->is_null()) return nullptr;
  return &*it;
}

void RecordView::wrong_type(std::string_view key, std::string_view want) const {
  throw PayloadError{where_ + ": field \"" + std::string(key) + "\" is a " + std::string(field(key)->type_name()) +
                     ", not " + std::string(want)};
}

std::string RecordView::text(std::string_view key) const {
  const auto* f = field(key);
  if (f == nullptr) return "";
  if (!f->is_string()) wrong_type(key, "a text");
  return f->get<std::string>();
}

std::int64_t RecordView::integer(std::string_view key) const {
  const auto* f = field(key);
  if (f == nullptr) return 0;
  if (f->is_number_integer() && !f->is_number_unsigned()) return f->get<std::int64_t>();
  if (f->is_number_unsigned() && f->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(f->get<std::uint64_t>());
  wrong_type(key, "a signed 64-bit integer");
}

double RecordView::real(std::string_view key) const {
  const auto* f = field(key);
  if (f == nullptr) return 0;
  if (!f->is_number()) wrong_type(key, "a number");
  return f->get<double>();
}

bool RecordView::flag(std::string_view key) const {
  const auto* f = field(key);
  if (f == nullptr) return false;
  if (!f->is_boolean()) wrong_type(key, "a boolean");
  return f->get<bool>();
}

std::vector<RecordView> RecordView::list(std::string_view key) const {
  const auto* f = field(key);
  if (f == nullptr) return {};
  if (!f->is_array()) wrong_type(key, "a list");
  return payload_records(*f, where_ + "." + std::string(key));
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

std::vector<RecordView> payload_records(const nlohmann::json& payload, std::string_view where) {
  std::vector<RecordView> out;
  if (payload.is_null()) return out;
  if (!payload.is_array())
    throw PayloadError{std::string(where) + ": a " + std::string(payload.type_name()) + " where a list belongs"};
  out.reserve(payload.size());
  for (std::size_t i = 0; i < payload.size(); ++i)
    out.emplace_back(payload[i], std::string(where) + "[" + std::to_string(i) + "]");
  return out;
}

}  // namespace tobrin::unback::export_
