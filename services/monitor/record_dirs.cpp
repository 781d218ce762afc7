#include "services/monitor/record_dirs.h"

#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/sys_call.h"
#include "core/data_folders.h"
#include "services/monitor/record_words.h"

namespace tobrin::services::monitor {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStampLength = 19;
constexpr std::uintmax_t kMarkerSizeLimit = 64 * 1024;

std::mutex g_facts_mu;
std::optional<ProcessFacts> g_facts;

std::mutex g_opened_mu;
std::string g_opened;

Result<bool> lookup_exists(std::int64_t pid) {
  {
    std::lock_guard lock(g_facts_mu);
    if (g_facts && g_facts->exists) return g_facts->exists(pid);
  }
  return process_exists(static_cast<int>(pid));
}

Result<std::int64_t> lookup_start(std::int64_t pid) {
  {
    std::lock_guard lock(g_facts_mu);
    if (g_facts && g_facts->start_time_ms) return g_facts->start_time_ms(pid);
  }
  return process_start_time_ms(static_cast<int>(pid));
}

std::string base_name(std::string_view path) { return fs::path(clean_path(path)).filename().string(); }

bool is_digits(std::string_view s, std::size_t at, std::size_t n) {
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

int number(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Real folders only: a link is neither a folder nor a file here.
enum class EntryType { kDir, kFile, kOther };
EntryType entry_type(const fs::directory_entry& e) {
  std::error_code ec;
  auto st = e.symlink_status(ec);
  if (ec) return EntryType::kOther;
  if (st.type() == fs::file_type::directory) return EntryType::kDir;
  if (st.type() == fs::file_type::regular) return EntryType::kFile;
  return EntryType::kOther;
}

// Calls f(entry, type) for each entry of `root`; a missing or unlistable
// root gives none.
template <class F>
bool for_each_entry(const fs::path& root, F&& f) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    f(*it, entry_type(*it));
  }
  return true;
}

bool remove_tree(const fs::path& p, std::string_view key) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) {
    log::warn("monitor: cannot remove a stale folder", {{std::string(key), p.string()}, {"error", ec.message()}});
    return false;
  }
  return true;
}

bool remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec) {
    log::warn("monitor: cannot remove a stale file", {{"path", p.string()}, {"error", ec.message()}});
    return false;
  }
  return true;
}

std::string marker_text(const RecordDirMarker& m) {
  nlohmann::ordered_json j;
  j["pid"] = m.pid;
  if (m.pid_created_at_ms != 0) j["pidCreatedAtMilliSec"] = m.pid_created_at_ms;
  if (!m.record_dir.empty()) j["recordDir"] = m.record_dir;
  j["createdAt"] = m.created_at;
  if (m.keep_until_exported) j["keepUntilExported"] = true;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RecordDirMarker own_marker(std::string_view record_dir) {
  RecordDirMarker m;
  m.pid = current_process_id();
  m.pid_created_at_ms = own_start_time_ms();
  m.record_dir = std::string(record_dir);
  m.created_at = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return m;
}

Result<void> write_marker(const fs::path& dir, const RecordDirMarker& m) {
  return write_file_atomic(dir / kMarkerFileName, marker_text(m), AtomicWriteMode{0600, true});
}

Result<void> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create folder " + dir.string() + ": " + ec.message(), ErrorKind::kIo);
  return {};
}

bool is_kept(const std::optional<RecordDirMarker>& m) { return m && m->keep_until_exported; }

}  // namespace

// --- names ---

std::optional<std::int64_t> pid_from_dir_name(std::string_view name) {
  auto sep = name.find_last_of("/\\");
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) name = name.substr(0, dot);
  auto at = name.rfind("-p");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(at + 2);
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  if (n == 0 || (n < rest.size() && rest[n] != '-')) return std::nullopt;
  std::int64_t pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + n, pid);
  if (ec != std::errc()) return std::nullopt;
  return pid;
}

std::optional<std::int64_t> pid_of_path(std::string_view path) { return pid_from_dir_name(base_name(path)); }

bool name_has_own_pid(std::string_view name) {
  auto pid = pid_from_dir_name(name);
  return pid && *pid == current_process_id();
}

