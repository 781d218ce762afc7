// The power-log analyses beside references doing the same work.
//
//   powerlog_query_1m: the battery detail of a date with 1,000,000 battery rows
//     over two overlapping store files (the date's own file and the next one),
//     as JSON text; beside Python's sqlite3 doing the same reads (the day window
//     widened by an hour), de-duplication, ordering and JSON output.
//   powerlog_sync_30d: a sync of 30 daily archives (half of them gzip) from the
//     simulated device in its own process, settle wait 0; beside a plain
//     reference doing the work a sync must do with the AFC client, zlib and
//     SQLite: the share listed on a fresh connection per pass (3 passes per
//     pattern before the mover, 2 settling passes and the final one after it,
//     every entry looked up), the archives listed before the mover removed,
//     the mover, each archive read whole, written as a working file, gzip ones
//     unpacked from that file, each database opened and checked, renamed into
//     place, then every stored file checked again and measured (time zone,
//     time ranges of the four time tables, clock base) into the catalogue.
//   powerlog_sync_30d_pull: the same syncs beside only pulling the archives
//     (the mover, read whole, gzip unpacked from memory, written): the share's
//     listings, working files and database checks a sync owes are not in it.
//
//   powerlog_bench [--filter=NAME]
#include <sqlite3.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "base/closing.h"
#include "base/file_util.h"
#include "bench/bench_report.h"
#include "bench/sim_process.h"
#include "core/config.h"
#include "core/data_folders.h"
#include "device/services/afc_client.h"
#include "device/services/afc_words.h"
#include "device/services/crash_report_mover.h"
#include "services/devices/device_service.h"
#include "services/devices/registry.h"
#include "services/powerlog/battery.h"
#include "services/powerlog/catalogue.h"
#include "services/powerlog/segments.h"
#include "services/powerlog/store_lock.h"
#include "services/powerlog/sync.h"
#include "testing/devsim/device.h"
#include "testing/devsim/services/device_services.h"
#include "testing/test_util/run_program.h"

namespace tobrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* kPython = "/usr/bin/python3";
constexpr double kMay2 = 1714608000;  // 2024-05-02 00:00:00 UTC

using bench::expect;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Rows [first, last) of a day spread evenly over it; ids are the row numbers.
constexpr const char* kMakeBattery = R"(
import sqlite3, sys
path, first, last, day = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
c = sqlite3.connect(path)
c.execute('create table PLBatteryAgent_EventBackward_Battery (ID integer primary key, timestamp real, Level real,'
          ' Voltage real, InstantAmperage real, Temperature real, IsCharging integer, ExternalConnected integer)')
c.executemany('insert into PLBatteryAgent_EventBackward_Battery values (?,?,?,?,?,?,?,?)',
              ((i, day + i * 0.0864, 50 + i % 50, 3800 + i % 400, -300 + i % 600, 25 + (i % 100) / 10.0, i % 2, i % 2)
               for i in range(first, last)))
c.commit()
)";

// The reference: each file's rows inside the window widened by an hour, each
// distinct row once (a record seen in both files kept from the first), in time
// order, as the same seven keys in JSON.
constexpr const char* kQueryRef = R"(
import json, sqlite3, sys, time
paths, start = sys.argv[1:3], float(sys.argv[3])
t = time.perf_counter()
seen, records, rows = set(), set(), []
for p in paths:
    c = sqlite3.connect('file:%s?mode=ro' % p, uri=True)
    for r in c.execute('select ID, timestamp, Level, Voltage, InstantAmperage, Temperature, IsCharging, '
                       'ExternalConnected from PLBatteryAgent_EventBackward_Battery '
                       'where timestamp >= ? and timestamp <= ?', (start - 3600, start + 86399 + 3600)):
        if r in seen: continue
        seen.add(r)
        if (r[0], r[1]) in records: continue
        records.add((r[0], r[1]))
        rows.append(r)
    c.close()
rows.sort(key=lambda r: r[1])
out = json.dumps([{'timestamp': r[1], 'Level': r[2], 'Voltage': r[3], 'InstantAmperage': r[4],
                   'Temperature': r[5], 'IsCharging': str(r[6]), 'ExternalConnected': str(r[7])} for r in rows],
                 separators=(',', ':'))
