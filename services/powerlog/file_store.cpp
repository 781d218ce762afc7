#include "services/powerlog/file_store.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "sqlite/sqlite.h"
#include "base/strings.h"
#include "services/powerlog/store_lock.h"

namespace tobrin::services::powerlog {

namespace fs = std::filesystem;

namespace {

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The folder's entries in name order; an error when it cannot be listed.
Result<std::vector<fs::directory_entry>> list_sorted(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail("powerlog: list " + folder.string() + ": " + ec.message(), ErrorKind::kIo);
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("powerlog: list " + folder.string() + ": " + ec.message(), ErrorKind::kIo);
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  return entries;
}

bool is_directory(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_directory(ec);
}

}  // namespace

std::vector<std::string_view> split_fields(std::string_view s) { return split(s, '_'); }

bool is_date_text(std::string_view s) {
  return s.size() == 10 && s[4] == '-' && s[7] == '-' && digits(s.substr(0, 4)) && digits(s.substr(5, 2)) &&
         digits(s.substr(8, 2));
}

bool is_time_text(std::string_view s) {
  return s.size() == 5 && s[2] == '-' && digits(s.substr(0, 2)) && digits(s.substr(3, 2));
}

std::optional<std::string> leading_date(std::string_view s) {
  if (s.size() < 10 || !is_date_text(s.substr(0, 10))) return std::nullopt;
  return std::string(s.substr(0, 10));
}

bool PowerlogFileRecord::preferred_over(const PowerlogFileRecord& other) const {
  if (has_time != other.has_time) return !has_time;
  if (time_text != other.time_text) return time_text > other.time_text;
  if (mod_time == other.mod_time) return file_name > other.file_name;
  return mod_time > other.mod_time;
}

Result<std::optional<PowerlogFileRecord>> parse_powerlog_file_name(const fs::path& folder,
                                                                   const fs::directory_entry& entry) {
  if (is_directory(entry)) return std::nullopt;
  std::string name = entry.path().filename().string();
  if (!name.ends_with(kDatabaseExtension)) return std::nullopt;
  std::string_view stem(name);
  stem.remove_suffix(kDatabaseExtension.size());
  auto fields = split_fields(stem);
  if (fields.size() < 2 || fields[0] != kArchivePrefix) return std::nullopt;

  PowerlogFileRecord r;
  if (fields.size() >= 4 && is_date_text(fields[1]) && is_time_text(fields[2])) {
    r.date_text = fields[1];
    r.time_text = fields[2];
    r.has_time = true;
  } else if (fields.size() >= 3 && is_date_text(fields[1])) {
    r.date_text = fields[1];
  } else if (fields.size() == 2) {
    r.date_text = leading_date(fields[1]).value_or("");
  }
  if (r.date_text.empty()) return std::nullopt;

  std::error_code ec;
  r.mod_time = fs::last_write_time(entry.path(), ec);
  if (ec) return fail("powerlog: file information of " + name + ": " + ec.message(), ErrorKind::kIo);
  r.file_name = name;
  r.file_path = (folder / name).string();
  return r;
}

Result<std::vector<PowerlogFileRecord>> list_powerlog_records(const fs::path& folder) {
  auto entries = TRY(list_sorted(folder));
  std::vector<PowerlogFileRecord> records;
  for (const auto& e : entries) {
    auto rec = TRY(parse_powerlog_file_name(folder, e));
    if (rec) records.push_back(std::move(*rec));
  }
  return records;
}

Result<void> prune_powerlog_files(const fs::path& folder, const PruneOptions& options) {
  // Name order within a date comes from the sorted listing.
  std::map<std::string, std::vector<PowerlogFileRecord>> by_date;
  for (auto& rec : TRY(list_powerlog_records(folder))) by_date[rec.date_text].push_back(std::move(rec));
  for (const auto& [date, records] : by_date) {
    if (records.size() < 2) continue;
    log::info("powerlog: several files of one date", {{"date", date}, {"count", std::to_string(records.size())}});
    bool any_untimed = std::any_of(records.begin(), records.end(), [](const auto& r) { return !r.has_time; });
    const PowerlogFileRecord* best = nullptr;
    for (const auto& r : records) {
      if (any_untimed && r.has_time) continue;
      if (!best || r.preferred_over(*best)) best = &r;
    }
    for (const auto& r : records) {
      if (r.file_name == best->file_name) continue;
      std::error_code ec;
      bool removed = false;
      for (int attempt = 0; attempt < options.attempts; ++attempt) {
        fs::remove(r.file_path, ec);
        if (!ec) {
          removed = true;
          break;
        }
        options.wait_between();
      }
      if (removed) {
        log::info("powerlog: removed a superseded file", {{"file", r.file_name}});
      } else {
        log::warn("powerlog: could not remove a superseded file", {{"file", r.file_name}, {"error", ec.message()}});
      }
    }
    log::info(best->has_time ? "powerlog: kept the latest timed file" : "powerlog: kept the untimed file",
              {{"date", date}, {"file", best->file_name}});
  }
  return {};
}

Result<void> install_powerlog_file(const fs::path& working, const fs::path& final_path) {
  std::unique_lock<StoreLock> hold(store_lock());
  std::error_code ec;
  fs::rename(working, final_path, ec);
  if (!ec) return {};
  std::error_code ignored;
  fs::remove(working, ignored);
  log::error("powerlog: install failed", {{"file", final_path.string()}, {"error", ec.message()}});
  return fail("powerlog: install " + final_path.string() + ": " + ec.message(), ErrorKind::kIo);
}

bool is_usable_powerlog_db(const fs::path& path) {
  // Read-only: the check never creates or changes the file.
  auto db = sqlite::Database::open_uri(sqlite::file_uri(path.string()) + "?mode=ro");
  if (!db) return false;
  auto st = db->prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table'");
  if (!st) return false;
  auto row = st->step();
  return row && *row && st->column_int64(0) > 0;
}

void remove_leftover_part_files(const fs::path& folder) {
  auto entries = list_sorted(folder);
  if (!entries) return;
  for (const auto& e : *entries) {
    std::string name = e.path().filename().string();
    if (is_directory(e) || !name.ends_with(kPartSuffix)) continue;
    std::error_code ec;
    if (!fs::remove(e.path(), ec) && ec) log::warn("powerlog: could not remove a working file", {{"file", name}, {"error", ec.message()}});
  }
}

void sweep_invalid_powerlog_files(const fs::path& folder) {
  auto entries = list_sorted(folder);
  if (!entries) return;
  for (const auto& e : *entries) {
    std::string name = e.path().filename().string();
    if (is_directory(e) || !name.ends_with(kDatabaseExtension)) continue;
    std::error_code size_ec;
    auto size = fs::file_size(e.path(), size_ec);
    bool empty = !size_ec && size == 0;
    if (!empty && is_usable_powerlog_db(e.path())) continue;
    std::error_code ec;
    fs::remove(e.path(), ec);
    if (ec) {
      log::warn("powerlog: could not remove an invalid file", {{"file", name}, {"error", ec.message()}});
    } else {
      log::info(empty ? "powerlog: removed an empty file" : "powerlog: removed an unusable file", {{"file", name}});
    }
  }
}

}  // namespace tobrin::services::powerlog
