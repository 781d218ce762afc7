#include "unback/readers/personal/health.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/local_hours.h"
#include "base/parallel.h"
#include "base/reference_date.h"
#include "i18n/catalogue.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/readers/personal/calendar.h"
#include "unback/readers/personal/health_types.h"
#include "unback/readers/personal/query_rows.h"

namespace tobrin::unback::personal {
namespace {

constexpr std::int64_t kSourcesSortKey = 1073741824;

constexpr std::string_view kSampleTable = "samples";
// The latest start and the latest end of each type: both lie in the month
// whose figure the overview shows.
constexpr std::string_view kTypeQuery =
    "SELECT data_type, COUNT(*), MAX(start_date), MAX(end_date) FROM samples GROUP BY data_type ORDER BY data_type";
// The codes under which the samples of electrocardiograms are filed.
constexpr std::string_view kEcgTypeQuery =
    "SELECT DISTINCT s.data_type FROM ecg_samples e JOIN samples s ON s.data_id = e.data_id";
// {} is the value column: quantities, or for sleep the category value.
constexpr std::string_view kMonthQuery =
    "SELECT IFNULL(AVG({}), 0), TOTAL(CASE WHEN s.end_date > s.start_date THEN s.end_date - s.start_date ELSE 0 END) "
    "FROM samples s LEFT JOIN quantity_samples q ON q.data_id = s.data_id "
    "LEFT JOIN category_samples c ON c.data_id = s.data_id "
    "WHERE s.data_type = ?1 AND s.start_date >= ?2 AND s.start_date < ?3";
constexpr std::string_view kMonthValue = "q.quantity";
constexpr std::string_view kMonthSleepValue = "c.value";
constexpr std::string_view kSumQuery =
    "SELECT s.start_date, s.end_date, q.quantity, IFNULL(o.provenance, 0) FROM samples s "
    "JOIN quantity_samples q ON q.data_id = s.data_id LEFT JOIN objects o ON o.data_id = s.data_id "
    "WHERE s.data_type = ?1 AND s.start_date >= ?2 AND s.start_date < ?3 ORDER BY s.start_date";
// The rows of a range of data ids in the order of the samples table, which
// needs no sorting: a day's samples are put in start order later, equal
// starts keeping this order, as a sort of these rows by start would (SQLite's
// sorter is stable).
constexpr std::string_view kQuantityQuery =
    "SELECT s.start_date, s.end_date, q.quantity, IFNULL(o.provenance, 0) FROM samples s "
    "JOIN quantity_samples q ON q.data_id = s.data_id LEFT JOIN objects o ON o.data_id = s.data_id "
    "WHERE s.data_type = ?1 AND s.data_id BETWEEN ?2 AND ?3 ORDER BY s.data_id";
// Two lookups at the ends of the table (one query asking both would scan it).
constexpr std::string_view kIdRangeQuery =
    "SELECT (SELECT MIN(data_id) FROM samples), (SELECT MAX(data_id) FROM samples)";
// Quantity readings (category 0) and category samples (their value twice).
constexpr std::string_view kDailyQuery =
    "SELECT s.start_date, s.end_date, q.quantity, 0 FROM samples s JOIN quantity_samples q ON q.data_id = s.data_id "
    "WHERE s.data_type = ?1 UNION ALL "
    "SELECT s.start_date, s.end_date, c.value, c.value FROM samples s JOIN category_samples c ON c.data_id = s.data_id "
    "WHERE s.data_type = ?2 ORDER BY 1";

struct LocalTime {
  std::tm tm{};
  explicit LocalTime(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    if (!localtime_r(&t, &tm)) tm = std::tm{};
  }
};

std::string date_text(int year, int month, int mday) { return fmt::format("{:04d}-{:02d}-{:02d}", year, month, mday); }
std::string date_text(const std::tm& tm) { return date_text(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday); }

std::string stage_name(std::int64_t stage) {
  switch (stage) {
    case 2: return "awake";
    case 4: return "deep";
    case 5: return "rem";
    default: return "core";
  }
}


Result<std::pair<double, double>> month_stats(sqlite::Database& db, std::int64_t type, double t) {
  if (t <= 0) return std::pair<double, double>{0, 0};
  const auto [start, next] = month_bounds(t);
  const std::string sql =
      fmt::format(fmt::runtime(kMonthQuery), type == kSleepAnalysisType ? kMonthSleepValue : kMonthValue);
  std::pair<double, double> out{0, 0};
  TRY(for_each_row(db, QuerySpec{sql, {type, start, next}}, [&](const sqlite::Statement& st) {
    common::RowScan row(st);
    const double avg = row.real();
    const double total = row.real();
    if (row.ok()) out = {avg, total};
  }));
  return out;
}

// Values under text keys, in the order the keys first appeared.
template <class T>
class FirstSeenGroups {
 public:
  T& at(const std::string& key) {
    auto [it, fresh] = index_.try_emplace(key, groups_.size());
    if (fresh) groups_.emplace_back(key, T{});
    return groups_[it->second].second;
  }
  const std::vector<std::pair<std::string, T>>& groups() const { return groups_; }

