/*
 * Finds which dates a folder of power-log databases covers. Each file is measured into a time span
 * and a time-zone offset, with device-relative times moved onto the clock where needed.
 * refresh_catalogue measures the whole folder and saves the results as JSON; list_dates and
 * list_date_info load that and open only the files it lacks. Entries are matched by file name
 * alone, so a refresh has to follow a change to the files.
 */
#include "services/powerlog/catalogue.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "base/file_util.h"
#include "base/log.h"
#include "base/parallel.h"
#include "services/powerlog/device_time.h"
#include "services/powerlog/file_store.h"

namespace tobrin::services::powerlog {

namespace fs = std::filesystem;

namespace {

// The first column of the first row, or nullopt when the query fails or has no row. An empty param
// is not bound; SQLite then treats a placeholder as NULL, which equals nothing, so table_exists is
// false for an empty name.
std::optional<std::int64_t> single_int(sqlite::Database& db, const std::string& sql, std::string_view param = {}) {
  auto st = db.prepare(sql);
  if (!st) return std::nullopt;
  if (!param.empty() && !st->bind(1, param)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return st->column_int64(0);
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ".PLSQL" files (not folders) in name order; an error when the folder cannot be listed.
Result<std::vector<std::string>> database_names(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory)
    return fail("powerlog: powerlog_data_dir_missing: " + folder.string(), ErrorKind::kNotFound);
  if (ec) return fail("powerlog: list " + folder.string() + ": " + ec.message(), ErrorKind::kIo);
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("powerlog: list " + folder.string() + ": " + ec.message(), ErrorKind::kIo);
    std::error_code dir_ec;
    std::string name = it->path().filename().string();
    // An entry whose type cannot be read counts as a file here and stays in the list; measuring it
    // then decides.
    if (!it->is_directory(dir_ec) && name.ends_with(kDatabaseExtension)) names.push_back(std::move(name));
  }
  // Directory order is unspecified, and both the listing and the catalogue slots rely on a settled
  // order.
  std::sort(names.begin(), names.end());
  return names;
}

// The name's fields after dropping ".PLSQL", split at "_" into at most three.
std::vector<std::string> name_fields(std::string_view name) {
  if (name.ends_with(kDatabaseExtension)) name.remove_suffix(kDatabaseExtension.size());
  std::vector<std::string> out;
  // Stops after two cuts, so the last field keeps its own underscores:
  // "powerlog_2024-05-04_20-00_D.PLSQL" gives "powerlog", "2024-05-04" and "20-00_D". A name
  // without "_" gives one field.
  while (out.size() < 2) {
    auto pos = name.find('_');
    if (pos == std::string_view::npos) break;
    out.emplace_back(name.substr(0, pos));
    name.remove_prefix(pos + 1);
  }
  out.emplace_back(name);
  return out;
}

Error no_data(const fs::path& folder) {
  return Error("powerlog: powerlog_no_plsql_data: " + folder.string(), ErrorKind::kNotFound);
}

}  // namespace

Result<sqlite::Database> open_store_db(const fs::path& path) {
  // With mode=ro SQLite fails on a missing file instead of creating an empty one.
  return sqlite::Database::open_uri(sqlite::file_uri(path.string()) + "?mode=ro");
}

bool table_exists(sqlite::Database& db, std::string_view table) {
  auto n = single_int(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", table);
  return n && *n > 0;
}

namespace {
// MIN and MAX of the time column; nullopt when the query fails.
std::optional<std::pair<std::optional<double>, std::optional<double>>> range_of(sqlite::Database& db,
                                                                                std::string_view table) {
  // A table name cannot be a bound parameter, so it is quoted into the text. Zero and negative
  // times are left out, which lets callers use 0 for "none".
  auto st = db.prepare("SELECT MIN(\"timestamp\"), MAX(\"timestamp\") FROM " + sqlite::quote_identifier(table) +
                       " WHERE \"timestamp\" > 0");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  // MIN and MAX return a row even when nothing matches, with NULL in both. An empty table thus
  // gives a pair of empty values, which differs from the nullopt of a failed query.
  auto value = [&](int c) -> std::optional<double> {
    if (st->column_is_null(c)) return std::nullopt;
    return st->column_double(c);
  };
  return std::pair{value(0), value(1)};
}
}  // namespace

std::pair<double, double> table_time_range(sqlite::Database& db, std::span<const std::string_view> tables) {
  double min = 0, max = 0;
  for (auto table : tables) {
    if (!table_exists(db, table)) continue;
    auto r = range_of(db, table);
    if (!r) continue;
    // A min of 0 means nothing found yet, so the first value replaces it. Spans of 100 to 200 and
    // 50 to 150 combine to 50 to 200.
    if (r->first && (min == 0 || *r->first < min)) min = *r->first;
    if (r->second && *r->second > max) max = *r->second;
  }
  return {min, max};
}

std::optional<TimeZoneRecord> time_zone_record(sqlite::Database& db) {
  if (!table_exists(db, kTimeZoneTable)) return std::nullopt;
  // The newest record wins, with the higher ID breaking a tie in time. If its offset is NULL there
  // is no record at all; older rows are not tried.
  auto st = db.prepare("SELECT \"SecondsFromGMT\", \"timestamp\" FROM " + sqlite::quote_identifier(kTimeZoneTable) +
                       " ORDER BY \"timestamp\" DESC, \"ID\" DESC LIMIT 1");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->column_is_null(0)) return std::nullopt;
  return TimeZoneRecord{st->column_int64(0), st->column_is_null(1) ? 0 : st->column_double(1)};
}

std::optional<double> clock_base(sqlite::Database& db) {
  if (!table_exists(db, kClockTable)) return std::nullopt;
  // Values below the reference epoch are filtered before the newest is picked, so a late row with
  // an unset clock does not hide an earlier usable one.
  auto st = db.prepare("SELECT \"system\" FROM " + sqlite::quote_identifier(kClockTable) +
                       " WHERE \"system\" >= ? ORDER BY \"timestamp\" DESC, \"ID\" DESC LIMIT 1");
  if (!st || !st->bind(1, static_cast<std::int64_t>(kReferenceEpoch))) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->column_is_null(0)) return std::nullopt;
  return st->column_double(0);
}

