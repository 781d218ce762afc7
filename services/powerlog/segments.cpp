/*
 * Builds the read context of one date from a folder of dated power-log databases. The file records
 * are narrowed to the covering file and its nearest neighbours by date, and the neighbours are
 * dropped when their system builds do not fit. What remains is opened as segments, whose zone
 * records fix the day's offset; the offset fixes the day window, and the latest stored time tells
 * whether the data stop before it ends. Stored times may be relative to a file's clock base, so
 * they become Unix seconds before files are compared. The store lock is taken first and moves into
 * the finished query.
 */
#include "services/powerlog/segments.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "base/log.h"
#include "base/strings.h"
#include "services/powerlog/catalogue.h"
#include "services/powerlog/device_time.h"

namespace tobrin::services::powerlog {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBuildColumn = "Build";

// The release line of a build: its major number and the letter after it
// ("21E236" gives 21, 'E'). The numbers after the letter tell no order: a
// beta ("21A5248v") carries a larger one than the release that follows it.
std::optional<std::pair<int, char>> build_line(std::string_view build) {
  std::size_t digits = 0;
  while (digits < build.size() && build[digits] >= '0' && build[digits] <= '9') ++digits;
  // Without leading digits ("unknown") or without anything after them ("21") there is no line to
  // compare.
  if (digits == 0 || digits == build.size()) return std::nullopt;
  char letter = ascii_upper(build[digits]);
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return std::pair{build_major(build), letter};
}

// The date must match as exact text. Among several files of one date a later one replaces the
// choice only when it is preferred over it, so otherwise the earlier stays.
std::optional<PowerlogFileRecord> preferred_file_for_date(const std::vector<PowerlogFileRecord>& records,
                                                          std::string_view date) {
  std::optional<PowerlogFileRecord> best;
  for (const auto& r : records) {
    if (r.date_text != date) continue;
    if (!best || r.preferred_over(*best)) best = r;
  }
  return best;
}

// The day needs an offset before any segment is open, so it comes from the first candidate that
// can be measured. The covering file stands first in the list and is therefore tried first.
std::optional<std::pair<double, double>> day_window_from_files(std::string_view date,
                                                              const std::vector<PowerlogFileRecord>& candidates) {
  for (const auto& c : candidates) {
    if (auto m = measure_powerlog_db(c.file_path)) return day_bounds(date, m->offset);
  }
  return std::nullopt;
}

// A non-empty cover path must belong to one of the candidates, because the search result is
// dereferenced below. Whatever cannot be measured leaves the list as it was.
std::vector<PowerlogFileRecord> filter_consistent_candidates(std::string_view date,
                                                             std::vector<PowerlogFileRecord> candidates,
                                                             const std::string& cover_path) {
  if (cover_path.empty() || candidates.size() < 2) return candidates;
  auto window = day_window_from_files(date, candidates);
  if (!window) return candidates;
  auto cover = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.file_path == cover_path; });
  auto cover_mark = window_fingerprint(cover_path, window->first, window->second);
  if (!cover_mark) return candidates;
  for (const auto& c : candidates) {
    // The covering file can be listed twice, once as cover and once under its own date, so it is
    // skipped by path.
    if (c.file_path == cover_path) continue;
    auto mark = window_fingerprint(c.file_path, window->first, window->second);
    // One neighbour that does not fit is enough to drop them all, even those that would agree with
    // the cover.
    if (mark && !one_system(*cover_mark, *mark)) {
      log::info("powerlog: a neighbouring file comes from another system; only the covering file is read",
                {{"date", std::string(date)},
                 {"coverFile", cover->file_name},
                 {"coverMarker", cover_mark->marker},
                 {"otherFile", c.file_name},
                 {"otherMarker", mark->marker}});
      return {*cover};
    }
  }
  return candidates;
}

struct ZoneRecord {
  double time = 0;
  std::int64_t offset = 0;
};

