// The data tables and pure conversions of the information sheet: model rows,
// component serial decoding, battery analysis, byte formatting, JSON texts.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "services/devices/battery.h"
#include "services/devices/info_sheet.h"
#include "services/devices/json_value.h"
#include "services/devices/model_table.h"
#include "services/devices/part_notes.h"

namespace tobrin::services::devices {
namespace {

using Json = nlohmann::ordered_json;
using plist::make_int;
using plist::make_real;
using plist::make_string;
using plist::make_uint;

plist::Dictionary dict(std::initializer_list<std::pair<std::string, plist::Value>> kv) {
  plist::Dictionary d;
  for (auto& [k, v] : kv) d.add(k, v);
  return d;
}

TEST(ModelTable, HoldsEveryProductTypeOnce) {
  EXPECT_EQ(device_model_count(), 144u);
  std::string err;
  auto t = parse_device_model_table(kDeviceModelTableJson, &err);
  ASSERT_TRUE(t) << err;
  int ipads = 0, high = 0, outer = 0;
  std::set<std::string> names;
  for (const auto& [type, row] : *t) {
    ipads += type.starts_with("iPad");
    high += row.ram_high > 0;
    outer += row.outer_screen.has_value();
    names.insert(row.name);
    EXPECT_FALSE(row.name.empty()) << type;
    EXPECT_FALSE(row.chip.empty()) << type;
    EXPECT_GT(row.ram, 0) << type;
    ASSERT_TRUE(row.screen) << type;
    EXPECT_TRUE(row.screen->refresh == 60 || row.screen->refresh == 120) << type;
  }
  EXPECT_EQ(ipads, 80);
  EXPECT_EQ(high, 28);
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(names.size(), 88u);
}

TEST(ModelTable, TellingRows) {
  struct Row {
    const char* type;
    const char* name;
    const char* chip;
    double ram, ram_high;
    std::int64_t w, h;
    double size;
    const char* panel;
    std::int64_t ppi, refresh;
  };
  const Row rows[] = {
      {"iPad5,1", "iPad mini 4", "A8", 2, 0, 1536, 2048, 7.9, "LCD", 326, 60},
      {"iPad8,1", "iPad Pro 11-inch (1st generation)", "A12X Bionic", 4, 6, 1668, 2388, 11, "LCD", 264, 120},
      {"iPad13,8", "iPad Pro 12.9-inch (5th generation)", "M1", 8, 16, 2048, 2732, 12.9, "Mini-LED", 264, 120},
      {"iPad17,1", "iPad Pro 11-inch (M5)", "M5", 12, 16, 1668, 2420, 11, "OLED", 264, 120},
      {"iPhone3,1", "iPhone 4", "A4", 0.5, 0, 640, 960, 3.5, "LCD", 326, 60},
      {"iPhone14,2", "iPhone 13 Pro", "A15 Bionic", 6, 0, 1170, 2532, 6.1, "OLED", 460, 120},
      {"iPhone19,4", "iPhone Duo", "A20 Pro", 12, 0, 1878, 2670, 7.6, "OLED", 430, 120},
      {"iPhone19,7", "iPhone 18 Pro Max", "A20 Pro", 12, 0, 1320, 2868, 6.9, "OLED", 460, 120},
  };
  for (const Row& r : rows) {
    auto m = lookup_device_model(r.type);
    ASSERT_TRUE(m) << r.type;
    EXPECT_EQ(m->name, r.name);
    EXPECT_EQ(m->chip, r.chip);
    EXPECT_EQ(m->ram, r.ram);
    EXPECT_EQ(m->ram_high, r.ram_high);
    EXPECT_EQ(m->width, r.w);
    EXPECT_EQ(m->height, r.h);
    EXPECT_EQ(m->screen->size, r.size);
    EXPECT_EQ(m->screen->type, r.panel);
    EXPECT_EQ(m->screen->ppi, r.ppi);
    EXPECT_EQ(m->screen->refresh, r.refresh);
  }
  auto duo = lookup_device_model("iPhone19,4");
  ASSERT_TRUE(duo->outer_screen);
  EXPECT_EQ(duo->outer_screen->to_json().dump(),
            R"({"size":5.4,"type":"OLED","ppi":460,"refresh":120,"width":1398,"height":2034})");
  auto a = lookup_device_model("iPhone19,3"), b = lookup_device_model("iPhone19,7");
  EXPECT_EQ(a->name, b->name);
  // ramHigh exactly on these ranges
  for (const char* t : {"iPad8,8", "iPad13,4", "iPad13,11", "iPad14,6", "iPad16,3", "iPad16,6", "iPad17,4"})
    EXPECT_GT(lookup_device_model(t)->ram_high, 0) << t;
  for (const char* t : {"iPad8,9", "iPad13,16", "iPad14,8", "iPad16,8", "iPhone14,2"})
    EXPECT_EQ(lookup_device_model(t)->ram_high, 0) << t;
  EXPECT_FALSE(lookup_device_model("iphone14,2"));
  EXPECT_FALSE(lookup_device_model("iPhone99,1"));
}

TEST(ModelHardwareInfo, FillsOnlyWhatIsUnusable) {
  Json s = {{"ProductType", "iPhone14,2"}, {"Main-screen-width", 0}, {"Main-screen-height", 2000},
            {"ChipName", "old"}};
  model_hardware_info(s);
  EXPECT_EQ(s["Marketing-name"], "iPhone 13 Pro");
  EXPECT_EQ(s["Main-screen-width"], 1170);
  EXPECT_EQ(s["Main-screen-height"], 2000);
  EXPECT_EQ(s["ChipName"], "A15 Bionic");
  EXPECT_EQ(s["RAM"], 6.0);
  EXPECT_FALSE(s.contains("RAMHigh"));
  EXPECT_EQ(s["Screen"].dump(), R"({"size":6.1,"type":"OLED","ppi":460,"refresh":120})");
  EXPECT_FALSE(s.contains("OuterScreen"));

  Json kept = {{"ProductType", "iPad13,8"}, {"Marketing-name", true}, {"Main-screen-width", nullptr}};
  model_hardware_info(kept);
  EXPECT_EQ(kept["Marketing-name"], true);
  EXPECT_EQ(kept["Main-screen-width"], 2048);
  EXPECT_EQ(kept["RAM"], 8.0);
  EXPECT_EQ(kept["RAMHigh"], 16.0);

  for (Json untouched : {Json{{"ProductType", 14}}, Json{{"ProductType", "IPHONE14,2"}}, Json{{"Other", 1}}}) {
    Json before = untouched;
    model_hardware_info(untouched);
    EXPECT_EQ(untouched, before);
  }
}

TEST(ModelTable, BrokenDocumentGivesNoTable) {
  std::string err;
  EXPECT_FALSE(parse_device_model_table("{\"iPad5,1\": [", &err));
  EXPECT_FALSE(err.empty());
}

TEST(FormatBytes, Table) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0B"},         {-5, "-5B"},         {999, "999B"},        {1000, "1.0kB"},
      {1536, "1.5kB"},   {999999, "1000.0kB"}, {1000000, "1.0MB"},   {1099511627776, "1.1TB"},
      {INT64_MAX, "9.2EB"}, {128000000000, "128.0GB"},
  };
  for (auto [b, want] : cases) EXPECT_EQ(format_bytes(b), want) << b;
}