 private:
  std::vector<std::pair<std::string, T>> groups_;
  std::map<std::string, std::size_t> index_;
};

// Values under local dates, in the order the dates first appeared. The
// date's text is made once per date; in an hour of steady offset a date
// needs no time-zone lookup, and a run of times on one date no map lookup.
template <class T>
class LocalDateGroups {
 public:
  T& at(std::int64_t unix_seconds) {
    if (const std::optional<long> offset = hours_.offset(unix_seconds)) {
      const std::int64_t day = local_day_number(unix_seconds, *offset);
      if (groups_.empty() || day != last_day_number_) {
        const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
        take(static_cast<int>(date.year()), static_cast<int>(unsigned(date.month())),
             static_cast<int>(unsigned(date.day())));
        last_day_number_ = day;
      }
    } else {
      const LocalTime local(unix_seconds);
      take(local.tm.tm_year + 1900, local.tm.tm_mon + 1, local.tm.tm_mday);
      last_day_number_.reset();
    }
    return groups_[last_].second;
  }
  const std::vector<std::pair<std::string, T>>& groups() const { return groups_; }

 private:
  void take(int year, int month, int mday) {
    const std::int64_t key = static_cast<std::int64_t>(year) * 512 + month * 32 + mday;
    if (!groups_.empty() && key == last_key_) return;
    auto [it, fresh] = index_.try_emplace(key, groups_.size());
    if (fresh) groups_.emplace_back(date_text(year, month, mday), T{});
    last_key_ = key;
    last_ = it->second;
  }
  std::vector<std::pair<std::string, T>> groups_;
  std::unordered_map<std::int64_t, std::size_t> index_;
  SteadyLocalHours hours_;
  std::optional<std::int64_t> last_day_number_;
  std::int64_t last_key_ = 0;
  std::size_t last_ = 0;
};

// The rows of a quantity query with their ranks, in row order.
struct RankedRows {
  Result<void> read;  // as for_each_row
  std::vector<HealthSourcedSample> rows;
};

RankedRows ranked_rows(sqlite::Database& db, const QuerySpec& spec, std::int64_t type,
                       const HealthSourceLookup& lookup, std::size_t expected = 0) {
  RankedRows out;
  out.rows.reserve(expected);
  out.read = for_each_row(db, spec, [&](const sqlite::Statement& st) {
    common::RowScan row(st);
    const HealthSourcedSample s = scan_sourced_sample(row, type, lookup);
    if (row.ok()) out.rows.push_back(s);
  });
  return out;
}

// Where the rows of one local date lie among the rows read: runs of
// consecutive rows of one query, in row order.
struct RowRun {
  std::size_t query, begin, end;
};

// The samples of quantity queries grouped by the local date of their start,
// in order of first appearance; the rows stay where they were read.
class RankedDays {
 public:
  // Takes the next query's rows; every date's rows follow in query order.
  void add(std::vector<HealthSourcedSample> rows) {
    const std::size_t query = queries_.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto& runs = days_.at(unix_from_2001(rows[i].Start));
      if (!runs.empty() && runs.back().query == query && runs.back().end == i) {
        ++runs.back().end;
      } else {
        runs.push_back({query, i, i + 1});
      }
    }
    samples_ += rows.size();
    queries_.push_back(std::move(rows));
  }
  std::size_t size() const { return days_.groups().size(); }
  const std::string& date(std::size_t day) const { return days_.groups()[day].first; }
  // The totals of a date's samples, which are copied out for them.
  HealthTotals totals(std::size_t day) const {
    std::vector<HealthSourcedSample> samples;
    for (const RowRun& r : days_.groups()[day].second) {
      const auto& rows = queries_[r.query];
      samples.insert(samples.end(), rows.begin() + static_cast<std::ptrdiff_t>(r.begin),
                     rows.begin() + static_cast<std::ptrdiff_t>(r.end));
    }
    return total_health_samples(samples);
  }
  std::size_t samples() const { return samples_; }