// Every zone record of the segments, as Unix times, in time order (a file's
// own order kept among equal times, files in segment order).
std::vector<ZoneRecord> zone_records(std::vector<Segment>& segments) {
  std::vector<ZoneRecord> out;
  for (auto& s : segments) {
    if (!table_exists(s.db, kTimeZoneTable)) continue;
    auto st = s.db.prepare("SELECT \"SecondsFromGMT\", \"timestamp\" FROM " + sqlite::quote_identifier(kTimeZoneTable) +
                           " WHERE \"SecondsFromGMT\" IS NOT NULL ORDER BY \"timestamp\", \"ID\"");
    if (!st) continue;
    // The loop ends at the last row or at a failed step; rows read before a failure are kept.
    for (auto row = st->step(); row && *row; row = st->step())
      out.push_back({s.absolute(st->column_is_null(1) ? 0 : st->column_double(1)), st->column_int64(0)});
  }
  // Sorting again is needed because the files overlap in time, and because the query ordered
  // stored values, which may mix relative and absolute times.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  return out;
}

}  // namespace

std::optional<std::int64_t> zone_offset_for_date(std::vector<Segment>& segments, std::string_view date) {
  const auto records = zone_records(segments);
  if (records.empty()) return std::nullopt;
  auto midnight = parse_date(date);
  if (!midnight) return records.back().offset;
  // Seconds of the date each offset was in force: record i holds from its time
  // to the next record's, and its day is the date's midnight at its offset.
  constexpr double kEver = std::numeric_limits<double>::infinity();
  std::map<std::int64_t, double> held;
  std::optional<std::int64_t> best;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The first record reaches back without limit, so a day before any record still gets an
    // offset.
    const double from = i == 0 ? -kEver : records[i].time;
    const double to = i + 1 < records.size() ? records[i + 1].time : kEver;
    // Each offset has its own midnight. For 2024-05-02, counted in hours from 2024-05-01 00:00
    // UTC, offset 7200 puts the day at 22 to 46 and offset 32400 at 15 to 39. If the second takes
    // over at hour 29, the first holds 7 hours and the second 10, so 32400 wins.
    const double day_start = static_cast<double>(*midnight) - static_cast<double>(records[i].offset);
    const double overlap = std::min(to, day_start + kDaySeconds) - std::max(from, day_start);
    // Totals are kept by offset, not by record, so a zone that is left and entered again adds up
    // both stays.
    double& total = held[records[i].offset];
    if (overlap > 0) total += overlap;
    // On equal totals the zone the day met first stays.
    if (!best || total > held[*best]) best = records[i].offset;
  }
  return best;
}

WindowClause Segment::time_window_clause(double from, double to) const {
  // Without a base there are two parameters, with one there are four, to be bound in this order.
  // With base 1000 the window 5000 to 5010 matches stored values 4000 to 4010 or 5000 to 5010. The
  // parentheses keep the OR together when a caller adds an AND.
  if (time_base <= 0) return {"\"timestamp\" BETWEEN ? AND ?", {from, to}};
  return {"(\"timestamp\" BETWEEN ? AND ? OR \"timestamp\" BETWEEN ? AND ?)",
          {from - time_base, to - time_base, from, to}};
}

std::optional<std::pair<double, double>> day_bounds(std::string_view date, std::int64_t offset) {
  auto midnight = parse_date(date);
  if (!midnight) return std::nullopt;
  double start = static_cast<double>(*midnight - offset);
  // Both ends belong to the day, hence the last second: 2024-05-02 at offset 7200 gives 1714600800
  // to 1714687199.
  return std::pair{start, start + 86400 - 1};
}

std::string shift_date(std::string_view date, int days) {
  auto midnight = parse_date(date);
  if (!midnight) return "";
  // No zone is involved here, so whole days of 86400 seconds lead from midnight to midnight.
  return date_of(*midnight + static_cast<std::int64_t>(days) * 86400);
}