TEST(ManufactureDate, Table) {
  // Serials carry year digit, week (two digits) and weekday at characters 4-7.
  const std::pair<const char*, const char*> cases[] = {
      {"F8Y5103XXXX", "2025-03-05"}, {"F8Y5011XXXX", "2024-12-30"}, {"F8Y6017XXXX", "2026-01-04"},
      {"F8Y7201XXXX", "2017-05-15"}, {"F8Y3011XXXX", "2023-01-02"}, {"F8Y5001XXXX", ""},
      {"F8Y5541XXXX", ""},           {"F8Y5100XXXX", ""},           {"F8Y5108XXXX", ""},
      {"F8Y5531XXXX", "2025-12-29"}, {"F8YA103XXXX", ""},
  };
  for (auto [serial, want] : cases) EXPECT_EQ(decode_manufacture_date(serial, 2026), want) << serial;
}

TEST(PartVendor, LookupRules) {
  auto n = lookup_part_vendor(" f8y5103abcd", "battery", "dev", 2026);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->vendor, "sunwoda");
  EXPECT_EQ(n->date, "2025-03-05");
  EXPECT_FALSE(lookup_part_vendor("F0W510", "camera", "dev", 2026));      // 6 characters
  auto wrong_part = lookup_part_vendor("F0W5103AAAA", "battery", "dev", 2026);
  ASSERT_TRUE(wrong_part);
  EXPECT_EQ(wrong_part->vendor, "");  // a camera code is no battery code
  EXPECT_FALSE(lookup_part_vendor("C07ZZZZZZZZ", "board", "dev", 2026));  // no vendor, no date
  auto board = lookup_part_vendor("C0751032JDH", "board", "dev", 2026);
  ASSERT_TRUE(board);
  EXPECT_EQ(board->vendor, "");
  EXPECT_EQ(board->date, "2025-03-05");
  EXPECT_EQ(part_vendor_table().at("display").at("GH3"), "lg_display");
  EXPECT_TRUE(part_vendor_table().at("board").empty());
}

