// Health fixtures: the sample and source databases of a tree written by
// Python's sqlite3, and local times in a zone with daylight saving time.
// Test code only.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "unback/readers/personal/testing/personal_test_env.h"

namespace tobrin::unback::personal {

inline constexpr const char* kSampleDb = "var/mobile/Library/Health/healthdb_secure.sqlite";
inline constexpr const char* kSourceDb = "var/mobile/Library/Health/healthdb.sqlite";

inline const std::string kSampleSchema =
    "CREATE TABLE samples(data_id INTEGER PRIMARY KEY, start_date REAL, end_date REAL, data_type INTEGER);"
    "CREATE TABLE quantity_samples(data_id INTEGER PRIMARY KEY, quantity REAL, original_quantity REAL,"
    " original_unit INTEGER);"
    "CREATE TABLE category_samples(data_id INTEGER PRIMARY KEY, value INTEGER);"
    "CREATE TABLE objects(data_id INTEGER PRIMARY KEY, uuid BLOB, provenance INTEGER, type INTEGER,"
    " creation_date REAL);"
    "CREATE TABLE data_provenances(ROWID INTEGER PRIMARY KEY, source_id INTEGER, origin_product_type TEXT,"
    " source_version TEXT, tz_name TEXT);"
    "CREATE TABLE ecg_samples(data_id INTEGER PRIMARY KEY, average_heart_rate REAL, voltage_payload BLOB,"
    " private_classification INTEGER);";
inline const std::string kSourceSchema =
    "CREATE TABLE sources(ROWID INTEGER PRIMARY KEY, uuid BLOB, bundle_id TEXT, name TEXT, product_type TEXT,"
    " local_device INTEGER, deleted INTEGER);"
    "CREATE TABLE source_order(data_type INTEGER, source_id INTEGER, priority INTEGER);";

// A quantity sample (with its provenance) as SQL.
inline std::string quantity_sql(int id, double start, double end, std::int64_t type, double value, int provenance = 0) {
  return fmt::format(
      "INSERT INTO samples VALUES({0}, {1:.17g}, {2:.17g}, {3}); INSERT INTO quantity_samples VALUES({0}, {4:.17g}, NULL, NULL);"
      "INSERT INTO objects VALUES({0}, NULL, {5}, 1, 0);",
      id, start, end, type, value, provenance);
}
inline std::string category_sql(int id, double start, double end, std::int64_t type, int value) {
  return fmt::format(
      "INSERT INTO samples VALUES({0}, {1:.17g}, {2:.17g}, {3}); INSERT INTO category_samples VALUES({0}, {4});",
      id, start, end, type, value);
}

class HealthTest : public PersonalTest {
 protected:
  void SetUp() override {
    PersonalTest::SetUp();
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
  }
  void TearDown() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    PersonalTest::TearDown();
  }
  // Local wall time as seconds since 2001-01-01 UTC.
  static double local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm) - 978307200);
  }
  void samples(const std::string& sql) { make_db(in_tree(kSampleDb), kSampleSchema + sql); }
  void sources(const std::string& sql) { make_db(in_tree(kSourceDb), kSourceSchema + sql); }
};

}  // namespace tobrin::unback::personal