bool is_record_dir_name(std::string_view name) {
  std::string_view s = name.substr(0, kStampLength);
  if (s.size() != kStampLength) return false;
  if (s[4] != '-' || s[7] != '-' || s[10] != '_' || s[13] != '-' || s[16] != '-') return false;
  if (!is_digits(s, 0, 4) || !is_digits(s, 5, 2) || !is_digits(s, 8, 2) || !is_digits(s, 11, 2) ||
      !is_digits(s, 14, 2) || !is_digits(s, 17, 2)) {
    return false;
  }
  int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  int hour = number(s, 11, 2), minute = number(s, 14, 2), second = number(s, 17, 2);
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  return hour < 24 && minute < 60 && second < 60;
}

std::string record_dir_stamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &local);
  return buf;
}

bool is_console_log_name(std::string_view name) {
  return name.starts_with(kConsoleLogPrefix) && name.ends_with(kConsoleLogExtension);
}

bool older_than(const fs::path& path, std::chrono::seconds age) {
  struct stat st {};
  if (!sys_call("examine " + path.string(), [&] { return ::stat(path.c_str(), &st); })) return false;
  auto mtime = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
  return std::chrono::system_clock::now() - mtime > age;
}

bool same_path(std::string_view a, std::string_view b) {
  return ascii_lower(clean_path(a)) == ascii_lower(clean_path(b));
}

// --- markers ---

std::int64_t own_start_time_ms() {
  auto t = lookup_start(current_process_id());
  return t ? *t : 0;
}

Result<void> write_record_dir_marker(const fs::path& dir, std::string_view record_dir) {
  TRY(make_dirs(dir));
  return write_marker(dir, own_marker(record_dir));
}

Result<void> write_own_record_dir_marker(const fs::path& dir, bool keep_until_exported) {
  auto m = own_marker(dir.string());
  m.keep_until_exported = keep_until_exported;
  return write_marker(dir, m);
}

std::optional<RecordDirMarker> read_record_dir_marker(const fs::path& dir) {
  fs::path file = dir / kMarkerFileName;
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size > kMarkerSizeLimit) return std::nullopt;
  auto text = read_file(file);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  RecordDirMarker m;
  auto integer = [&](const char* key, std::int64_t& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_number_integer()) return false;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = it->get<std::int64_t>();
    return true;
  };
  if (!integer("pid", m.pid) || !integer("pidCreatedAtMilliSec", m.pid_created_at_ms) ||
      !integer("createdAt", m.created_at)) {
    return std::nullopt;
  }
  if (auto it = j.find("recordDir"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    m.record_dir = it->get<std::string>();
  }
  if (auto it = j.find("keepUntilExported"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    m.keep_until_exported = it->get<bool>();
  }
  if (m.pid == 0) return std::nullopt;
  return m;
}

Result<void> ensure_record_dir_marker(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir / kMarkerFileName, ec))) return {};
  return write_own_record_dir_marker(dir);
}

bool marker_is_ours(const RecordDirMarker& m) {
  if (m.pid != current_process_id()) return false;
  if (m.pid_created_at_ms == 0) return true;
  std::int64_t own = own_start_time_ms();
  return own == 0 || own == m.pid_created_at_ms;
}

bool process_alive(std::int64_t pid, std::int64_t created_at_ms) {
  if (pid <= 0) return false;
  auto exists = lookup_exists(pid);
  if (!exists) {
    log::warn("monitor: cannot look up a folder's owner", {{"pid", std::to_string(pid)}, {"error", exists.error().text()}});
    return true;
  }
  if (!*exists) return false;
  if (created_at_ms == 0) return true;
  auto start = lookup_start(pid);
  if (!start) return true;
  return *start == created_at_ms;
}

Result<void> mark_record_kept(const fs::path& dir, bool keep) {
  auto m = read_record_dir_marker(dir);
  if (!m) return write_own_record_dir_marker(dir, keep);
  if (m->keep_until_exported == keep) return {};
  m->keep_until_exported = keep;
  return write_marker(dir, *m);
}

// --- record directories ---

