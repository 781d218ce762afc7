// Component serial numbers: the maker from the first three characters (a
// table built into the program) and the manufacture date from a fixed
// pattern inside the serial; partNotes adds both to the information sheet.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tobrin::services::devices {

struct PartVendorInfo {
  std::string vendor;  // a vendor identifier of the table, or empty
  std::string date;    // "YYYY-MM-DD", or empty
  nlohmann::ordered_json to_json() const { return {{"vendor", vendor}, {"date", date}}; }
};

// part -> code -> vendor identifier.
using PartVendorTable = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

extern const std::string_view kPartVendorTableJson;
const PartVendorTable& part_vendor_table();
std::optional<PartVendorTable> parse_part_vendor_table(std::string_view json, std::string* error);

// The date the serial carries, relative to `current_year` (the latest year
// not after it that ends in the serial's year digit); empty when none.
std::string decode_manufacture_date(std::string_view serial, int current_year);
// The same with the local clock's year.
std::string decode_manufacture_date(std::string_view serial);

std::optional<PartVendorInfo> lookup_part_vendor(std::string_view serial, std::string_view part,
                                                 std::string_view label, int current_year);

// The text form of a sheet value (bytes lose trailing NULs and spaces).
std::string value_to_string(const nlohmann::ordered_json* v);

// Adds sheet["PartNotes"] when at least one note was found.
void part_notes(nlohmann::ordered_json& sheet, int current_year);
void part_notes(nlohmann::ordered_json& sheet);

int local_current_year();

}  // namespace tobrin::services::devices