print(time.perf_counter() - t, len(rows), len(out))
)";

std::vector<double> numbers(const std::string& s) {
  std::vector<double> out;
  std::istringstream in(s);
  for (double v; in >> v;) out.push_back(v);
  return out;
}

bool query_1m(const fs::path& work) {
  fs::path folder = work / "store";
  fs::create_directories(folder);
  fs::path own = folder / "powerlog_2024-05-02_A.PLSQL", next = folder / "powerlog_2024-05-03_B.PLSQL";
  expect(test_util::run_program({kPython, "-c", kMakeBattery, own.string(), "0", "600000", std::to_string(kMay2)})
                 .exit_code == 0,
         "cannot make the first file");
  expect(test_util::run_program({kPython, "-c", kMakeBattery, next.string(), "400000", "1000000", std::to_string(kMay2)})
                 .exit_code == 0,
         "cannot make the second file");
  {
    std::unique_lock<services::powerlog::StoreLock> hold(services::powerlog::store_lock());
    services::powerlog::refresh_catalogue(folder);
  }
  const bench::Round ours = [&]() -> std::optional<double> {
    auto t0 = Clock::now();
    auto q = services::powerlog::open_query_for_date([&]() -> Result<fs::path> { return folder; }, "2024-05-02");
    if (!q) return std::nullopt;
    auto rows = services::powerlog::battery_detail_rows(**q);
    std::string text = std::move(rows).release();
    q->reset();
    double ms = ms_since(t0);
    if (text.size() < 1000000 || std::count(text.begin(), text.end(), '{') != 1000000) return std::nullopt;
    return ms;
  };
  const bench::Round ref = [&]() -> std::optional<double> {
    auto r = test_util::run_program({kPython, "-c", kQueryRef, own.string(), next.string(), std::to_string(kMay2)});
    auto v = numbers(r.out);
    if (r.exit_code != 0 || v.size() != 3 || v[1] != 1000000) return std::nullopt;
    return v[0] * 1000;
  };
  return bench::compare("powerlog_query_1m", "ms", bench::Better::kLower, ours, ref, 5);
}

// ---- the sync ----

constexpr int kArchives = 30;

std::string archive_path(int day) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "/Logs/powerlog_2024-04-%02d_09-%02d_0000%04X.PLSQL%s", day + 1, day, day,
                day % 2 ? ".gz" : "");
  return buf;
}

// 30 archives of about 4 MB each (40,000 battery rows), the odd days gzip.
std::vector<std::pair<std::string, Bytes>> make_archives(const fs::path& scratch) {
  constexpr const char* kScript = R"(
import gzip, sqlite3, sys
path, day, compress = sys.argv[1], float(sys.argv[2]), sys.argv[3] == '1'
c = sqlite3.connect(path)
c.execute('create table PLBatteryAgent_EventBackward_Battery (ID integer primary key, timestamp real, Level real,'
          ' Voltage real, InstantAmperage real, Temperature real, IsCharging integer, ExternalConnected integer)')
c.executemany('insert into PLBatteryAgent_EventBackward_Battery values (?,?,?,?,?,?,?,?)',
              ((i, day + i * 2.16, 50 + i % 50, 3800 + i % 400, -300 + i % 600, 25.5, i % 2, i % 2) for i in range(40000)))
c.commit(); c.close()
if compress:
    data = open(path, 'rb').read()
    open(path, 'wb').write(gzip.compress(data, 6))
)";
  std::vector<std::pair<std::string, Bytes>> out;
  for (int d = 0; d < kArchives; ++d) {
    fs::path p = scratch / ("a" + std::to_string(d));
    double day = 1711929600 + d * 86400.0;  // 2024-04-01 + d
    expect(test_util::run_program({kPython, "-c", kScript, p.string(), std::to_string(day), d % 2 ? "1" : "0"})
                   .exit_code == 0,
           "cannot make an archive");
    auto text = MUST(read_file(p));
    out.emplace_back(archive_path(d), Bytes(text.begin(), text.end()));
  }
  return out;
}

