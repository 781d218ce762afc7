#include "unback/workbooks/health_daily.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "i18n/catalogue.h"
#include "unback/export/delimited.h"
#include "unback/export/destination.h"
#include "unback/export/export_table.h"
#include "unback/export/naming.h"
#include "unback/export/structured.h"
#include "unback/readers/personal/payload_rows.h"
#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::workbooks {
namespace {

using Row = std::vector<std::string>;

constexpr std::string_view kDurationMode = "duration";
constexpr std::string_view kDataTypeName = "health_daily";
constexpr std::string_view kFileStem = "health_daily";

struct SelectedType {
  std::int64_t type = 0;
  std::string category;
};

SelectedType selected_from(const export_::RecordView& r) { return {r.integer("DataType"), r.text("Category")}; }

double scale_of(const HealthDailySeries& s) { return s.Scale == 0 ? 1 : s.Scale; }

double point_value(const HealthDailyPoint& p, const HealthDailySeries& s) {
  if (s.Mode == "sum") return p.Sum * scale_of(s);
  if (s.Mode == kDurationMode) return p.DurationSec / 3600;
  return p.Avg * scale_of(s);
}

std::string aggregation_label(std::string_view mode) {
  if (mode == "sum") return i18n::localize("export_health_agg_total");
  if (mode == kDurationMode) return i18n::localize("export_health_agg_duration");
  return i18n::localize("export_health_agg_avg");
}

// A figure of a type with a unit is shown, like on the health page, to two
// decimals: sums of scaled samples carry float noise in the last digits.
std::string shown_number(double value, std::string_view unit) {
  if (unit.empty() || !(std::fabs(value) < 1e13)) return plain_number(value);
  const double rounded = std::round(value * 100) / 100;
  return plain_number(rounded == 0 ? 0.0 : rounded);
}

struct Aggregate {
  std::string name, identifier, period, unit, mode;
  double total = 0;
  std::int64_t count = 0;
  double weighted_sum = 0;
  std::int64_t weight = 0;
};
using Aggregates = std::map<std::string, Aggregate>;

void add_day(Aggregates& groups, const std::string& name, const std::string& identifier, const std::string& period,
             const HealthDailySeries& s, double value, const HealthDailyPoint& p) {
  std::string key = name;
  key += '\0';
  key += identifier;
  key += '\0';
  key += period;
  auto [it, fresh] = groups.try_emplace(std::move(key));
  Aggregate& a = it->second;
  if (fresh) a = {name, identifier, period, s.Unit, s.Mode};
  a.count += p.Count;
  if (a.mode == "avg") {
    const std::int64_t n = p.Count > 0 ? p.Count : 1;
    a.weighted_sum += value * static_cast<double>(n);
    a.weight += n;
  } else {
    a.total += value;
  }
}

std::vector<Row> summary_rows(Aggregates& groups) {
  std::vector<Aggregate*> all;
  for (auto& [key, a] : groups) {
    if (a.mode == "avg") a.total = a.weight > 0 ? a.weighted_sum / static_cast<double>(a.weight) : 0;
    all.push_back(&a);
  }
  std::stable_sort(all.begin(), all.end(), [](const Aggregate* x, const Aggregate* y) {
    return std::tie(x->name, x->period) < std::tie(y->name, y->period);
  });
  std::vector<Row> rows;
  for (const Aggregate* a : all)
    rows.push_back({a->name, a->identifier, a->period, shown_number(a->total, a->unit), a->unit,
                    aggregation_label(a->mode), std::to_string(a->count)});
  return rows;
}

bool two_digits_at(std::string_view s, std::size_t at, int& out) {
  if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

}  // namespace

std::string plain_number(double value) {
  // The shortest digits that read back, then placed without an exponent.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (r.ec != std::errc()) return fmt::format("{}", value);
  const std::string_view sci(buf, r.ptr);
  const std::size_t e = sci.find('e');
  if (e == std::string_view::npos) return std::string(sci);  // nan, inf
  std::string sign, digits;
  for (const char c : sci.substr(0, e)) {
    if (c == '-') sign = "-";
    else if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
  const long n = static_cast<long>(digits.size());
  if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (point >= n) return sign + digits + std::string(static_cast<std::size_t>(point - n), '0');
  return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

std::string health_week_key(std::string_view date) {
  int century = 0, year2 = 0, month = 0, day = 0;
  if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !two_digits_at(date, 0, century) ||
      !two_digits_at(date, 2, year2) || !two_digits_at(date, 5, month) || !two_digits_at(date, 8, day))
    return std::string(date);
  using namespace std::chrono;
  const year_month_day ymd{year(century * 100 + year2), std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::string(date);
  const sys_days d{ymd};
  const unsigned iso = weekday{d}.iso_encoding();  // Monday 1 .. Sunday 7
  const year_month_day monday{d - days{iso - 1}};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(monday.year()), static_cast<unsigned>(monday.month()),
                     static_cast<unsigned>(monday.day()));
}

Result<HealthDailyTables> build_health_daily_tables(const std::string& unback_path, std::string_view payload,
                                                    const HealthDailyReader& read) {
  auto selected = TRY(personal::parse_json_rows<SelectedType>(
      payload, selected_from, []() -> Result<std::vector<SelectedType>> { return std::vector<SelectedType>(); }));
  if (selected.empty()) return fail("health export: no data to export (no health type selected)");
  HealthDailyTables t;
  t.daily_header_keys = {"export_health_metric", "export_identifier", "export_date",       "export_value",
                         "export_unit",          "export_health_aggregation", "export_record_count"};
  t.daily_headers = export_::localize_headers(t.daily_header_keys);
  const std::vector<std::string> summary_keys = {"export_health_metric", "export_identifier", "export_health_period",
                                                 "export_value",         "export_unit", "export_health_aggregation",
                                                 "export_record_count"};
  t.summary_headers = export_::localize_headers(summary_keys);
  Aggregates weeks, months;
  std::set<std::int64_t> done;
  bool any_avg = false;
  for (const auto& row : selected) {
    if (row.type < 0 || !done.insert(row.type).second) continue;
    const HealthDailySeries s = TRY(read(unback_path, row.type));
    const std::string name = s.Name.empty() ? row.category : s.Name;
    const bool avg = s.Mode == "avg";
    for (const auto& p : s.Points) {
      if (p.Date.size() < 7) continue;
      const double value = point_value(p, s);
      Row r = {name, s.Identifier, p.Date, shown_number(value, s.Unit), s.Unit, aggregation_label(s.Mode),
               std::to_string(p.Count)};
      r.push_back(avg ? shown_number(p.Min * scale_of(s), s.Unit) : "");
      r.push_back(avg ? shown_number(p.Max * scale_of(s), s.Unit) : "");
      any_avg = any_avg || avg;
      t.daily_rows.push_back(std::move(r));
      add_day(weeks, name, s.Identifier, health_week_key(p.Date), s, value, p);
      add_day(months, name, s.Identifier, p.Date.substr(0, 7), s, value, p);
    }
  }
  if (any_avg) {
    for (const char* key : {"export_health_min", "export_health_max"}) {
      t.daily_header_keys.push_back(key);
      t.daily_headers.push_back(i18n::localize(key));
    }
  } else {
    for (auto& r : t.daily_rows) r.resize(7);
  }
  std::stable_sort(t.daily_rows.begin(), t.daily_rows.end(),
                   [](const Row& x, const Row& y) { return std::tie(x[0], x[2]) < std::tie(y[0], y[2]); });
  t.week_rows = summary_rows(weeks);
  t.month_rows = summary_rows(months);
  return t;
}

Result<export_::Written> export_health_daily_excel(export_::Destination& to, const std::string& unback_path, std::string_view payload,
                                          const HealthDailyReader& read) {
  auto tables = build_health_daily_tables(unback_path, payload, read);
  if (!tables) return fail(tables.error());
  xlsx::XlsxSheet sheets[3];
  sheets[0] = {i18n::localize("export_health_sheet_day"), std::move(tables->daily_headers), std::move(tables->daily_rows), {}, {}};
  sheets[1] = {i18n::localize("export_health_sheet_week"), tables->summary_headers, std::move(tables->week_rows), {}, {}};
  sheets[2] = {i18n::localize("export_health_sheet_month"), tables->summary_headers, std::move(tables->month_rows), {}, {}};
  return export_::save_xlsx(to, export_::default_export_name(kFileStem, ".xlsx"), sheets);
}

Result<export_::Written> export_health_tables(export_::Destination& to, const std::string& unback_path, std::string_view payload, std::string_view format,
                                     const HealthDailyReader& read) {
  auto tables = build_health_daily_tables(unback_path, payload, read);
  if (!tables) return fail(tables.error());
  const std::string default_name = export_::default_export_name(kFileStem, "." + std::string(format));
  if (format == "json" || format == "sql") {
    auto path = export_::ask_export_path(to, default_name, format);
    if (!path) return fail(path.error());
    if (path->empty()) return export_::Written{};
    export_::ExportTable table{std::move(tables->daily_header_keys), std::move(tables->daily_headers),
                               std::move(tables->daily_rows)};
    return export_::write_structured_export(*path, format, kDataTypeName, table);
  }
  if (format == "csv") return export_::save_health_csv(to, default_name, tables->daily_headers, tables->daily_rows);
  return export_::save_health_txt(to, default_name, tables->daily_headers, tables->daily_rows);
}

}  // namespace tobrin::unback::workbooks
