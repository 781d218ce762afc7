// Hostile device replies: random property-list trees (fixed seeds, a few
// thousand per run) fed to the steps that read what a device sent. Nothing
// may crash, every result must serialise as JSON, and nothing may grow
// without bound.
#include <gtest/gtest.h>

#include <random>

#include "services/devices/battery.h"
#include "services/devices/info_sheet.h"
#include "services/devices/json_value.h"
#include "services/devices/model_table.h"
#include "services/devices/part_notes.h"
#include "services/devices/sheet_keys.h"

namespace tobrin::services::devices {
namespace {

class Gen {
 public:
  explicit Gen(std::uint32_t seed) : rng_(seed) {}

  std::string text() {
    static const char* words[] = {"Serial", "DesignCapacity", "NominalChargeCapacity", "BatteryData", "AdapterDetails",
                                  "IORegistry", "Diagnostics", "ProductType", "iPhone14,2", "F8Y5103ABCD", "+",
                                  "MaximumCapacityPercent", "Voltage", "Watts", "ExternalConnected", "\xff\xfe",
                                  "Device Characteristics", "Vendor Name", "", "G9N5103AAAA+X"};
    return words[pick(std::size(words))];
  }
  plist::Value value(int depth) {
    switch (pick(depth > 3 ? 6 : 8)) {
      case 0: return plist::make_string(text());
      case 1: return plist::make_int(static_cast<std::int64_t>(rng_()) - (1ll << 31));
      case 2: return plist::make_uint(static_cast<std::uint64_t>(rng_()) << 33);
      case 3: return plist::make_real(std::uniform_real_distribution<double>(-1e19, 1e19)(rng_));
      case 4: return plist::make_bool(pick(2) == 0);
      case 5: {
        Bytes b(pick(12));
        for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
        return plist::make_data(std::move(b));
      }
      case 6: {
        plist::Array a;
        for (std::size_t i = 0, n = pick(4); i < n; ++i) a.items.push_back(value(depth + 1));
        return plist::Value(std::move(a));
      }
      default: return plist::Value(dict(depth + 1));
    }
  }
  plist::Dictionary dict(int depth) {
    plist::Dictionary d;
    for (std::size_t i = 0, n = pick(6); i < n; ++i) d.add(text(), value(depth));
    return d;
  }
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
};

TEST(HostileReplies, CollectorsNeverCrash) {
  for (std::uint32_t seed : {1u, 7u, 42u, 2026u}) {
    Gen g(seed);
    for (int i = 0; i < 800; ++i) {
      // Battery analysis over a wrapper whose inner levels are sometimes right.
      plist::Dictionary props = g.dict(0);
      if (g.pick(2) == 0) props.add("BatteryData", plist::Value(g.dict(1)));
      plist::Dictionary result;
      result.add(std::string(registry::kPropertiesMember), g.pick(4) == 0 ? g.value(1) : plist::Value(props));
      plist::Dictionary wrapper;
      wrapper.add(std::string(registry::kReplyEntry), g.pick(5) == 0 ? g.value(1) : plist::Value(result));
      BatteryInfo b;
      (void)b.analyze_battery_data(wrapper);  // random input: any outcome, as long as nothing breaks
      b.BatteryHealth = battery_health(b);
      EXPECT_NO_THROW((void)b.to_json().dump());

      // The sheet from random lockdown values and gestalt answers.
      device::Device dev;
      plist::Dictionary values = g.dict(0);
      if (g.pick(2) == 0) values.add("ProductType", plist::make_string(g.pick(2) ? "iPhone19,4" : "iPad13,8"));
      auto camera = plist_to_json(plist::Value(g.dict(1)));
      nlohmann::ordered_json sheet = build_info_sheet(values, g.dict(0), g.pick(2) ? &b : nullptr, camera, dev);
      sheet[std::string(sheet_key::kMlbSerialNumber)] = plist_to_json(g.value(2));
      sheet[std::string(sheet_key::kDisplayPanelId)] = plist_to_json(g.value(2));
      part_notes(sheet, 2026);
      EXPECT_NO_THROW((void)sheet.dump());
      EXPECT_LT(sheet.dump().size(), 1u << 20);
      for (std::size_t k = 0; k < props.size(); ++k) (void)registry_text(&props.entries[k].value);  // survival only
    }
  }
}

}  // namespace
}  // namespace tobrin::services::devices
