// Power-log databases made for tests by Python's sqlite3 from a small JSON
// description, so the files are not written by the code under test. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "services/powerlog/segments.h"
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

// A query context over the named files of `dir`, in order, as files of
// `date`; `window` sets the day window to that UTC day.
inline std::unique_ptr<PowerlogQuery> context_over(const std::filesystem::path& dir,
                                                   const std::vector<std::string>& names, bool window,
                                                   double day_start = 1714608000, const std::string& date = "2024-05-02") {
  auto q = std::make_unique<PowerlogQuery>(std::shared_lock<StoreLock>(store_lock()));
  for (const auto& n : names) {
    PowerlogFileRecord r;
    r.file_path = (dir / n).string();
    r.date_text = date;
    auto seg = open_segment(r);
    EXPECT_TRUE(seg) << n;
    if (seg) q->segments.push_back(std::move(*seg));
  }
  if (window) {
    q->window_start_sec = q->day_start_sec = day_start;
    q->window_end_sec = q->day_end_sec = day_start + 86399;
  }
  return q;
}

}  // namespace tobrin::services::powerlog::testing
