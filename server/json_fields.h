// Reading the members of a decoded JSON object into a record, member by
// member: a missing member or JSON null leaves the field as it was; a member
// of the wrong type leaves it too and marks the read as failed, while the
// other members still decode (so a reader can use what is good).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tobrin::server {

// A JSON integer that fits 64 signed bits (never a fraction or an exponent form).
inline bool json_int64(const nlohmann::json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return true;
  }
  if (!v.is_number_integer()) return false;
  out = v.get<std::int64_t>();
  return true;
}

class FieldReader {
 public:
  explicit FieldReader(const nlohmann::json& object) : object_(object) {
    if (!object.is_object() && !object.is_null()) bad("");
  }

  void text(std::string_view key, std::string& out) {
    if (const auto* v = member(key)) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        bad(key);
      }
    }
  }

  void integer(std::string_view key, std::int64_t& out) {
    if (const auto* v = member(key)) {
      if (!json_int64(*v, out)) bad(key);
    }
  }

  // The member itself when present and not null, for records of its own.
  const nlohmann::json* member(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  void bad(std::string_view key) {
    if (ok_) first_bad_ = std::string(key);
    ok_ = false;
  }
  bool ok() const { return ok_; }
  const std::string& first_bad() const { return first_bad_; }

 private:
  const nlohmann::json& object_;
  bool ok_ = true;
  std::string first_bad_;
};

}  // namespace tobrin::server
