/*
 * Turns the power log's battery tables into the series of the battery page. Three functions
 * reshape rows one for one: level and low-power mode as JSON trees, the detailed samples as text.
 * Shutdowns take a longer path: shutdown_events joins the query's rows with those
 * read_look_ahead_rows finds in later files, and detect_shutdowns filters and merges them. The
 * look-ahead is needed because a shutdown row is stamped with the boot, which can fall in a file
 * days after the battery ran out.
 */
#include "services/powerlog/battery.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "services/powerlog/device_time.h"
#include "services/powerlog/query_engine.h"

namespace tobrin::services::powerlog {

namespace {

const RowValue kNothing{};

// Returns a reference into the row, or to the file-wide empty value when the column is absent, so
// the result must not outlive the row.
const RowValue& column(const Row& r, std::string_view name) {
  auto it = r.find(name);
  return it == r.end() ? kNothing : it->second;
}
std::string text(const Row& r, std::string_view name) { return value_as_text(column(r, name)); }
double number(const Row& r, std::string_view name) { return value_as_number(column(r, name)); }

constexpr std::string_view kShutdownTime = "BatteryShutdownTimestamp";
constexpr std::string_view kBootTime = "timestamp";
constexpr std::string_view kShutdownSelector = "BatteryShutdownReason";

}  // namespace

nlohmann::ordered_json battery_level_rows(PowerlogQuery& query) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& r : query_table(query, kBatteryLevelTable, true))
    out.push_back({{"timestamp", text(r, "timestamp")}, {"Level", text(r, "Level")}, {"IsCharging", text(r, "IsCharging")}});
  return out;
}

JsonText battery_detail_rows(PowerlogQuery& query) {
  static constexpr std::string_view kNumbers[] = {"timestamp", "Level", "Voltage", "InstantAmperage", "Temperature"};
  static constexpr std::string_view kTexts[] = {"IsCharging", "ExternalConnected"};
  static const std::vector<JsonKey> number_keys(std::begin(kNumbers), std::end(kNumbers));
  static const std::vector<JsonKey> text_keys(std::begin(kTexts), std::end(kTexts));
  auto read = read_table(query, kBatteryDetailTable, true);
  // Each column list's positions of the keys, found once.
  std::vector<std::vector<int>> positions;
  // Numbers go in before texts; the writing loop below walks the positions in that same order.
  for (const auto& list : read.column_lists) {
    auto& p = positions.emplace_back();
    for (auto k : kNumbers) p.push_back(list.find(k));
    for (auto k : kTexts) p.push_back(list.find(k));
  }
  static const Cell kNullCell{};
  // A negative position marks a column this list lacks, and reads as a null cell.
  auto at = [](const FlatRow& r, int c) -> const Cell& { return c < 0 ? kNullCell : r.cells[static_cast<std::size_t>(c)]; };
  // Written as text: a tree of a million rows costs more than the reads.
  JsonWriter out;
  // A typical row takes about 140 bytes, so 160 a row leaves some room.
  out.reserve(read.rows.size() * 160);
  out.begin_array();
  std::string text;
  for (const auto& r : read.rows) {
    const auto& p = positions[r.columns];
    out.begin_object();
    // k runs on through both key loops, so the first text key takes position 5, after the five
    // numbers.
    std::size_t k = 0;
    for (const auto& name : number_keys) {
      out.key(name);
      out.number(cell_number(at(r, p[k++])));
    }
    for (const auto& name : text_keys) {
      out.key(name);
      text.clear();
      append_cell_text(text, at(r, p[k++]));
      out.string(text);
    }
    out.end_object();
  }
  out.end_array();
  return out.finish();
}

nlohmann::ordered_json low_power_mode_rows(PowerlogQuery& query) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& r : query_table(query, kLowPowerModeTable, false))
    out.push_back({{"timestamp", number(r, "timestamp")}, {"Value", number(r, "Value")}});
  return out;
}

std::vector<ShutdownEvent> detect_shutdowns(const std::vector<Row>& rows) {
  std::map<std::int64_t, ShutdownEvent> by_second;
  for (const auto& r : rows) {
    double a = number(r, kShutdownTime), b = number(r, kBootTime), v = number(r, "Voltage");
    // Most tests are written negated so that NaN is rejected too. Off at 2000 and on at 2059 is
    // dropped; on at 2060 passes.
    if (number(r, kShutdownSelector) != 0 || !(v > 0) || !(a >= kReferenceEpoch) || !(b - a >= 60)) continue;
    auto key = static_cast<std::int64_t>(std::llround(a));
    auto [it, fresh] = by_second.try_emplace(key, ShutdownEvent{a, b, v});
    // Rows of one second merge: 99.6 and 100.4 both round to 100. The first row keeps its shutdown
    // time and voltage, and only the boot moves to the earliest.
    if (!fresh && b < it->second.boot_at) it->second.boot_at = b;
  }
  std::vector<ShutdownEvent> out;
  for (const auto& [key, e] : by_second) out.push_back(e);
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.shutdown_at < y.shutdown_at; });
  return out;
}

std::vector<Row> read_look_ahead_rows(const std::filesystem::path& folder, std::string_view date, double window_end) {
  std::vector<Row> rows;
  std::string next_day = shift_date(date, 1);
  if (next_day.empty() || window_end <= 0) return rows;
  auto listed = list_powerlog_records(folder);
  if (!listed) return rows;
  std::vector<PowerlogFileRecord> later;
  for (auto& r : *listed) {
    // Dates compare as text, which is date order for the year-month-day form. The next day's own
    // files fail this strict test.
    if (r.date_text > next_day) later.push_back(std::move(r));
  }
  std::stable_sort(later.begin(), later.end(), [](const auto& a, const auto& b) {
    return a.date_text != b.date_text ? a.date_text < b.date_text : a.time_text < b.time_text;
  });
  for (const auto& r : later) {
    auto seg = open_segment(r);
    if (!seg) continue;
    // One file, no bounds; the store's read lock is already held by the caller's context.
    PowerlogQuery one{std::shared_lock<StoreLock>()};
    one.segments.push_back(std::move(*seg));
    auto got = query_table(one, kShutdownTable, false);
    rows.insert(rows.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    // Checked after the rows are added, so the file that passes the window still contributes its
    // shutdowns.
    if (segment_data_end(one, 0) > window_end) break;
  }
  return rows;
}

nlohmann::ordered_json shutdown_events(PowerlogQuery& query, const std::filesystem::path& folder, std::string_view date) {
  auto rows = query_table(query, kShutdownTable, false);
  auto ahead = read_look_ahead_rows(folder, date, query.window_end_sec);
  // Joined before detection, so a shutdown recorded in both the date's files and a later one comes
  // out once.
  rows.insert(rows.end(), std::make_move_iterator(ahead.begin()), std::make_move_iterator(ahead.end()));
  auto out = nlohmann::ordered_json::array();
  for (const auto& e : detect_shutdowns(rows))
    out.push_back({{"shutdownAt", e.shutdown_at}, {"bootAt", e.boot_at}, {"voltage", e.voltage}});
  return out;
}

}  // namespace tobrin::services::powerlog
