// Power-log databases made for tests by Python's sqlite3 from a small JSON
// description, so the files are not written by the code under test. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/test_util/run_program.h"

namespace tobrin::services::powerlog::testing {

// {"tables": {"<name>": {"columns": ["ID integer primary key", "timestamp real", ...],
//                        "rows": [[1, 1714550400.0, ...], ...]}}}
inline void make_store_db(const std::filesystem::path& path, const nlohmann::json& spec) {
  static const char* kScript = R"(
import json, sqlite3, sys
spec = json.loads(sys.argv[2])
c = sqlite3.connect(sys.argv[1])
for name, t in spec.get("tables", {}).items():
    c.execute('create table "%s" (%s)' % (name, ", ".join(t["columns"])))
    for row in t.get("rows", []):
        c.execute('insert into "%s" values (%s)' % (name, ",".join("?" * len(row))), row)
c.commit()
c.close()
)";
  auto r = test_util::run_program({"/usr/bin/python3", "-c", kScript, path.string(), spec.dump()});
  ASSERT_EQ(r.exit_code, 0) << path;
}

// A table with the columns every power-log table has and the given timestamps.
inline nlohmann::json timed_table(std::initializer_list<double> times) {
  nlohmann::json rows = nlohmann::json::array();
  int id = 1;
  for (double t : times) rows.push_back({id++, t});
  return {{"columns", {"ID integer primary key", "timestamp real"}}, {"rows", rows}};
}

inline nlohmann::json time_zone_table(std::int64_t seconds_from_gmt, double at) {
  return {{"columns", {"ID integer primary key", "timestamp real", "SecondsFromGMT integer", "TimeZoneName text"}},
          {"rows", {{1, at, seconds_from_gmt, "Test/Zone"}}}};
}

inline nlohmann::json clock_table(double system, double at) {
  return {{"columns", {"ID integer primary key", "timestamp real", "system real"}}, {"rows", {{1, at, system}}}};
}

}  // namespace tobrin::services::powerlog::testing