 private:
  std::vector<std::vector<HealthSourcedSample>> queries_;
  LocalDateGroups<std::vector<RowRun>> days_;
  std::size_t samples_ = 0;
};

Result<double> sum_health_quantity(sqlite::Database& db, std::int64_t type, double start, double end,
                                   const HealthSourceLookup& lookup) {
  RankedRows ranked = ranked_rows(db, QuerySpec{kSumQuery, {type, start, end}}, type, lookup);
  TRY(std::move(ranked.read));
  RankedDays days;
  days.add(std::move(ranked.rows));
  double total = 0;
  for (std::size_t d = 0; d < days.size(); ++d) total += days.totals(d).value_sum;
  return total;
}

// A long series is read in ranges of data ids by a few threads, each with
// its own connection (a connection runs one statement at a time), while the
// calling thread takes the local dates of the ranges in order as they come
// (and reads the next range itself when no thread has taken it yet).
constexpr std::uint64_t kIdsPerPart = 100000;
constexpr std::uint64_t kMaxParts = 16;
constexpr unsigned kMaxReaders = 4;

struct IdRange {
  std::int64_t first, last;
};

// Ranges that together cover every id, the first from the lowest id, the
// last to the highest; one range for a short table or when it cannot tell.
// Beside them, how many ids each range holds at the most.
Result<std::pair<std::vector<IdRange>, std::uint64_t>> id_parts(sqlite::Database& db) {
  const IdRange all{INT64_MIN, INT64_MAX};
  std::optional<IdRange> ids;
  TRY(for_each_row(db, QuerySpec{kIdRangeQuery}, [&](const sqlite::Statement& st) {
    common::RowScan row(st);
    const IdRange r{row.integer(), row.integer()};
    if (row.ok()) ids = r;
  }));
  if (!ids) return std::pair<std::vector<IdRange>, std::uint64_t>{{all}, 0};
  const std::uint64_t span = static_cast<std::uint64_t>(ids->last) - static_cast<std::uint64_t>(ids->first);
  const std::uint64_t n = std::min(span / kIdsPerPart + 1, kMaxParts);
  std::vector<IdRange> parts;
  std::int64_t first = all.first;
  for (std::uint64_t k = 1; k < n; ++k) {
    const auto next = static_cast<std::int64_t>(static_cast<std::uint64_t>(ids->first) + span / n * k);
    parts.push_back({first, next - 1});
    first = next;
  }
  parts.push_back({first, all.last});
  return std::pair<std::vector<IdRange>, std::uint64_t>{parts, std::min<std::uint64_t>(span / n + 1, kIdsPerPart)};
}

struct ReadPart {
  IdRange ids;
  RankedRows ranked;
  std::atomic<bool> ready{false};
};

// Every day's samples in table order.
Result<RankedDays> ranked_days(sqlite::Database& db, const std::string& path, std::int64_t type,
                               const HealthSourceLookup& lookup) {
  const auto [ranges, ids_per_range] = TRY(id_parts(db));
  const auto spec = [&](IdRange ids) { return QuerySpec{kQuantityQuery, {type, ids.first, ids.last}}; };
  RankedDays days;
  if (ranges.size() == 1) {
    RankedRows ranked = ranked_rows(db, spec(ranges[0]), type, lookup);
    TRY(std::move(ranked.read));
    days.add(std::move(ranked.rows));
    return days;
  }
  std::vector<ReadPart> parts(ranges.size());
  for (std::size_t k = 0; k < parts.size(); ++k) parts[k].ids = ranges[k];
  std::atomic<std::size_t> next{0};
  // Without a connection the part keeps the error of opening one.
  const auto read_into = [&](ReadPart& part, sqlite::Database* on) {
    if (on != nullptr) part.ranked = ranked_rows(*on, spec(part.ids), type, lookup, ids_per_range);
    part.ready.store(true, std::memory_order_release);
    part.ready.notify_one();
  };
  const auto read = [&] {
    std::optional<sqlite::Database> own;
    for (std::size_t k; (k = next.fetch_add(1)) < parts.size();) {
      ReadPart& part = parts[k];
      if (!own) {
        auto opened = common::open_backup_sqlite(path);
        if (opened) own = std::move(*opened);
        else part.ranked.read = fail(std::move(opened).error());
      }
      read_into(part, own ? &*own : nullptr);
    }
  };
  Helpers readers;
  const std::size_t threads = std::min<std::size_t>({kMaxReaders, processor_count(), parts.size()});
  for (std::size_t t = 0; t < threads; ++t) {
    if (!readers.add(read)) break;
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    ReadPart& part = parts[k];
    // A range no reader has taken yet is read here: a reader may start late.
    std::size_t j;
    while (!part.ready.load(std::memory_order_acquire) && k >= next.load() &&
           (j = next.fetch_add(1)) < parts.size()) {
      read_into(parts[j], &db);
    }
    part.ready.wait(false, std::memory_order_acquire);
    if (!part.ranked.read) {
      next.store(parts.size());  // the readers take no further range
      return fail(part.ranked.read.error());
    }
    days.add(std::move(part.ranked.rows));
  }
  return days;
}

void sort_newest_first(std::vector<HealthDailyPoint>& points) {
  std::stable_sort(points.begin(), points.end(),
                   [](const HealthDailyPoint& a, const HealthDailyPoint& b) { return a.Date > b.Date; });
}

Result<void> read_quantity_series(sqlite::Database& db, const std::string& path, std::int64_t type,
                                  const HealthSourceLookup& lookup, HealthDailySeries& series) {
  const RankedDays days = TRY(ranked_days(db, path, type, lookup));
  // Days are de-duplicated on their own: a long series on a few threads.
  const unsigned threads = days.samples() > kIdsPerPart ? kMaxReaders : 1;
  std::vector<HealthTotals> totals(days.size());
  for_each_index(days.size(), threads, [&](std::size_t d) { totals[d] = days.totals(d); });
  for (std::size_t d = 0; d < days.size(); ++d) {
    HealthDailyPoint p;
    p.Date = days.date(d);
    p.Count = totals[d].count;
    p.Sum = totals[d].value_sum;
    p.DurationSec = totals[d].duration_sum;
    series.Points.push_back(std::move(p));
  }
  sort_newest_first(series.Points);
  return {};
}

struct DayAggregate {
  std::int64_t Count = 0;
  double Sum = 0, Min = 0, Max = 0, DurationSec = 0;
  bool seen = false;
};

Result<void> read_general_series(sqlite::Database& db, std::int64_t type, const std::string& mode,
                                 HealthDailySeries& series) {
  const bool duration = mode == kModeDuration;
  const bool keep_zero = mode == kModeAvgKeepZero || health_keeps_zero_values(type);
  std::vector<SleepSample> sleep;
  LocalDateGroups<DayAggregate> days;
  TRY(for_each_row(db, QuerySpec{kDailyQuery, {type, type}},
                   [&](const sqlite::Statement& st) {
                     common::RowScan row(st);
                     const double start = row.real();
                     const double end = row.real();
                     const double value = row.real();
                     const double category = row.real();
                     if (!row.ok()) return;
                     if (duration) {
                       sleep.push_back({start, end, value, truncated_int(category)});
                       return;
                     }
                     if (value <= 0 && !keep_zero) return;
                     DayAggregate& a = days.at(unix_from_2001(start));
                     ++a.Count;
                     a.Sum += value;
                     a.DurationSec += health_span(start, end);
                     if (!a.seen || value < a.Min) a.Min = value;
                     if (!a.seen || value > a.Max) a.Max = value;
                     a.seen = true;
                   }));
  if (duration) {
    for (const auto& [key, night] : group_sleep_nights(sleep)) {
      HealthDailyPoint p;
      p.Date = key;
      p.Count = static_cast<std::int64_t>(night.size());
      for (const auto& s : night) {
        const double d = health_span(s.Start, s.End);
        p.StageSec[stage_name(s.Stage)] += d;
        if (s.Stage != 2) p.DurationSec += d;
      }
      series.Points.push_back(std::move(p));
    }
  } else {
    for (const auto& [key, a] : days.groups()) {
      HealthDailyPoint p;
      p.Date = key;
      p.Count = a.Count;
      p.Sum = a.Sum;
      p.Avg = a.Count > 0 ? a.Sum / static_cast<double>(a.Count) : 0;
      p.Min = a.Min;
      p.Max = a.Max;
      p.DurationSec = a.DurationSec;
      series.Points.push_back(std::move(p));
    }
  }
  sort_newest_first(series.Points);
  return {};
}

}  // namespace