TEST(PartNotes, ReadsEachSerialFromItsPlace) {
  Json s = {{"DeviceName", "x"},
            {"MLBSerialNumber", Json::array({'C', '0', '7', '5', '1', '0', '3', '2', 0, 0})},
            {"Battery", {{"Serial", "F5D5103ABCD"}}},
            {"camera", {{"BackCameraModuleSerialNumString", "DN85103ZZZ"}, {"FrontCameraModuleSerialNumString", nullptr}}},
            {"DisplayPanelID", "G9N5103AAAA+XYZ"}};
  part_notes(s, 2026);
  ASSERT_TRUE(s.contains("PartNotes"));
  const Json& p = s["PartNotes"];
  EXPECT_EQ(p["board"].dump(), R"({"vendor":"","date":"2025-03-05"})");
  EXPECT_EQ(p["battery"]["vendor"], "desay_huizhou");
  EXPECT_EQ(p["backCamera"]["vendor"], "lg_innotek");
  EXPECT_FALSE(p.contains("frontCamera"));
  EXPECT_EQ(p["display"]["vendor"], "samsung_display");

  Json plus_first = {{"DisplayPanelID", "+G9N5103AAAA"}};
  part_notes(plus_first, 2026);
  EXPECT_FALSE(plus_first.contains("PartNotes"));
  Json nothing = Json::object();
  part_notes(nothing, 2026);
  EXPECT_FALSE(nothing.contains("PartNotes"));
}

plist::Dictionary wrap_battery(plist::Dictionary props) {
  return dict({{"Diagnostics", plist::Value(dict({{"IORegistry", plist::Value(std::move(props))}}))}});
}

TEST(Battery, CopiesByNameAndKeepsKinds) {
  BatteryInfo b;
  ASSERT_TRUE(b.analyze_battery_data(wrap_battery(dict({{"designcapacity", make_uint(3227)},
                                                        {"NominalChargeCapacity", make_int(2950)},
                                                        {"Voltage", make_uint(4312)},
                                                        {"Temperature", make_uint(2960)},
                                                        {"Serial", make_string("F8Y")},
                                                        {"AdapterDetails", plist::Value(dict({{"Voltage", make_uint(9000)},
                                                                                              {"Watts", make_uint(20)}}))},
                                                        {"BatteryData", plist::Value(dict({{"MaximumCapacityPercent", make_uint(91)}}))}}))));
  EXPECT_EQ(b.DesignCapacity, 3227);
  EXPECT_EQ(b.NominalChargeCapacity, 2950);
  EXPECT_TRUE(b.Voltage->is_number_float());
  EXPECT_EQ(b.Voltage->get<double>(), 4312.0);
  EXPECT_EQ(b.Temperature->get<double>(), 2960.0);
  EXPECT_EQ(b.AdapterDetailsVoltage->get<double>(), 9000.0);
  EXPECT_EQ(b.AdapterDetailsWatts->get<double>(), 20.0);
  EXPECT_EQ(b.reportedHealth, 91);
  EXPECT_EQ(battery_health(b), 91);  // 2950 / 3227
  Json j = b.to_json();
  EXPECT_FALSE(j.contains("reportedHealth"));
  EXPECT_FALSE(j.contains("ExternalConnected"));
  EXPECT_EQ(j["Serial"], "F8Y");
}

// The texts the page reads: keys, order, what is left out and what is null.
TEST(Battery, WritesThePagesText) {
  BatteryInfo empty;
  EXPECT_EQ(empty.to_json().dump(),
            R"({"CycleCount":null,"AbsoluteCapacity":0,"NominalChargeCapacity":0,"DesignCapacity":0,"Voltage":null,)"
            R"("BootVoltage":null,"InstantAmperage":null,"Temperature":null,"BatteryHealth":0})");
  BatteryInfo full;
  full.Serial = "F8Y";
  full.CurrentCapacity = Json(87);
  full.CycleCount = Json(312);
  full.AbsoluteCapacity = 2900;
  full.NominalChargeCapacity = 2950;
  full.DesignCapacity = 3227;
  full.Voltage = Json(4312.0);
  full.BootVoltage = Json("n/a");
  full.AdapterDetailsVoltage = Json(9000.0);
  full.AdapterDetailsWatts = Json(20.5);
  full.ExternalConnected = false;
  full.InstantAmperage = Json(-250);
  full.Temperature = Json(nullptr);
  full.BatteryHealth = 91;
  full.reportedHealth = 90;
  EXPECT_EQ(full.to_json().dump(),
            R"({"Serial":"F8Y","CurrentCapacity":87,"CycleCount":312,"AbsoluteCapacity":2900,"NominalChargeCapacity":2950,)"
            R"("DesignCapacity":3227,"Voltage":4312.0,"BootVoltage":"n/a","AdapterDetailsVoltage":9000.0,)"
            R"("AdapterDetailsWatts":20.5,"ExternalConnected":false,"InstantAmperage":-250,"Temperature":null,)"
            R"("BatteryHealth":91})");
  const ScreenSpec main{6.1, "LCD", 326, 60, 0, 0};
  EXPECT_EQ(main.to_json().dump(), R"({"size":6.1,"type":"LCD","ppi":326,"refresh":60})");
}