std::optional<PowerlogFileRecord> covering_file(const fs::path& folder, std::string_view date,
                                                const std::vector<PowerlogFileRecord>& records) {
  auto catalogue = load_catalogue(folder);
  std::optional<PowerlogFileRecord> choice;
  bool choice_inside = false;
  double choice_max = 0;
  for (const auto& r : records) {
    auto e = cached_or_measured(catalogue, folder, r.file_name);
    if (!e) continue;
    std::string first = format_device_time(e->data_min, e->offset);
    std::string last = format_device_time(e->data_max, e->offset);
    // These are text comparisons. A bare date sorts before a time on that same date, so a file
    // whose data begin on the date does not cover it, while one whose data end on it does.
    if (first.empty() || last.empty() || date < std::string_view(first) || date > std::string_view(last)) continue;
    bool inside = first < date && date < last;
    // A date strictly between the two texts beats one equal to an end, then the later end of data
    // wins, and the record's own preference settles a tie.
    bool take = !choice || (inside && !choice_inside) ||
                (inside == choice_inside && (e->data_max > choice_max ||
                                             (e->data_max == choice_max && r.preferred_over(*choice))));
    if (take) {
      choice = r;
      choice_inside = inside;
      choice_max = e->data_max;
    }
  }
  return choice;
}

std::vector<PowerlogFileRecord> candidate_files_for_date(const fs::path& folder, std::string_view date,
                                                         const std::vector<PowerlogFileRecord>& records) {
  std::vector<PowerlogFileRecord> list;
  std::string cover_path;
  if (auto cover = covering_file(folder, date, records)) {
    cover_path = cover->file_path;
    list.push_back(*cover);
  }
  // Neighbours are the nearest dates that have files, not the adjacent calendar days; an empty
  // text means there is none on that side.
  std::string previous, next;
  for (const auto& r : records) {
    if (r.date_text < date && r.date_text > previous) previous = r.date_text;
    if (r.date_text > date && (next.empty() || r.date_text < next)) next = r.date_text;
  }
  // The cover is not removed from its place by date, so the list may name a file twice;
  // open_query_for_date skips the repeat.
  for (std::string_view d : {std::string_view(previous), date, std::string_view(next)}) {
    if (d.empty()) continue;
    if (auto r = preferred_file_for_date(records, d)) list.push_back(*r);
  }
  return filter_consistent_candidates(date, std::move(list), cover_path);
}

std::optional<Segment> open_segment(const PowerlogFileRecord& record) {
  auto db = open_store_db(record.file_path);
  if (!db) return std::nullopt;
  // query_only makes SQLite refuse writes on this connection, and a negative cache size counts
  // KiB, here 16 MiB.
  for (const char* setup : {"PRAGMA query_only = ON", "PRAGMA temp_store = MEMORY", "PRAGMA cache_size = -16384"}) {
    // A damaged file still becomes a segment; its reads fail one by one.
    (void)db->exec(setup);
  }
  // The base has to be read before the database is moved into the segment.
  double base = segment_clock_base(*db, record.date_text);
  return Segment{std::move(*db), base};
}

// Opens a connection of its own, since files are compared before the query has segments. The
// result is empty when the file has no usable build inside the window.
std::optional<Fingerprint> window_fingerprint(const fs::path& path, double start, double end) {
  auto db = open_store_db(path);
  if (!db) return std::nullopt;
  Segment seg{std::move(*db), 0};
  seg.time_base = segment_clock_base(seg.db, date_from_file_name(path.string()));
  auto clause = seg.time_window_clause(start, end);
  // Only builds are compared: a zone's name changes with travel on one device.
  auto st = seg.db.prepare("SELECT " + sqlite::quote_identifier(kBuildColumn) + ", \"timestamp\" FROM " +
                           sqlite::quote_identifier(kConfigTable) + " WHERE " + clause.condition + " AND " +
                           sqlite::quote_identifier(kBuildColumn) + " IS NOT NULL ORDER BY \"timestamp\" DESC LIMIT 1");
  if (!st) return std::nullopt;
  for (std::size_t i = 0; i < clause.params.size(); ++i) {
    // SQLite numbers parameters from 1, the vector from 0.
    if (!st->bind_real(static_cast<int>(i + 1), clause.params[i])) return std::nullopt;
  }
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  std::string text(trim(st->column_text(0)));
  // The query excludes NULL but not blank text. A blank last record counts as no build, and no
  // older row is tried.
  if (text.empty()) return std::nullopt;
  return Fingerprint{text, seg.absolute(st->column_is_null(1) ? 0 : st->column_double(1))};
}