Result<std::string> create_record_dir() {
  fs::path data = core::data_dir();
  TRY(make_dirs(data));
  std::string stamp = record_dir_stamp(std::chrono::system_clock::now());
  std::string base = stamp + "-p" + std::to_string(current_process_id());
  fs::path dir = data / base;
  for (std::uint64_t attempt = 1;; ++attempt) {
    auto made = sys_call("create record folder " + dir.string(), [&] { return ::mkdir(dir.c_str(), 0777); });
    if (made) break;
    if (sys_error_number(made.error()) != EEXIST) return fail(std::move(made).error());
    dir = data / (base + "-" + std::to_string(attempt));
  }
  if (auto m = write_own_record_dir_marker(dir); !m) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return fail(std::move(m).error());
  }
  return dir.string();
}

Result<void> prepare_record_dir(std::string_view dir) {
  if (dir.empty()) return fail("monitor: the record folder is empty", ErrorKind::kMalformed);
  TRY(make_dirs(fs::path(dir)));
  if (is_record_dir_name(base_name(dir))) return ensure_record_dir_marker(fs::path(dir));
  return {};
}

bool is_owned_record_dir(const fs::path& dir) {
  if (auto m = read_record_dir_marker(dir)) return marker_is_ours(*m);
  auto pid = pid_of_path(dir.string());
  return pid && *pid == current_process_id();
}

bool should_remove_record_dir(const fs::path& dir, std::string_view keep) {
  if (!keep.empty() && same_path(dir.string(), keep)) return false;
  std::string opened = opened_record_path();
  if (!opened.empty() && same_path(dir.string(), opened)) return false;
  if (auto m = read_record_dir_marker(dir)) return !m->keep_until_exported && !process_alive(m->pid, m->pid_created_at_ms);
  return older_than(dir, kStaleAge);
}

void adopt_dropped_record_dir(std::string_view dir) {
  if (dir.empty() || !is_record_dir_name(base_name(dir))) return;
  std::string parent = fs::path(clean_path(dir)).parent_path().string();
  if (!same_path(parent, core::data_dir())) return;
  auto m = read_record_dir_marker(fs::path(dir));
  if (m && !marker_is_ours(*m) && process_alive(m->pid, m->pid_created_at_ms)) return;
  if (auto w = write_own_record_dir_marker(fs::path(dir), is_kept(m)); !w) {
    log::warn("monitor: cannot take over the opened record folder", {{"dir", std::string(dir)}, {"error", w.error().text()}});
  }
}

// --- the folder the user has open ---

void set_opened_record_path(std::string dir) {
  std::lock_guard lock(g_opened_mu);
  g_opened = std::move(dir);
}

std::string opened_record_path() {
  std::lock_guard lock(g_opened_mu);
  return g_opened;
}

// --- sweeps ---

void sweep_marked_dirs(const fs::path& root) {
  for_each_entry(root, [](const fs::directory_entry& e, EntryType type) {
    if (type != EntryType::kDir) return;
    if (auto m = read_record_dir_marker(e.path())) {
      if (!process_alive(m->pid, m->pid_created_at_ms)) remove_tree(e.path(), "dir");
    } else if (older_than(e.path(), kStaleAge)) {
      remove_tree(e.path(), "dir");
    }
  });
  remove_dir_if_empty(root);
}

void sweep_pid_files(const fs::path& root) {
  for_each_entry(root, [](const fs::directory_entry& e, EntryType type) {
    if (type != EntryType::kFile) return;
    std::string name = e.path().filename().string();
    if (auto pid = pid_from_dir_name(name)) {
      if (!process_alive(*pid, 0)) remove_file(e.path());
    } else if (older_than(e.path(), kStaleAge)) {
      remove_file(e.path());
    }
  });
  remove_dir_if_empty(root);
}

void remove_own_work_dirs(const fs::path& root) {
  const std::string own_prefix = "p-" + std::to_string(current_process_id()) + "-s-";
  for_each_entry(root, [&](const fs::directory_entry& e, EntryType type) {
    if (type != EntryType::kDir) return;
    auto m = read_record_dir_marker(e.path());
    bool ours = m ? marker_is_ours(*m) : e.path().filename().string().starts_with(own_prefix);
    if (ours) remove_tree(e.path(), "dir");
  });
  remove_dir_if_empty(root);
}

int remove_own_pid_files(const fs::path& root) {
  int count = 0;
  for_each_entry(root, [&](const fs::directory_entry& e, EntryType type) {
    if (type == EntryType::kFile && name_has_own_pid(e.path().filename().string()) && remove_file(e.path())) ++count;
  });
  remove_dir_if_empty(root);
  return count;
}

