#include "unback/common/display_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tobrin::unback::common {
namespace {

plist::Value data(std::initializer_list<int> list) {
  Bytes b;
  for (int v : list) b.push_back(static_cast<std::uint8_t>(v));
  return plist::Value(plist::Data{b});
}
plist::Value real(double v) { return plist::Value(plist::Real{true, v}); }
plist::Value text(std::string s) { return plist::Value(plist::String{std::move(s)}); }
plist::Value integer(std::int64_t v) { return plist::Value(plist::Integer::from_signed(v)); }

TEST(DisplayValueTest, TableOfKinds) {
  plist::Dictionary dict;
  dict.add("b", integer(2));
  dict.add("a", text("x"));
  plist::Array list;
  list.items = {integer(1), text("two"), real(0.5)};
  plist::Date date;
  date.instant = std::chrono::sys_days(std::chrono::year(2024) / 3 / 9) + std::chrono::hours(23);
  date.zone_offset_seconds = 3600;  // shown in its own zone: the next day
  struct Case {
    const char* name;
    plist::Value value;
    std::string want;
  } cases[] = {
      {"control byte", data({0x00, 0x61}), "[2 bytes]"},
      {"trimmed bytes", data({0x20, 0x68, 0x69, 0x0A}), "hi"},
      {"ill-formed bytes", data({0xFF, 0xFE}), ""},
      {"DEL is text", data({0x61, 0x7F}), "a\x7F"},
      {"inner line break stays", data({0x61, 0x0D, 0x0A, 0x62}), "a\r\nb"},
      {"empty bytes", data({}), ""},
      {"text", text(" \xC2\xA0x\t"), "x"},
      {"million", real(1000000), "1e+06"},
      {"plain", real(123456), "123456"},
      {"small", real(0.0001), "0.0001"},
      {"smaller", real(0.00001), "1e-05"},
      {"fraction", real(2.5e-07), "2.5e-07"},
      {"short round trip", real(0.1), "0.1"},
      {"negative", real(-1.5), "-1.5"},
      {"nan", real(std::nan("")), "NaN"},
      {"signed", integer(-42), "-42"},
      {"unsigned", plist::Value(plist::Integer::from_unsigned(UINT64_MAX)), "18446744073709551615"},
      {"bool", plist::Value(plist::Boolean{true}), "true"},
      {"uid", plist::Value(plist::Uid{9}), "9"},
      {"list", plist::Value(list), "[1 two 0.5]"},
      {"dictionary sorted", plist::Value(dict), "map[a:x b:2]"},
      {"date", plist::Value(date), "2024-03-10 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_display_value(&c.value), c.want) << c.name;
  EXPECT_EQ(format_display_value(nullptr), "");
}

TEST(DisplayValueTest, KeychainBytesUseTheKeychainRenderer) {
  const auto renderer = [](ByteView b) { return "<" + std::to_string(b.size()) + ">"; };
  const plist::Value bytes = data({0x00, 0x61});
  const plist::Value t = text("  id ");
  const plist::Value n = integer(3);
  EXPECT_EQ(keychain_attribute_text(&bytes, renderer), "<2>");
  EXPECT_EQ(keychain_attribute_text(&t, renderer), "id");
  EXPECT_EQ(keychain_attribute_text(&n, renderer), "3");
  EXPECT_EQ(keychain_attribute_text(nullptr, renderer), "");
}

}  // namespace
}  // namespace tobrin::unback::common