double segment_clock_base(sqlite::Database& db, std::string_view file_date) {
  auto base = clock_base(db);
  // Without a base there is nothing to add, so the time tables are not scanned.
  if (!base) return 0;
  auto [min, max] = table_time_range(db, kTimeTables);
  auto tz = time_zone_record(db);
  return needs_clock_base(true, file_date, tz ? tz->offset : 0, min, max, *base, now_seconds()) ? *base : 0;
}

std::optional<CatalogueEntry> measure_powerlog_db(const fs::path& path) {
  auto db = open_store_db(path);
  if (!db) return std::nullopt;
  CatalogueEntry e;
  if (auto tz = time_zone_record(*db)) e.offset = tz->offset;
  // Tells a file with readable but empty tables, which gets a span of 0 to 0, from one where no
  // time table could be read, which gets no entry.
  bool measured = false;
  std::optional<double> min, max;
  for (auto table : kTimeTables) {
    if (!table_exists(*db, table)) continue;
    auto r = range_of(*db, table);
    if (!r) continue;
    if (r->first && (!min || *r->first < *min)) min = r->first;
    if (r->second && (!max || *r->second > *max)) max = r->second;
    measured = true;
  }
  if (!measured) return std::nullopt;
  e.data_min = min.value_or(0);
  e.data_max = max.value_or(0);
  auto base = clock_base(*db);
  if (needs_clock_base(base.has_value(), date_from_file_name(path.string()), e.offset, e.data_min, e.data_max,
                       base.value_or(0), now_seconds())) {
    // The end can already be absolute while the start is relative. With a base of 1714000000, a
    // span of 120 to 1714521600 becomes 1714000120 to 1714521600; adding the base to both would
    // push the end far into the future.
    if (is_relative_time(e.data_max)) e.data_max += *base;
    e.data_min += *base;
  }
  return e;
}

std::optional<CatalogueEntry> cached_or_measured(const std::optional<Catalogue>& catalogue, const fs::path& folder,
                                                 const std::string& name) {
  if (catalogue) {
    // A file missing from the catalogue, or a folder without one, costs opening the database on
    // each call.
    if (auto it = catalogue->find(name); it != catalogue->end()) return it->second;
  }
  return measure_powerlog_db(folder / name);
}

fs::path catalogue_file_path(const fs::path& folder) { return folder / std::string(kCatalogueFileName); }

