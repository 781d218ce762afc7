/*
 * Finds the newest usable system build in the segments' config records, turns it into a rule for
 * app time on external power, and reports that rule as JSON beside the query's zone and day
 * window. The build decides when there is one; otherwise the app run times are probed. A statement
 * that cannot be prepared or gives no row is passed over, so segments without these tables still
 * lead to an answer.
 */
#include "services/powerlog/archive_timezone.h"

#include "services/powerlog/catalogue.h"

namespace tobrin::services::powerlog {

namespace {
constexpr std::string_view kAppRunTimeTable = "PLAppTimeService_Aggregate_AppRunTime";
}  // namespace

std::optional<int> latest_build_number(PowerlogQuery& query) {
  // The latest record by time, then by row (some systems leave the time empty).
  const std::string queries[] = {
      "SELECT \"Build\", \"timestamp\" FROM " + sqlite::quote_identifier(kConfigTable) +
          " WHERE \"Build\" IS NOT NULL ORDER BY \"timestamp\" DESC LIMIT 1",
      "SELECT \"Build\", \"timestamp\" FROM " + sqlite::quote_identifier(kConfigTable) +
          " WHERE \"Build\" IS NOT NULL ORDER BY \"ID\" DESC LIMIT 1",
  };
  // Compared after seg.absolute, since the raw times of two segments can count from different
  // bases. Only a strictly later time replaces the best, so on a tie the record met first stays.
  std::optional<std::pair<int, double>> best;
  for (auto& seg : query.segments) {
    for (const auto& sql : queries) {
      auto st = seg.db.prepare(sql);
      if (!st) continue;
      auto row = st->step();
      if (!row || !*row || st->column_is_null(0)) continue;
      int n = build_major(st->column_text(0));
      if (n <= 0) continue;
      double t = seg.absolute(st->column_is_null(1) ? 0 : st->column_double(1));
      if (!best || t > best->second) best = std::pair{n, t};
    }
  }
  if (!best) return std::nullopt;
  return best->first;
}

PluggedTimeRule plugged_time_rule(PowerlogQuery& query) {
  PluggedTimeRule rule;
  if (auto n = latest_build_number(query)) {
    // Both ends count: 20 and 23 subtract, 19 and 24 do not. The background flag keeps its
    // default, true.
    rule.subtract_plugged = *n >= 20 && *n <= 23;
    return rule;
  }
  // Without a build: subtract unless the run times already carry their plugged-in share.
  bool probe = false;
  for (auto& seg : query.segments) {
    auto st = seg.db.prepare("SELECT count(*) FROM " + sqlite::quote_identifier(kAppRunTimeTable) +
                             " WHERE \"ScreenOnPluggedInTime\" > 0");
    if (!st) continue;
    auto row = st->step();
    if (row && *row && st->column_int64(0) > 0) {
      probe = true;
      break;
    }
  }
  // Without a positive value, or without the table in any segment, the time is subtracted.
  rule.subtract_plugged = !probe;
  return rule;
}

nlohmann::ordered_json archive_timezone_json(PowerlogQuery& query) {
  auto rule = plugged_time_rule(query);
  return {{"OffsetSeconds", query.zone_offset_sec},
          {"Found", query.zone_found},
          {"WindowStartSec", query.window_start_sec},
          {"WindowEndSec", query.window_end_sec},
          {"DataEndSec", query.data_end_sec},
          {"SubtractPluggedTime", rule.subtract_plugged},
          {"SubtractForegroundPluggedTime", rule.subtract_plugged},
          {"SubtractBackgroundPluggedTime", rule.subtract_background_plugged}};
}

}  // namespace tobrin::services::powerlog