TEST(Battery, FallBacksAndFailures) {
  BatteryInfo untouched;
  EXPECT_TRUE(untouched.analyze_battery_data(plist::Dictionary{}));
  EXPECT_EQ(untouched.to_json()["DesignCapacity"], 0);

  BatteryInfo fb;
  ASSERT_TRUE(fb.analyze_battery_data(wrap_battery(
      dict({{"AppleRawMaxCapacity", make_uint(2900)},
            {"BatteryData", plist::Value(dict({{"DesignCapacity", make_real(3000.7)}}))}}))));
  EXPECT_EQ(fb.DesignCapacity, 3000);
  EXPECT_EQ(fb.NominalChargeCapacity, 2900);

  BatteryInfo bad;
  auto r = bad.analyze_battery_data(wrap_battery(dict({{"DesignCapacity", make_real(3227.5)},
                                                       {"Serial", make_int(5)},
                                                       {"CycleCount", make_uint(12)}})));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("DesignCapacity"), std::string::npos);
  EXPECT_EQ(bad.CycleCount->get<double>(), 12.0);  // the others are still copied

  BatteryInfo no_dict;
  EXPECT_FALSE(no_dict.analyze_battery_data(dict({{"Diagnostics", make_string("x")}})));
  EXPECT_FALSE(no_dict.analyze_battery_data(dict({{"Diagnostics", plist::Value(plist::Dictionary{})}})));
}

TEST(Battery, HealthTable) {
  struct Case {
    std::int64_t design, nominal, reported, want;
    bool missing;
  };
  const Case cases[] = {{3227, 2950, 0, 91, false}, {100, 29, 0, 28, false}, {3000, 3100, 0, 103, false},
                        {0, 2000, 88, 88, false},   {0, 0, 0, 0, true}};
  for (const Case& c : cases) {
    BatteryInfo b;
    b.DesignCapacity = c.design;
    b.NominalChargeCapacity = c.nominal;
    b.reportedHealth = c.reported;
    bool missing = false;
    EXPECT_EQ(battery_health(b, &missing), c.want) << c.design << "/" << c.nominal;
    EXPECT_EQ(missing, c.missing);
  }
}

TEST(Battery, ToInt64) {
  plist::Value max_u = make_uint(UINT64_MAX), pos = make_real(12.9), neg = make_real(-12.9), text = make_string("12");
  EXPECT_EQ(to_int64(&max_u), -1);
  EXPECT_EQ(to_int64(&pos), 12);
  EXPECT_EQ(to_int64(&neg), -12);
  EXPECT_EQ(to_int64(&text), 0);
  EXPECT_EQ(to_int64(nullptr), 0);
}

TEST(JsonValue, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(valid_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(valid_utf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  Json j = plist_to_json(plist::Value(dict({{"Name", make_string("\xC0\xAF")}, {"Nan", make_real(NAN)},
                                            {"Bytes", plist::make_data({1, 255})}})));
  EXPECT_NO_THROW((void)j.dump());
  EXPECT_EQ(j["Nan"], nullptr);
  EXPECT_EQ(j["Bytes"].dump(), "[1,255]");
  EXPECT_EQ(plist_to_json(plist::make_data({'h', 'i'}), DataForm::kBase64), "aGk=");
}

TEST(RegistryText, Conversions) {
  plist::Value data = plist::make_data({'A', '2', 0}), b = plist::make_bool(true), n = make_int(-4);
  EXPECT_EQ(*registry_text(&data), std::string("A2\0", 3));
  EXPECT_EQ(clean_registry_text(*registry_text(&data)), "A2");
  EXPECT_EQ(*registry_text(&b), "true");
  EXPECT_EQ(*registry_text(&n), "-4");
  EXPECT_FALSE(registry_text(nullptr));
}

}  // namespace
}  // namespace tobrin::services::devices
