#include "services/devices/battery.h"

#include <cmath>
#include <functional>
#include <limits>
#include <strings.h>

#include "services/devices/json_value.h"
#include "services/devices/sheet_keys.h"

namespace tobrin::services::devices {
namespace {

using plist::Value;

const plist::Dictionary* dict_at(const plist::Dictionary& d, std::string_view key) {
  const Value* v = d.find(key);
  return v == nullptr ? nullptr : v->get_if<plist::Dictionary>();
}

// A number with an integral value inside the signed 64-bit range.
std::optional<std::int64_t> exact_int(const Value& v) {
  if (const auto* i = v.get_if<plist::Integer>()) {
    if (!i->is_signed && i->value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return i->as_signed();
  }
  if (const auto* r = v.get_if<plist::Real>()) {
    double d = r->value;
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

nlohmann::ordered_json any_value(const Value& v) {
  if (const auto* i = v.get_if<plist::Integer>())
    return i->is_signed ? static_cast<double>(i->as_signed()) : static_cast<double>(i->value);
  return plist_to_json(v, DataForm::kBase64);
}

struct FieldSetter {
  std::string_view name;
  // False when the member has the wrong kind.
  std::function<bool(BatteryInfo&, const Value&)> set;
};

bool set_int(std::int64_t& f, const Value& v) {
  auto i = exact_int(v);
  if (!i) return false;
  f = *i;
  return true;
}
bool set_any(std::optional<nlohmann::ordered_json>& f, const Value& v) {
  f = any_value(v);
  return true;
}

const std::vector<FieldSetter>& setters() {
  static const std::vector<FieldSetter> s = {
      {"Serial",
       [](BatteryInfo& b, const Value& v) {
         if (const auto* t = v.get_if<plist::String>()) {
           b.Serial = valid_utf8(t->value);
           return true;
         }
         if (const auto* d = v.get_if<plist::Data>()) {
           b.Serial = plist_to_json(Value(*d), DataForm::kBase64).get<std::string>();
           return true;
         }
         return false;
       }},
      {"CurrentCapacity", [](BatteryInfo& b, const Value& v) { return set_any(b.CurrentCapacity, v); }},
      {"CycleCount", [](BatteryInfo& b, const Value& v) { return set_any(b.CycleCount, v); }},
      {"AbsoluteCapacity", [](BatteryInfo& b, const Value& v) { return set_int(b.AbsoluteCapacity, v); }},
      {"NominalChargeCapacity", [](BatteryInfo& b, const Value& v) { return set_int(b.NominalChargeCapacity, v); }},
      {"DesignCapacity", [](BatteryInfo& b, const Value& v) { return set_int(b.DesignCapacity, v); }},
      {"Voltage", [](BatteryInfo& b, const Value& v) { return set_any(b.Voltage, v); }},
      {"BootVoltage", [](BatteryInfo& b, const Value& v) { return set_any(b.BootVoltage, v); }},
      {"AdapterDetailsVoltage", [](BatteryInfo& b, const Value& v) { return set_any(b.AdapterDetailsVoltage, v); }},
      {"AdapterDetailsWatts", [](BatteryInfo& b, const Value& v) { return set_any(b.AdapterDetailsWatts, v); }},
      {"ExternalConnected",
       [](BatteryInfo& b, const Value& v) {
         const auto* t = v.get_if<plist::Boolean>();
         if (t == nullptr) return false;
         b.ExternalConnected = t->value;
         return true;
       }},
      {"InstantAmperage", [](BatteryInfo& b, const Value& v) { return set_any(b.InstantAmperage, v); }},
      {"Temperature", [](BatteryInfo& b, const Value& v) { return set_any(b.Temperature, v); }},
      {"BatteryHealth", [](BatteryInfo& b, const Value& v) { return set_int(b.BatteryHealth, v); }},
  };
  return s;
}

}  // namespace

std::int64_t to_int64(const Value* v) {
  if (v == nullptr) return 0;
  if (const auto* i = v->get_if<plist::Integer>()) return i->as_signed();
  if (const auto* r = v->get_if<plist::Real>()) {
    double d = r->value;
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

Result<void> BatteryInfo::analyze_battery_data(const plist::Dictionary& wrapper) {
  const Value* reply = wrapper.find(registry::kReplyEntry);
  if (reply == nullptr) return {};
  const auto* result = reply->get_if<plist::Dictionary>();
  if (result == nullptr) return fail(std::string(kErrNoReplyDictionary));
  const plist::Dictionary* props = dict_at(*result, registry::kPropertiesMember);
  if (props == nullptr) return fail(std::string(kErrNoRegistryDictionary));

  if (const plist::Dictionary* adapter = dict_at(*props, registry::kAdapterDetails)) {
    if (const Value* v = adapter->find(registry::kAdapterVoltage)) AdapterDetailsVoltage = any_value(*v);
    if (const Value* v = adapter->find(registry::kAdapterWatts)) AdapterDetailsWatts = any_value(*v);
  }
  std::string first_bad;
  for (std::size_t i = 0; i < props->size(); ++i) {
    for (const FieldSetter& f : setters()) {
      if (f.name.size() != props->entries[i].key.size() ||
          strncasecmp(f.name.data(), props->entries[i].key.data(), f.name.size()) != 0)
        continue;
      if (!f.set(*this, props->entries[i].value) && first_bad.empty()) first_bad = std::string(f.name);
    }
  }
  parse_battery_fields(*props);
  if (!first_bad.empty()) {
    return fail("battery: cannot convert the registry member into field " + first_bad, ErrorKind::kMalformed);
  }
  return {};
}

void BatteryInfo::parse_battery_fields(const plist::Dictionary& props) {
  static const plist::Dictionary kEmpty;
  const plist::Dictionary* data = dict_at(props, registry::kBatteryData);
  const plist::Dictionary& b = data != nullptr ? *data : kEmpty;
  if (DesignCapacity <= 0) DesignCapacity = to_int64(b.find(registry::kDataDesignCapacity));
  if (NominalChargeCapacity <= 0) NominalChargeCapacity = to_int64(b.find(registry::kDataNominalCapacity));
  if (NominalChargeCapacity <= 0) NominalChargeCapacity = to_int64(props.find(registry::kRawMaxCapacity));
  reportedHealth = to_int64(b.find(registry::kDataHealth));
}

std::int64_t battery_health(const BatteryInfo& b, bool* missing) {
  if (missing != nullptr) *missing = false;
  if (b.DesignCapacity > 0 && b.NominalChargeCapacity > 0) {
    double q = static_cast<double>(b.NominalChargeCapacity) / static_cast<double>(b.DesignCapacity);
    return static_cast<std::int64_t>(q * 100);
  }
  if (b.reportedHealth > 0) return b.reportedHealth;
  if (missing != nullptr) *missing = true;
  return 0;
}

}  // namespace tobrin::services::devices