// zlib's own gzip reader over bytes in memory, into a file.
bool gunzip_to(const Bytes& gz, const fs::path& out_path) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  FILE* out = std::fopen(out_path.c_str(), "wb");
  if (!out) return false;
  std::vector<unsigned char> buf(1 << 16);
  z.next_in = const_cast<Bytef*>(gz.data());
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    std::fwrite(buf.data(), 1, buf.size() - z.avail_out, out);
  }
  inflateEnd(&z);
  return std::fclose(out) == 0 && rc == Z_STREAM_END;
}

// The share's entries whose names end with `suffix`, listed the way a sync
// lists them: a connection of their own, every entry looked up, folders walked.
std::optional<std::vector<std::string>> list_share(const Context& ctx, const device::Device* d, std::string_view suffix) {
  auto afc = device::services::AfcClient::open(ctx, d, device::services::afc::kCrashReportCopyServiceName);
  if (!afc) return std::nullopt;
  Closing closing{*afc};
  std::vector<std::string> out;
  std::function<bool(const std::string&)> walk = [&](const std::string& dir) {
    auto names = (*afc)->list(ctx, dir);
    if (!names) return false;
    for (const auto& n : *names) {
      if (n == "." || n == "..") continue;
      std::string path = dir == "." ? std::string() : dir + '/';
      path += n;
      auto info = (*afc)->stat(ctx, path);
      if (!info) return false;
      if (info->is_dir()) {
        if (!walk(path)) return false;
      } else if (n.ends_with(suffix)) {
        out.push_back(path);
      }
    }
    return true;
  };
  if (!walk(".")) return std::nullopt;
  return out;
}

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const fs::path& p) {
    if (sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
    }
  }
  ~Db() { sqlite3_close(db); }
  // The first row's columns of `sql` with the text parameter bound, as doubles; nothing without a row.
  std::optional<std::vector<double>> row(const std::string& sql, std::string_view param = {}) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return std::nullopt;
    if (!param.empty()) sqlite3_bind_text(st, 1, param.data(), static_cast<int>(param.size()), SQLITE_TRANSIENT);
    std::optional<std::vector<double>> out;
    if (sqlite3_step(st) == SQLITE_ROW) {
      out.emplace();
      for (int c = 0; c < sqlite3_column_count(st); ++c) out->push_back(sqlite3_column_double(st, c));
    }
    sqlite3_finalize(st);
    return out;
  }
  bool has_table(std::string_view name) {
    auto r = row("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", name);
    return r && (*r)[0] > 0;
  }
};

bool write_plain(const fs::path& p, const Bytes& bytes) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool has_tables(const fs::path& p) {
  Db db(p);
  auto r = db.db ? db.row("SELECT count(*) FROM sqlite_master WHERE type = 'table'") : std::nullopt;
  return r && (*r)[0] > 0;
}

// The catalogue entry of one file: the time zone, the time tables' range and the clock base.
std::optional<nlohmann::json> measure(const fs::path& p) {
  Db db(p);
  if (!db.db) return std::nullopt;
  double offset = 0, min = 0, max = 0;
  if (db.has_table(services::powerlog::kTimeZoneTable)) {
    auto r = db.row("SELECT SecondsFromGMT, timestamp FROM \"" + std::string(services::powerlog::kTimeZoneTable) +
                    "\" ORDER BY timestamp DESC, ID DESC LIMIT 1");
    if (r) offset = (*r)[0];
  }
  for (auto table : services::powerlog::kTimeTables) {
    if (!db.has_table(table)) continue;
    auto r = db.row("SELECT MIN(timestamp), MAX(timestamp) FROM \"" + std::string(table) + "\" WHERE timestamp > 0");
    if (!r) continue;
    if (min == 0 || (*r)[0] < min) min = (*r)[0];
    max = std::max(max, (*r)[1]);
  }
  if (db.has_table(services::powerlog::kClockTable))
    (void)db.row("SELECT system FROM \"" + std::string(services::powerlog::kClockTable) +
                 "\" WHERE system >= 978307200 ORDER BY timestamp DESC, ID DESC LIMIT 1");
  return nlohmann::json{{"dataMin", min}, {"dataMax", max}, {"offset", offset}};
}

