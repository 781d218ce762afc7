#include "services/devices/part_notes.h"

#include <ctime>
#include <mutex>
#include <regex>

#include "base/log.h"
#include "base/strings.h"
#include "services/devices/sheet_keys.h"

namespace tobrin::services::devices {

// The table as shipped.
const std::string_view kPartVendorTableJson =
    R"({"battery":{"F5D":"desay_huizhou","F8Y":"sunwoda","FG9":"simplo"},)"
    R"("camera":{"F0W":"foxconn","F6D":"ofilm","G8R":"ofilm","DN8":"lg_innotek","DNL":"sharp","GCF":"lg_innotek"},)"
    R"("display":{"F7C":"toshiba","G9N":"samsung_display","G9P":"samsung_display","G9Q":"samsung_display",)"
    R"("GVC":"lg_display","GH3":"lg_display"},"board":{}})";

namespace {

// Characters 4 to 7 of a component serial: year digit, two-digit week, weekday.
const std::regex& date_pattern() {
  static const std::regex re("^[A-Z0-9]{3}([0-9])([0-9]{2})([0-9])");
  return re;
}

bool is_byte_list(const nlohmann::ordered_json& v) {
  if (!v.is_array()) return false;
  for (const auto& x : v)
    if (!x.is_number_unsigned() && !(x.is_number_integer() && x.get<std::int64_t>() >= 0)) return false;
  for (const auto& x : v)
    if (x.get<std::uint64_t>() > 255) return false;
  return true;
}

}  // namespace

std::optional<PartVendorTable> parse_part_vendor_table(std::string_view json, std::string* error) {
  try {
    auto doc = nlohmann::json::parse(json);
    PartVendorTable t;
    for (auto& [part, codes] : doc.items()) {
      auto& row = t[part];
      for (auto& [code, vendor] : codes.items()) row[code] = vendor.get<std::string>();
    }
    return t;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return std::nullopt;
  }
}

const PartVendorTable& part_vendor_table() {
  static std::once_flag once;
  static PartVendorTable table;
  std::call_once(once, [] {
    std::string error;
    auto t = parse_part_vendor_table(kPartVendorTableJson, &error);
    if (!t) {
      log::error("part vendor table does not parse", {{"error", error}});
      return;
    }
    table = std::move(*t);
  });
  return table;
}

int local_current_year() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

std::string decode_manufacture_date(std::string_view serial, int current_year) {
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(serial.begin(), serial.end(), m, date_pattern())) return {};
  int digit = std::stoi(m[1].str());
  int week = std::stoi(m[2].str());
  int day = std::stoi(m[3].str());
  if (week < 1 || week > 53 || day < 1 || day > 7) return {};
  int decade = current_year - (current_year % 10);
  int year = decade + digit;
  if (year > current_year) year -= 10;
  using namespace std::chrono;
  sys_days jan1 = sys_days(std::chrono::year(year) / January / 1);
  unsigned w = weekday(jan1).c_encoding();  // Sunday = 0
  sys_days date = jan1 - days(w) + days(7 * (week - 1) + day);
  year_month_day ymd(date);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

std::string decode_manufacture_date(std::string_view serial) {
  return decode_manufacture_date(serial, local_current_year());
}

std::optional<PartVendorInfo> lookup_part_vendor(std::string_view serial, std::string_view part,
                                                 std::string_view label, int current_year) {
  std::string s = ascii_upper(trim(serial));
  if (s.size() < 7) return std::nullopt;
  PartVendorInfo info;
  info.date = decode_manufacture_date(s, current_year);
  std::string code = s.substr(0, 3);
  const auto& table = part_vendor_table();
  if (auto p = table.find(part); p != table.end()) {
    if (auto c = p->second.find(code); c != p->second.end()) info.vendor = c->second;
  }
  if (info.vendor.empty()) {
    log::info("component serial has no known vendor code",
              {{"part", std::string(part)}, {"prefix", code}, {"device", std::string(label)}});
  }
  if (info.vendor.empty() && info.date.empty()) return std::nullopt;
  return info;
}

std::string value_to_string(const nlohmann::ordered_json* v) {
  if (v == nullptr || v->is_null()) return {};
  if (v->is_string()) return v->get<std::string>();
  if (is_byte_list(*v) && !v->empty()) {
    std::string s;
    for (const auto& x : *v) s.push_back(static_cast<char>(x.get<std::uint64_t>()));
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    return s;
  }
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  return v->dump();
}

void part_notes(nlohmann::ordered_json& sheet, int year) {
  auto at = [&](std::string_view key) -> const nlohmann::ordered_json* {
    auto it = sheet.find(key);
    return it == sheet.end() ? nullptr : &*it;
  };
  std::string label = value_to_string(at(sheet_key::kDeviceName));
  nlohmann::ordered_json notes = nlohmann::ordered_json::object();
  auto note = [&](const std::string& serial, std::string_view part, std::string_view key) {
    if (serial.empty()) return;
    if (auto n = lookup_part_vendor(serial, part, label, year)) notes[std::string(key)] = n->to_json();
  };
  note(value_to_string(at(sheet_key::kMlbSerialNumber)), "board", "board");
  if (const auto* b = at(sheet_key::kBattery); b != nullptr && b->is_object()) {
    auto s = b->find("Serial");
    if (s != b->end() && s->is_string()) note(s->get<std::string>(), "battery", "battery");
  }
  if (const auto* c = at(sheet_key::kCamera); c != nullptr && c->is_object()) {
    auto member = [&](std::string_view k) -> const nlohmann::ordered_json* {
      auto it = c->find(k);
      return it == c->end() ? nullptr : &*it;
    };
    note(value_to_string(member(sheet_key::kBackCamera)), "camera", "backCamera");
    note(value_to_string(member(sheet_key::kFrontCamera)), "camera", "frontCamera");
  }
  std::string panel = value_to_string(at(sheet_key::kDisplayPanelId));
  if (!panel.empty()) note(panel.substr(0, panel.find('+')), "display", "display");
  if (!notes.empty()) sheet[sheet_key::kPartNotes] = std::move(notes);
}

void part_notes(nlohmann::ordered_json& sheet) { part_notes(sheet, local_current_year()); }

}  // namespace tobrin::services::devices
