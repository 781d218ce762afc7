// Accounts that the device had configured, from an extracted backup tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"
#include "unback/readers/personal/app_names.h"

namespace tobrin::unback::personal {

struct Account {
  std::int64_t ID = 0;
  std::string Description;
  std::string Username;
  std::string Identifier;
  std::string Type;
  std::string TypeID;
  std::string OwningBundle;
  std::string OwningName;
  std::int64_t Active = 0;
  std::int64_t Authenticated = 0;
  std::int64_t Visible = 0;
  static constexpr auto json_fields() {
    return std::tuple{json_field("ID", &Account::ID),
                      json_field("Description", &Account::Description),
                      json_field("Username", &Account::Username),
                      json_field("Identifier", &Account::Identifier),
                      json_field("Type", &Account::Type),
                      json_field("TypeID", &Account::TypeID),
                      json_field("OwningBundle", &Account::OwningBundle),
                      json_field("OwningName", &Account::OwningName),
                      json_field("Active", &Account::Active),
                      json_field("Authenticated", &Account::Authenticated),
                      json_field("Visible", &Account::Visible)};
  }
};

// In query order; [] without the database or when its tables do not match.
// `names` is asked once, after the rows were read.
Result<std::vector<Account>> read_accounts(const std::string& unback_path, const AppNamesSource& names);

}  // namespace tobrin::unback::personal