bool sync_30d(const fs::path& work) {
  fs::create_directories(work / "scratch");
  auto archives = make_archives(work / "scratch");
  std::string socket = (work / "usbmuxd.sock").string();
  std::string udid = devsim::default_scenario().devices.front().udid;
  bench::SimProcess sim(socket, [&](devsim::Simulator& s) {
    auto& st = s.device(udid)->extension<devsim::services::DeviceServicesSim>();
    for (auto& [path, data] : archives) st.add_powerlog_archive(path, data);
    std::lock_guard lock(st.powerlog_archives.mu);
    st.powerlog_archives.repeat = true;
  });
  expect(sim.started(), "the simulator did not start");
  ::setenv("TOBRIN_USBMUXD_SOCKET", socket.c_str(), 1);
  ::setenv("TOBRIN_PAIR_RECORD_DIR", (work / "records").c_str(), 1);
  auto store = std::make_shared<core::ConfigStore>((work / "config.yaml").string());
  store->set(core::kDataPathKey, (work / "data").string());
  core::set_config_store(store);
  auto access = std::make_shared<const services::devices::DeviceAccess>();
  services::devices::DeviceService devices(access);
  auto list = devices.ListDevices();
  expect(list.Status == 0 && !list.Data["DeviceList"].empty(), "no simulated device");
  expect(devices.SelectDeviceById(list.Data["DeviceList"][0]["DeviceID"].get<std::int64_t>()).Status == 0,
         "cannot select the device");
  services::powerlog::set_sync_timing_ForTesting(
      services::powerlog::SyncTiming{.settle = std::chrono::milliseconds(0), .prune = {.wait_between = [] {}}});
  fs::path folder = fs::path(core::powerlog_dir()) / udid;

  const bench::Round ours = [&]() -> std::optional<double> {
    std::error_code ec;
    fs::remove_all(folder, ec);
    auto t0 = Clock::now();
    auto r = services::powerlog::sync_powerlogs_for_device(*access, udid);
    double ms = ms_since(t0);
    if (r.Status != 0) {
      std::fprintf(stderr, "powerlog sync: %s\n", r.Error.c_str());
      return std::nullopt;
    }
    auto records = services::powerlog::list_powerlog_records(folder);
    if (!records || records->size() != kArchives) return std::nullopt;
    return ms;
  };
  fs::path pulled = work / "pulled";
  const bench::Round pull_ref = [&]() -> std::optional<double> {
    std::error_code ec;
    fs::remove_all(pulled, ec);
    fs::create_directories(pulled);
    Context ctx;
    auto d = access->current_device(ctx);
    // The mover is timed on both sides: a sync runs it too, and here it brings
    // back the archives the last sync cleared from the share.
    auto t0 = Clock::now();
    if (!d || !device::services::trigger_crash_report_mover(ctx.with_timeout(std::chrono::seconds(30)), d->get()))
      return std::nullopt;
    auto afc = device::services::AfcClient::open(ctx, d->get(), device::services::afc::kCrashReportCopyServiceName);
    if (!afc) return std::nullopt;
    Closing closing{*afc};
    for (const auto& [path, data] : archives) {
      auto bytes = (*afc)->read_all(ctx, path);
      if (!bytes) return std::nullopt;
      fs::path out = pulled / fs::path(path).filename();
      if (path.ends_with(".gz")) {
        if (!gunzip_to(*bytes, out.replace_extension())) return std::nullopt;
      } else if (!write_file_atomic(out, *bytes)) {
        return std::nullopt;
      }
    }
    return ms_since(t0);
  };
  const bench::Round sync_ref = [&]() -> std::optional<double> {
    std::error_code ec;
    fs::remove_all(pulled, ec);
    fs::create_directories(pulled);
    Context ctx;
    auto d = access->current_device(ctx);
    if (!d) return std::nullopt;
    auto t0 = Clock::now();
    std::set<std::string> earlier;
    for (std::string_view suffix : {".PLSQL", ".gz"}) {
      for (int pass = 0; pass < 3; ++pass) {
        auto listed = list_share(ctx, d->get(), suffix);
        if (!listed) return std::nullopt;
        earlier.insert(listed->begin(), listed->end());
      }
    }
    {
      auto afc = device::services::AfcClient::open(ctx, d->get(), device::services::afc::kCrashReportCopyServiceName);
      if (!afc) return std::nullopt;
      Closing closing{*afc};
      for (const auto& path : earlier) (void)(*afc)->remove(ctx, path);
    }
    if (!device::services::trigger_crash_report_mover(ctx.with_timeout(std::chrono::seconds(30)), d->get()))
      return std::nullopt;
    std::vector<std::string> final_list;
    for (int pass = 0; pass < 3; ++pass) {
      final_list.clear();
      for (std::string_view suffix : {".PLSQL", ".gz"}) {
        auto listed = list_share(ctx, d->get(), suffix);
        if (!listed) return std::nullopt;
        final_list.insert(final_list.end(), listed->begin(), listed->end());
      }
    }
    if (final_list.size() != archives.size()) return std::nullopt;
    auto afc = device::services::AfcClient::open(ctx, d->get(), device::services::afc::kCrashReportCopyServiceName);
    if (!afc) return std::nullopt;
    Closing closing{*afc};
    for (const auto& path : final_list) {
      if (!(*afc)->stat(ctx, path)) return std::nullopt;
      auto bytes = (*afc)->read_all(ctx, path);
      if (!bytes) return std::nullopt;
      std::string name = fs::path(path).filename().string();
      fs::path download = pulled / (name + ".part");
      if (!write_plain(download, *bytes)) return std::nullopt;
      fs::path working = download, final_path = pulled / name;
      if (path.ends_with(".gz")) {
        final_path = pulled / fs::path(name).stem();
        working = final_path.string() + ".part";
        auto packed = read_file(download);
        if (!packed || !gunzip_to(Bytes(packed->begin(), packed->end()), working)) return std::nullopt;
        fs::remove(download);
      }
      if (!has_tables(working)) return std::nullopt;
      fs::rename(working, final_path);
    }
    nlohmann::json files = nlohmann::json::object();
    for (const auto& e : fs::directory_iterator(pulled)) {
      if (e.path().extension() != ".PLSQL" || !has_tables(e.path())) return std::nullopt;
    }
    for (const auto& e : fs::directory_iterator(pulled)) {
      if (e.path().extension() != ".PLSQL") continue;
      auto m = measure(e.path());
      if (!m) return std::nullopt;
      files[e.path().filename().string()] = *m;
    }
    if (!write_file_atomic(pulled / "catalogue.json", nlohmann::json{{"files", files}}.dump())) return std::nullopt;
    return ms_since(t0);
  };
  // One round of each side after another, so the three figures share the load of their minutes.
  std::vector<double> ours_ms, sync_ms, pull_ms;
  for (int round = 0; round < 5; ++round) {
    auto a = ours(), b = sync_ref(), c = pull_ref();
    if (!a || !b || !c) return false;
    ours_ms.push_back(*a);
    sync_ms.push_back(*b);
    pull_ms.push_back(*c);
  }
  bench::report_rounds("powerlog_sync_30d", "ms", bench::Better::kLower, ours_ms, sync_ms);
  bench::report_rounds("powerlog_sync_30d_pull", "ms", bench::Better::kLower, ours_ms, pull_ms);
  return true;
}

}  // namespace
}  // namespace tobrin

int main(int argc, char** argv) {
  using namespace tobrin;
  const bench::Filter filter(argc, argv, "powerlog");
  bool query = filter.wants("powerlog_query_1m"), sync = filter.wants("powerlog_sync_30d");
  if (!query && !sync) return 0;
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path work = base / ("tobrin-powerlog-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "records");
  int rc = 0;
  if (query && !query_1m(work)) rc = 1;
  if (sync && !sync_30d(work)) rc = 1;
  std::error_code ec;
  fs::remove_all(work, ec);
  return rc;
}
