#include "services/devices/model_table.h"

#include <map>
#include <mutex>

#include "base/log.h"
#include "services/devices/sheet_keys.h"

namespace tobrin::services::devices {
namespace {

using Table = std::map<std::string, DeviceModelSpec, std::less<>>;

std::optional<ScreenSpec> screen_from(const nlohmann::json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_object()) return std::nullopt;
  ScreenSpec s;
  s.size = it->value("size", 0.0);
  s.type = it->value("type", std::string());
  s.ppi = it->value("ppi", std::int64_t{0});
  s.refresh = it->value("refresh", std::int64_t{0});
  s.width = it->value("width", std::int64_t{0});
  s.height = it->value("height", std::int64_t{0});
  return s;
}

const Table& table() {
  static std::once_flag once;
  static Table loaded;
  std::call_once(once, [] {
    std::string error;
    auto t = parse_device_model_table(kDeviceModelTableJson, &error);
    if (!t) {
      log::error("device model table does not parse", {{"error", error}});
      return;
    }
    loaded = std::move(*t);
  });
  return loaded;
}

// Absent, null, a zero number or empty text: the sheet has no real value.
bool unusable(const nlohmann::ordered_json& sheet, std::string_view key) {
  auto it = sheet.find(key);
  if (it == sheet.end() || it->is_null()) return true;
  if (it->is_number_integer()) return it->get<std::int64_t>() == 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == 0;
  if (it->is_number_float()) return it->get<double>() == 0.0;
  if (it->is_string()) return it->get_ref<const std::string&>().empty();
  return false;
}

}  // namespace

std::optional<Table> parse_device_model_table(std::string_view json, std::string* error) {
  try {
    nlohmann::json doc = nlohmann::json::parse(json);
    if (!doc.is_object()) throw std::runtime_error("the document is not an object");
    Table t;
    for (auto& [type, row] : doc.items()) {
      if (!row.is_object()) throw std::runtime_error("row " + type + " is not an object");
      DeviceModelSpec s;
      s.name = row.value("name", std::string());
      s.chip = row.value("chip", std::string());
      s.ram = row.value("ram", 0.0);
      s.ram_high = row.value("ramHigh", 0.0);
      s.width = row.value("width", std::int64_t{0});
      s.height = row.value("height", std::int64_t{0});
      s.screen = screen_from(row, "screen");
      s.outer_screen = screen_from(row, "outerScreen");
      t.emplace(type, std::move(s));
    }
    return t;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return std::nullopt;
  }
}

std::optional<DeviceModelSpec> lookup_device_model(std::string_view product_type) {
  const Table& t = table();
  auto it = t.find(product_type);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

std::size_t device_model_count() { return table().size(); }

void model_hardware_info(nlohmann::ordered_json& sheet) {
  auto pt = sheet.find(sheet_key::kProductType);
  if (pt == sheet.end() || !pt->is_string() || pt->get_ref<const std::string&>().empty()) return;
  std::string product_type = pt->get<std::string>();
  auto row = lookup_device_model(product_type);
  if (!row) {
    log::info("device model not in the model table", {{"product_type", product_type}});
    return;
  }
  if (unusable(sheet, sheet_key::kMarketingName)) sheet[sheet_key::kMarketingName] = row->name;
  if (unusable(sheet, sheet_key::kMainScreenWidth)) sheet[sheet_key::kMainScreenWidth] = row->width;
  if (unusable(sheet, sheet_key::kMainScreenHeight)) sheet[sheet_key::kMainScreenHeight] = row->height;
  if (!row->chip.empty()) sheet[sheet_key::kChipName] = row->chip;
  if (row->ram > 0) sheet[sheet_key::kRam] = row->ram;
  if (row->ram_high > 0) sheet[sheet_key::kRamHigh] = row->ram_high;
  if (row->screen) sheet[sheet_key::kScreen] = row->screen->to_json();
  if (row->outer_screen) sheet[sheet_key::kOuterScreen] = row->outer_screen->to_json();
}

}  // namespace tobrin::services::devices