void remove_dir_if_empty(const fs::path& dir) {
  std::string name = base_name(dir.string());
  if (name != kPartsRoot && name != kCacheRoot) return;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(dir, ec)) && fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
}

void remove_empty_roots() {
  fs::path data = core::data_dir();
  remove_dir_if_empty(data / kPartsRoot);
  remove_dir_if_empty(data / kCacheRoot);
}

void sweep_other_record_dirs(std::string_view keep) {
  fs::path data = core::data_dir();
  std::set<std::string> spared;
  if (!keep.empty()) spared.insert(ascii_lower(base_name(keep)));
  if (std::string opened = opened_record_path(); !opened.empty()) spared.insert(ascii_lower(base_name(opened)));
  int count = 0;
  for_each_entry(data, [&](const fs::directory_entry& e, EntryType type) {
    std::string name = e.path().filename().string();
    if (type != EntryType::kDir || !is_record_dir_name(name) || spared.contains(ascii_lower(name))) return;
    if (should_remove_record_dir(e.path(), keep) && remove_tree(e.path(), "path")) ++count;
  });
  if (count > 0) log::info("monitor: removed old record folders", {{"count", std::to_string(count)}, {"keep", base_name(keep)}});
}

bool is_stale_console_log(const fs::path& path, std::string_view name) {
  if (auto pid = pid_from_dir_name(name)) {
    if (*pid == current_process_id()) return true;
    return !process_alive(*pid, 0);
  }
  return older_than(path, kStaleAge);
}

void prune_console_logs(std::string_view keep) {
  std::error_code ec;
  fs::directory_iterator it(core::data_dir(), ec);
  if (ec) return;
  std::string kept = keep.empty() ? std::string() : ascii_lower(fs::path(clean_path(keep)).filename().string());
  int count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (it->symlink_status(sec).type() == fs::file_type::directory) continue;
    std::string name = it->path().filename().string();
    if (!is_console_log_name(name) || (!kept.empty() && ascii_lower(name) == kept)) continue;
    if (!is_stale_console_log(it->path(), name)) continue;
    if (std::error_code rec; !fs::remove(it->path(), rec) && rec) {
      log::warn("console: cannot delete an old log", {{"file", name}, {"error", rec.message()}});
      continue;
    }
    ++count;
  }
  if (count > 0) log::info("console: deleted old logs", {{"count", std::to_string(count)}, {"keep", kept}});
}

void startup_monitor_cleanup() {
  fs::path data = core::data_dir();
  sweep_marked_dirs(data / kPartsRoot);
  sweep_pid_files(data / kCacheRoot);
  int count = 0;
  for_each_entry(data, [&](const fs::directory_entry& e, EntryType type) {
    if (type != EntryType::kDir || !is_record_dir_name(e.path().filename().string())) return;
    if (should_remove_record_dir(e.path(), "") && remove_tree(e.path(), "path")) ++count;
  });
  if (count > 0) log::info("monitor: removed record folders of ended runs", {{"count", std::to_string(count)}});
  remove_empty_roots();
  prune_console_logs("");
}

void sweep_stale_monitor_dirs() {
  fs::path data = core::data_dir();
  remove_own_work_dirs(data / kPartsRoot);
  int count = remove_own_pid_files(data / kCacheRoot);
  for_each_entry(data, [&](const fs::directory_entry& e, EntryType type) {
    std::string name = e.path().filename().string();
    if (type == EntryType::kDir && is_record_dir_name(name)) {
      if (is_owned_record_dir(e.path()) && !is_kept(read_record_dir_marker(e.path())) && remove_tree(e.path(), "path")) {
        ++count;
      }
    } else if (type == EntryType::kFile && is_console_log_name(name) && name_has_own_pid(name) && remove_file(e.path())) {
      ++count;
    }
  });
  if (count > 0) log::info("monitor: removed this run's monitor data", {{"count", std::to_string(count)}});
  remove_empty_roots();
}

void set_process_facts_ForTesting(std::optional<ProcessFacts> facts) {
  std::lock_guard lock(g_facts_mu);
  g_facts = std::move(facts);
}

}  // namespace tobrin::services::monitor