std::string local_date_key(std::int64_t unix_seconds) { return date_text(LocalTime(unix_seconds).tm); }

std::pair<double, double> month_bounds(double t) {
  std::tm tm = LocalTime(unix_from_2001(t)).tm;
  tm.tm_mday = 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  std::tm next = tm;
  next.tm_mon += 1;
  const std::time_t start = std::mktime(&tm);
  const std::time_t after = std::mktime(&next);
  return {static_cast<double>(start - kReferenceDateUnix), static_cast<double>(after - kReferenceDateUnix)};
}

std::string sleep_night_key(std::int64_t unix_seconds) {
  std::tm tm = LocalTime(unix_seconds).tm;
  if (tm.tm_hour < 18) {
    // Noon of the day before, so a change of clocks cannot move the date.
    tm.tm_mday -= 1;
    tm.tm_hour = 12;
    tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::mktime(&tm);
  }
  return date_text(tm);
}

std::map<std::string, std::vector<SleepSample>> group_sleep_nights(const std::vector<SleepSample>& samples) {
  FirstSeenGroups<std::vector<SleepSample>> first;
  for (const auto& s : samples) first.at(sleep_night_key(unix_from_2001(s.Start))).push_back(s);
  std::map<std::string, std::vector<SleepSample>> nights;
  for (const auto& [key, group] : first.groups()) {
    double latest = 0;
    for (const auto& s : group) latest = std::max(latest, s.End);
    auto& night = nights[local_date_key(unix_from_2001(latest))];
    night.insert(night.end(), group.begin(), group.end());
  }
  return nights;
}

