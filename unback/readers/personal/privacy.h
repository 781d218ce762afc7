// Privacy permission decisions and the call history of an extracted backup
// tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"
#include "unback/readers/personal/app_names.h"

namespace tobrin::unback::personal {

struct TCCPermission {
  std::string Service;
  std::string Client;
  std::string ClientName;
  std::int64_t AuthValue = 0;
  std::int64_t LastModified = 0;
  static constexpr auto json_fields() {
    return std::tuple{json_field("Service", &TCCPermission::Service),
                      json_field("Client", &TCCPermission::Client),
                      json_field("ClientName", &TCCPermission::ClientName),
                      json_field("AuthValue", &TCCPermission::AuthValue),
                      json_field("LastModified", &TCCPermission::LastModified)};
  }
};

struct CallRecord {
  std::int64_t ID = 0;
  std::string Address;
  std::string Name;  // as stored; a caller without one is named by the number, else "unknown"
  std::int64_t Date = 0;  // Unix seconds; 0 for a stored time of 0 or less
  std::int64_t Duration = 0;
  std::int64_t Originated = 0;
  std::int64_t Answered = 0;
  std::int64_t CallType = 0;
  static constexpr auto json_fields() {
    return std::tuple{json_field("ID", &CallRecord::ID),
                      json_field("Address", &CallRecord::Address),
                      json_field("Name", &CallRecord::Name),
                      json_field("Date", &CallRecord::Date),
                      json_field("Duration", &CallRecord::Duration),
                      json_field("Originated", &CallRecord::Originated),
                      json_field("Answered", &CallRecord::Answered),
                      json_field("CallType", &CallRecord::CallType)};
  }
};

// `names` is asked once the query ran (not for a tree without permissions).
Result<std::vector<TCCPermission>> read_permissions(const std::string& unback_path, const AppNamesSource& names);
Result<std::vector<CallRecord>> read_call_history(const std::string& unback_path);

// The call type's label in the current language: phone (1), FaceTime video
// (8), FaceTime audio (16), anything else.
std::string call_type_label(std::int64_t code);

}  // namespace tobrin::unback::personal