std::optional<Catalogue> load_catalogue(const fs::path& folder) {
  auto text = read_file(catalogue_file_path(folder));
  if (!text) return std::nullopt;
  // Parsing with exceptions off marks bad text as discarded, so a damaged catalogue acts like a
  // missing one and files are measured directly.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("files") || !j["files"].is_object()) return std::nullopt;
  Catalogue out;
  for (const auto& [name, v] : j["files"].items()) {
    // Types are checked before get, which would throw on a wrong one. A missing key reads as null
    // and fails the same test. Only that entry is dropped, and its file is measured again when
    // listed.
    if (!v.is_object() || !v.value("dataMin", nlohmann::json()).is_number() ||
        !v.value("dataMax", nlohmann::json()).is_number() || !v.value("offset", nlohmann::json()).is_number_integer())
      continue;
    CatalogueEntry e{v["dataMin"].get<double>(), v["dataMax"].get<double>(), v["offset"].get<std::int64_t>()};
    // Measured without a usable clock base: never trusted.
    if (is_relative_time(e.data_min) || is_relative_time(e.data_max)) continue;
    // Only bare names: an entry never points outside the folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") continue;
    out.emplace(name, e);
  }
  return out;
}

void save_catalogue(const fs::path& folder, const Catalogue& catalogue) {
  nlohmann::json files = nlohmann::json::object();
  for (const auto& [name, e] : catalogue) files[name] = {{"dataMin", e.data_min}, {"dataMax", e.data_max}, {"offset", e.offset}};
  // File names can hold bytes that are not UTF-8, on which dump would throw by default. They are
  // replaced instead; such a key no longer matches its file, which is then measured at each
  // listing.
  std::string text = nlohmann::json{{"files", files}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto r = write_file_atomic(catalogue_file_path(folder), text, AtomicWriteMode{0644, true}); !r)
    log::warn("powerlog: could not write the catalogue", {{"error", r.error().text()}});
}

namespace {
constexpr std::size_t kMeasureThreads = 8;
}  // namespace

void refresh_catalogue(const fs::path& folder) {
  auto names = database_names(folder);
  // A folder that cannot be listed leaves the existing catalogue as it was.
  if (!names) return;
  // Each measure scans its file's time columns on its own connection: the files are measured side by side.
  std::vector<std::optional<CatalogueEntry>> measured(names->size());
  // Each index writes its own slot in a vector sized beforehand, so the threads need no lock. The
  // map is filled afterwards by one thread.
  for_each_index(names->size(), kMeasureThreads,
                 [&](std::size_t i) { measured[i] = measure_powerlog_db(folder / (*names)[i]); });
  Catalogue catalogue;
  for (std::size_t i = 0; i < names->size(); ++i) {
    // Files that could not be measured get no entry, so listings try them again.
    if (measured[i]) catalogue[(*names)[i]] = *measured[i];
  }
  save_catalogue(folder, catalogue);
}

Result<std::vector<std::string>> list_dates(const fs::path& folder) {
  auto names = TRY(database_names(folder));
  auto catalogue = load_catalogue(folder);
  // The set removes dates shared by several files and keeps them ascending.
  std::set<std::string> dates;
  for (const auto& name : names) {
    auto e = cached_or_measured(catalogue, folder, name);
    // Both ends are turned into device-local text before the dates are taken, so data from 23:30
    // UTC at an offset of 3600 counts for the next day.
    bool ok = e && add_date_range(dates, format_device_time(e->data_min, e->offset),
                                  format_device_time(e->data_max, e->offset));
    if (ok) continue;
    auto fields = name_fields(name);
    // Without a usable span the date comes from the name, and only when it has all three fields:
    // "powerlog_2024-05-01.PLSQL" adds nothing here, though list_date_info accepts it.
    if (fields.size() == 3) dates.insert(fields[1]);
  }
  if (dates.empty()) return fail(no_data(folder));
  return std::vector<std::string>(dates.begin(), dates.end());
}

Result<std::vector<DateInfo>> list_date_info(const fs::path& folder) {
  auto names = TRY(database_names(folder));
  auto catalogue = load_catalogue(folder);
  std::vector<DateInfo> rows;
  for (const auto& name : names) {
    auto fields = name_fields(name);
    if (fields.size() < 2) continue;
    auto e = cached_or_measured(catalogue, folder, name);
    // A file that cannot be measured still gets its row, with the date from its name and an empty
    // span.
    DateInfo row{fields[1], "", ""};
    if (e) {
      row.data_min = format_device_time(e->data_min, e->offset);
      row.data_max = format_device_time(e->data_max, e->offset);
    }
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return fail(no_data(folder));
  return rows;
}

}  // namespace tobrin::services::powerlog
