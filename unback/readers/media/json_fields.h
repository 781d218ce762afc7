// Typed reads of one record the viewer sent back (a JSON object as our
// reader wrote it): a missing or null field leaves the default; a field of
// another JSON type makes the record an error that names the field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tobrin::unback::media {

class JsonFields {
 public:
  // `what` names the record in errors ("photo record").
  JsonFields(const nlohmann::json& record, std::string_view what);

  void text(std::string_view key, std::string& out);
  void integer(std::string_view key, std::int64_t& out);
  void real(std::string_view key, double& out);
  void flag(std::string_view key, bool& out);

  // The first misfit, if any.
  Result<void> result() const;

 private:
  const nlohmann::json* field(std::string_view key) const;
  void misfit(std::string_view key, std::string_view want);
  const nlohmann::json& record_;
  std::string what_;
  std::string error_;
};

}  // namespace tobrin::unback::media
