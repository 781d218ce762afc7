#include "unback/readers/media/json_fields.h"

#include <cmath>

namespace tobrin::unback::media {

JsonFields::JsonFields(const nlohmann::json& record, std::string_view what) : record_(record), what_(what) {
  if (!record_.is_object() && !record_.is_null()) error_ = what_ + ": not an object";
}

const nlohmann::json* JsonFields::field(std::string_view key) const {
  if (!record_.is_object()) return nullptr;
  const auto it = record_.find(key);
  if (it == record_.end() || it->is_null()) return nullptr;
  return &*it;
}

void JsonFields::misfit(std::string_view key, std::string_view want) {
  if (error_.empty()) error_ = what_ + ": \"" + std::string(key) + "\" is not " + std::string(want);
}

void JsonFields::text(std::string_view key, std::string& out) {
  const auto* v = field(key);
  if (v == nullptr) return;
  if (!v->is_string()) return misfit(key, "a text");
  out = v->get<std::string>();
}

void JsonFields::integer(std::string_view key, std::int64_t& out) {
  const auto* v = field(key);
  if (v == nullptr) return;
  if (v->is_number_integer()) {
    out = v->get<std::int64_t>();
    return;
  }
  // A whole number in real form (as a script may write it) is still one.
  const double d = v->is_number_float() ? v->get<double>() : NAN;
  if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15) return misfit(key, "an integer");
  out = static_cast<std::int64_t>(d);
}

void JsonFields::real(std::string_view key, double& out) {
  const auto* v = field(key);
  if (v == nullptr) return;
  if (!v->is_number()) return misfit(key, "a number");
  out = v->get<double>();
}

void JsonFields::flag(std::string_view key, bool& out) {
  const auto* v = field(key);
  if (v == nullptr) return;
  if (!v->is_boolean()) return misfit(key, "true or false");
  out = v->get<bool>();
}

Result<void> JsonFields::result() const {
  if (!error_.empty()) return fail(error_, ErrorKind::kMalformed);
  return {};
}

}  // namespace tobrin::unback::media
