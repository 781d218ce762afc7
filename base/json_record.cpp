#include "base/json_record.h"

#include <cmath>
#include <limits>

namespace tobrin {
namespace {

std::string_view wanted(JsonWant want) {
  switch (want) {
    case JsonWant::kText: return "a text";
    case JsonWant::kInteger: return "an integer";
    case JsonWant::kNumber: return "a number";
    case JsonWant::kFlag: return "true or false";
    case JsonWant::kList: return "a list";
    case JsonWant::kRecord: return "an object";
  }
  return "of another type";
}

}  // namespace

bool json_int64(const nlohmann::json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return true;
  }
  if (!v.is_number_integer()) return false;
  out = v.get<std::int64_t>();
  return true;
}

bool json_whole_number(const nlohmann::json& v, std::int64_t& out) {
  if (!v.is_number_float()) return json_int64(v, out);
  const double d = v.get<double>();
  if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15) return false;
  out = static_cast<std::int64_t>(d);
  return true;
}

JsonFieldReader::JsonFieldReader(const nlohmann::json& object, JsonNumbers numbers)
    : object_(object), numbers_(numbers) {
  if (!object.is_object() && !object.is_null()) misfit("", JsonWant::kRecord);
}

const nlohmann::json* JsonFieldReader::member(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  const auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

void JsonFieldReader::misfit(std::string_view key, JsonWant want) {
  if (!misfit_) misfit_ = JsonMisfit{std::string(key), want};
}

void JsonFieldReader::text(std::string_view key, std::string& out) { json_detail::read_member(*this, key, out); }
void JsonFieldReader::integer(std::string_view key, std::int64_t& out) { json_detail::read_member(*this, key, out); }
void JsonFieldReader::real(std::string_view key, double& out) { json_detail::read_member(*this, key, out); }
void JsonFieldReader::flag(std::string_view key, bool& out) { json_detail::read_member(*this, key, out); }

Result<void> JsonFieldReader::result(std::string_view what) const {
  if (!misfit_) return {};
  if (misfit_->key.empty()) return fail(std::string(what) + ": not an object", ErrorKind::kMalformed);
  return fail(std::string(what) + ": \"" + misfit_->key + "\" is not " + std::string(wanted(misfit_->want)),
              ErrorKind::kMalformed);
}

}  // namespace tobrin