int build_major(std::string_view build) {
  int n = 0;
  for (char c : build) {
    // The bound keeps the number from overflowing on long digit runs: "123456789" stops at 123456.
    if (c < '0' || c > '9' || n > 100000) break;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool one_system(const Fingerprint& a, const Fingerprint& b) {
  auto la = build_line(a.marker), lb = build_line(b.marker);
  // Lines order by number, then letter: 19H, 21A, 21E, 22A. 21A followed by 21E fits an update,
  // whereas 22A followed by 21E does not. Equal lines fit whatever their times.
  if (!la || !lb || *la == *lb) return true;
  // Two lines at one instant, or the later record on the older line: no update path joins them.
  return a.time != b.time && (a.time < b.time) == (*la < *lb);
}

// The returned reference stays valid while other tables are added, as map entries do not move.
const Segment::TableTimes& Segment::times(std::string_view table) {
  if (auto it = table_times.find(table); it != table_times.end()) return it->second;
  TableTimes t;
  // The second is what MAX gives under WHERE "timestamp" > 0, the comparison's own rules included.
  auto st = db.prepare("SELECT MAX(\"timestamp\"), MAX(CASE WHEN \"timestamp\" > 0 THEN \"timestamp\" END) FROM " +
                       sqlite::quote_identifier(table));
  if (st) {
    if (auto row = st->step(); row && *row) {
      if (!st->column_is_null(0)) t.latest = st->column_double(0);
      if (!st->column_is_null(1)) t.latest_above_zero = st->column_double(1);
    }
  }
  // A failed read is stored too, as empty times, so the table is not scanned again.
  return table_times.emplace(std::string(table), t).first->second;
}

// Gives 0 when no time table holds a time above 0. It fills the per-table cache of each segment on
// the way.
double PowerlogQuery::latest_data_time() {
  double best = 0;
  for (auto& s : segments) {
    for (auto table : kTimeTables) {
      if (!table_exists(s.db, table)) continue;
      if (auto t = s.times(table).latest) best = std::max(best, s.absolute(*t));
    }
  }
  return best;
}

Result<std::unique_ptr<PowerlogQuery>> open_query_for_date(const std::function<Result<fs::path>()>& device_folder,
                                                           std::string_view date) {
  // The lock comes before the folder is looked up and the files are listed, so both describe the
  // store that is then opened. An early return releases it, either here or through the query that
  // has taken it over.
  std::shared_lock<StoreLock> hold(store_lock());
  auto folder = TRY(device_folder());
  auto records = TRY(list_powerlog_records(folder));
  auto query = std::make_unique<PowerlogQuery>(std::move(hold));
  std::set<std::string> taken;
  for (const auto& c : candidate_files_for_date(folder, date, records)) {
    if (!taken.insert(c.file_path).second) continue;
    // A file that does not open is passed over; the call fails only when none is left.
    if (auto seg = open_segment(c)) query->segments.push_back(std::move(*seg));
  }
  if (query->segments.empty())
    return fail("powerlog: powerlog_no_plsql_data: no file holds " + std::string(date), ErrorKind::kNotFound);
  // This must precede the day bounds. Without a zone record the offset stays 0 and the day is a
  // UTC day, which zone_found lets callers tell from a recorded offset of 0.
  if (auto offset = zone_offset_for_date(query->segments, date)) {
    query->zone_offset_sec = *offset;
    query->zone_found = true;
  }
  // For a text that is no date the bounds stay 0, which readers of the window take as no window.
  if (auto bounds = day_bounds(date, query->zone_offset_sec)) {
    query->day_start_sec = bounds->first;
    query->day_end_sec = bounds->second;
  }
  double latest = query->latest_data_time();
  query->window_start_sec = query->day_start_sec;
  query->window_end_sec = query->day_end_sec;
  // Set only when the data stop before the day's end: data up to 20:00 on a UTC day give 20:00,
  // while a next file with later rows leaves it 0.
  if (query->day_end_sec > 0 && latest > 0 && latest < query->day_end_sec) query->data_end_sec = latest;
  return query;
}

}  // namespace tobrin::services::powerlog