namespace {

// None when the database has no ECG table (older systems and the source database).
Result<std::set<std::int64_t>> ecg_type_codes(sqlite::Database& db) {
  std::set<std::int64_t> codes;
  if (!TRY(common::has_table(db, kEcgSampleTable))) return codes;
  TRY(for_each_row(db, QuerySpec{kEcgTypeQuery}, [&](const sqlite::Statement& st) {
    common::RowScan row(st);
    const std::int64_t code = row.integer();
    if (row.ok()) codes.insert(code);
  }));
  return codes;
}

// Rows of the health database named `label` (a file of the Health folder),
// each with `label` as Source.
Result<std::vector<HealthSummaryRow>> read_health_summary(sqlite::Database& db, const std::string& label,
                                                          const HealthSourceLookup& lookup) {
  struct TypeRow {
    std::int64_t code, count;
    double first, second;
  };
  std::vector<TypeRow> types;
  // The samples live in the sample database; the source database has none.
  if (label == kHealthSampleDbName || TRY(common::has_table(db, kSampleTable))) {
    TRY(for_each_row(db, QuerySpec{kTypeQuery}, [&](const sqlite::Statement& st) {
      common::RowScan row(st);
      TypeRow t{row.integer(), row.integer(), row.real(), row.real()};
      if (row.ok() && t.count != 0) types.push_back(t);
    }));
  }
  const std::set<std::int64_t> ecg = TRY(ecg_type_codes(db));
  const bool english = i18n::is_english();
  std::vector<HealthSummaryRow> out;
  for (const TypeRow& t : types) {
    const HealthTypeUnit unit = health_type_unit_or_default(t.code);
    HealthSummaryRow r;
    r.Source = label;
    r.Count = t.count;
    r.DataType = t.code;
    r.Mode = std::string(unit.mode);
    r.Unit = std::string(unit.unit);
    if (unit.mode == kModeSum) {
      const auto [start, next] = month_bounds(t.first);
      r.Value = TRY(sum_health_quantity(db, t.code, start, next, lookup)) * unit.scale;
    } else if (unit.mode == kModeDuration) {
      r.Value = TRY(month_stats(db, t.code, t.second)).second / 3600;
    } else {
      r.Value = TRY(month_stats(db, t.code, t.first)).first * unit.scale;
    }
    if (const HealthTypeInfo* info = ecg.contains(t.code) ? &ecg_health_type_info() : health_type_info(t.code)) {
      r.Table = std::string(info->identifier);
      r.Category = std::string(english ? info->name_en : info->name_zh);
      r.Detail = std::string(english ? info->detail_en : info->detail_zh);
    } else {
      r.Category = unknown_health_type_name();
      r.Table = fmt::format("type_{}", t.code);
    }
    out.push_back(std::move(r));
  }
  const auto sources = TRY(common::count_table_rows(db, "sources"));
  if (sources && *sources > 0) {
    HealthSummaryRow r;
    r.Source = label;
    r.Category = i18n::localize("health_sources_title");
    r.Table = "sources";
    r.Count = *sources;
    r.Detail = i18n::localize("health_sources_detail");
    r.DataType = -1;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

Result<std::vector<HealthSummaryRow>> read_health_overview(const std::string& unback_path) {
  std::vector<HealthSummaryRow> rows;
  std::optional<HealthSourceLookup> lookup;
  for (std::string_view name : {kHealthSampleDbName, kHealthSourceDbName}) {
    const std::string label(name);
    auto more = TRY(common::read_tree_data<std::vector<HealthSummaryRow>>(
        unback_path, health_file(name), [&](sqlite::Database& db) -> Result<std::vector<HealthSummaryRow>> {
          if (!lookup) lookup = TRY(read_health_lookup(unback_path));
          return read_health_summary(db, label, *lookup);
        }));
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  const auto key = [](const HealthSummaryRow& r) -> std::int64_t {
    if (r.Table == "sources") return kSourcesSortKey;
    if (r.Table == ecg_health_type_info().identifier) return ecg_health_type_rank();
    const std::int64_t rank = health_type_rank(r.DataType);
    return rank >= 0 ? rank : r.DataType + kUnlistedTypeBase;
  };
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const HealthSummaryRow& a, const HealthSummaryRow& b) { return key(a) < key(b); });
  return rows;
}

namespace {

// The points of the series from the sample database; none when the tree has none.
Result<void> read_health_series(const std::string& unback_path, const std::string& rel, std::int64_t type,
                                HealthDailySeries& series) {
  auto db = TRY(common::open_tree_data(unback_path, rel));
  if (!db) return {};
  if (series.Mode != kModeSum) return read_general_series(*db, type, series.Mode, series);
  // Resolved once: the parallel readers open the same file again by name.
  const std::string path = TRY(common::tree_file_path(unback_path, rel));
  return read_quantity_series(*db, path, type, TRY(read_health_lookup(unback_path)), series);
}

}  // namespace

std::pair<HealthDailySeries, Result<void>> read_health_daily(const std::string& unback_path, std::int64_t type) {
  HealthDailySeries series;
  const HealthTypeUnit unit = health_type_unit_or_default(type);
  series.DataType = type;
  series.Mode = std::string(unit.mode);
  series.Unit = std::string(unit.unit);
  series.Scale = unit.scale;
  if (const HealthTypeInfo* info = health_type_info(type)) {
    series.Identifier = std::string(info->identifier);
    series.Name = std::string(i18n::is_english() ? info->name_en : info->name_zh);
  }
  if (series.Identifier.empty()) series.Identifier = fmt::format("type_{}", type);
  const std::string rel = health_file(kHealthSampleDbName);
  Result<void> done = read_health_series(unback_path, rel, type, series);
  if (!done) {
    series.Points.clear();
    done = fail(common::unreadable_data(rel, std::move(done).error()));
  }
  return {std::move(series), std::move(done)};
}

}  // namespace tobrin::unback::personal
