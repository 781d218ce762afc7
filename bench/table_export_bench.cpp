// Table export speed beside independent writers of the same rows:
// 1,000,000 rows x 8 cells, a tenth of the cells needing quotes.
//   csv_export   our CSV writer / Python's csv.writer
//   sql_export   our SQL script / sqlite3's .dump of the same table
//   json_export  our JSON document / Python's json.dump
//   *_peak_rss   our peak resident size above the rows, one write per process
//   table_export_bench [--filter=NAME]
//   table_export_bench --rss-child FORMAT DATA OUT
//
// Every side reads the rows from one tab-separated file outside the timing
// and writes a file in the same folder, synced to disk as ours are. Rounds alternate ours and the
// reference (bench::compare).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/allocator.h"
#include "bench/bench_report.h"
#include "i18n/catalogue.h"
#include "testing/test_util/run_program.h"
#include "unback/export/delimited.h"
#include "unback/export/structured.h"

namespace {

using namespace tobrin;
namespace fs = std::filesystem;
using unback::export_::ExportTable;

// Generates one tab-separated file, loads it into an ExportTable and goes through the three
// formats, each with an optional speed comparison and an optional memory measurement. Speed rounds
// write the shared table in this process and run Python or sqlite3 for the reference. Memory is
// measured by running this same program again with --rss-child, which loads the file, writes once
// and prints two sizes for the parent to subtract. The data file must therefore exist before
// either kind of measurement starts.
constexpr int kRounds = 5;
constexpr int kRows = 1000000;
constexpr int kCols = 8;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kSqlite = "/usr/bin/sqlite3";
// The Python scripts spell this type out themselves, as the JSON dataType and within the SQL table
// name, so a change here has to be made there too.
constexpr const char* kDataType = "safari-history";

// Reads the rows outside the timing, then writes them once in the asked form.
constexpr const char* kRefScript = R"(
import csv, json, os, sys, time
fmt, data, out = sys.argv[1:4]
with open(data, encoding='utf-8', newline='') as f:
    rows = [line.rstrip('\n').split('\t') for line in f]
header, rows = rows[0], rows[1:]
t = time.perf_counter()
if fmt == 'csv':
    with open(out, 'w', encoding='utf-8-sig', newline='') as f:
        w = csv.writer(f, lineterminator='\n')
        w.writerow(header)
        w.writerows(rows)
        f.flush()
        os.fsync(f.fileno())
else:
    keys = ['col%d' % (i + 1) for i in range(len(header))]
    doc = {'dataType': 'safari-history', 'exportedAt': '2026-01-01T00:00:00Z', 'count': len(rows),
           'columns': [{'key': k, 'header': h} for k, h in zip(keys, header)],
           'rows': [dict(zip(keys, r)) for r in rows]}
    with open(out, 'w', encoding='utf-8') as f:
        json.dump(doc, f, indent=2)
        f.write('\n')
        f.flush()
        os.fsync(f.fileno())
print(time.perf_counter() - t)
)";

// The same rows as one SQLite table, for sqlite3's dump.
constexpr const char* kLoadScript = R"(
import sqlite3, sys
data, db = sys.argv[1:3]
with open(data, encoding='utf-8', newline='') as f:
    rows = [line.rstrip('\n').split('\t') for line in f]
c = sqlite3.connect(db)
c.execute('CREATE TABLE "tobrin_safari_history" (%s)' % ', '.join('"col%d" TEXT' % (i + 1) for i in range(len(rows[0]))))
c.executemany('INSERT INTO "tobrin_safari_history" VALUES (%s)' % ', '.join('?' * len(rows[0])), rows[1:])
c.commit()
)";

using bench::expect;

// Makes 4 to 19 lowercase letters. A quoted cell gets a comma or a quoted q in its middle: abcdef
// becomes "abc, def" or abc"q" def. No cell holds a tab or a newline, which the plain splitting in
// read_data and the scripts relies on.
std::string make_cell(std::mt19937& rng, bool quoted) {
  std::string s;
  // The length is drawn once, in the initialiser; drawing it in the condition would change it at
  // every letter.
  for (int k = 0, n = 4 + static_cast<int>(rng() % 16); k < n; ++k) s += static_cast<char>('a' + rng() % 26);
  if (quoted) s.insert(s.size() / 2, rng() % 2 ? ", " : "\"q\" ");
  return s;
}

void write_data(const fs::path& file) {
  // The fixed seed and plain remainders give the same rows on every run, since the standard fixes
  // this generator's sequence.
  std::mt19937 rng(20261231);
  std::ofstream out(file, std::ios::binary);
  for (int c = 0; c < kCols; ++c) out << (c ? "\t" : "") << "Column " << c + 1;
  out << '\n';
  for (int r = 0; r < kRows; ++r) {
    // The one-in-ten draw for quoting happens before the cell's own draws, because arguments are
    // evaluated before the call's body.
    for (int c = 0; c < kCols; ++c) out << (c ? "\t" : "") << make_cell(rng, rng() % 10 == 0);
    out << '\n';
  }
  expect(static_cast<bool>(out), "cannot write the data file");
}

ExportTable read_data(const fs::path& file) {
  ExportTable t;
  std::ifstream in(file, std::ios::binary);
  bool first = true;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> row;
    std::size_t at = 0;
    // Cuts at each tab, keeping empty cells. For a, tab, b it adds a, moves at to 2 and finds no
    // further tab.
    for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) row.emplace_back(line, at, tab - at);
    // The text after the last tab is still a cell, so n tabs give n + 1 cells.
    row.emplace_back(line, at);
    if (first) {
      t.headers = std::move(row);
      // Sized from the headers after the move, since row itself has given up its contents by now.
      t.header_keys.assign(t.headers.size(), "");
      first = false;
    } else {
      t.rows.push_back(std::move(row));
    }
  }
  // The header line is not in rows, so a complete file gives exactly kRows; a truncated one is
  // caught here.
  expect(t.rows.size() == kRows, "data file is incomplete");
  return t;
}

// CSV has a writer of its own; sql and json share the structured one, which picks by the format
// name and also takes the data type.
bool write_ours(std::string_view format, const fs::path& out, const ExportTable& t) {
  const auto written = format == "csv" ? unback::export_::write_delimited_export(out, "csv", t.headers, t.rows)
                                       : unback::export_::write_structured_export(out, format, kDataType, t);
  return written.has_value();
}

int rss_child(const char* format, const char* data, const char* out) {
  const ExportTable t = read_data(data);
  // Taken once the rows are in memory, so the parent can subtract them from the peak. Both figures
  // are in KiB.
  const long base = bench::resident_kib();
  expect(write_ours(format, out, t), "write failed");
  std::printf("%ld %ld\n", base, bench::peak_resident_kib());
  return 0;
}

// Flushes a file that another program wrote and closed. fsync works on the file, not on the
// writer's descriptor, so opening it read-only is enough.
bool sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The result is kept so that the descriptor is closed on failure as well.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Gives nullopt for a failed program and for output that doesn't start with a number, so neither
// can pass for a time.
std::optional<double> one_number(const test_util::ProgramOutput& r) {
  std::istringstream in(r.out);
  double d = 0;
  if (r.exit_code != 0 || !(in >> d)) return std::nullopt;
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();
  // Comes before the child branch, so a --rss-child process has its language selected as well.
  if (!i18n::load_message_bundle() || !i18n::select_language("en-US")) return 1;
  // Five arguments are the program, the flag, and the format, data and output paths. This is
  // decided before the filter is built, which would otherwise be given the child's arguments.
  if (argc == 5 && std::string_view(argv[1]) == "--rss-child") return rss_child(argv[2], argv[3], argv[4]);
  const bench::Filter filter(argc, argv, "table_export");
  const char* formats[] = {"csv", "sql", "json"};
  bool any = false;
  for (const char* f : formats)
    any |= filter.wants(std::string(f) + "_export") || filter.wants(std::string(f) + "_export_peak_rss");
  // Leaves before eight million cells are generated for nothing.
  if (!any) return 0;

  char dir_template[] = "/tmp/table-export-bench-XXXXXX";
  expect(mkdtemp(dir_template) != nullptr, "cannot make a folder");
  const fs::path dir = dir_template;
  const fs::path data = dir / "rows.tsv";
  const fs::path db = dir / "rows.db";
  write_data(data);
  // One table serves our side in all the speed rounds, so reading it is never timed.
  const ExportTable table = read_data(data);

  for (const std::string format : formats) {
    const std::string name = format + "_export";
    const fs::path ours_out = dir / ("ours." + format);
    const fs::path ref_out = dir / ("ref." + format);
    if (filter.wants(name)) {
      // The database is needed only by the SQL reference, so it is loaded on demand and outside
      // the timing.
      if (format == "sql" && !fs::exists(db))
        expect(test_util::run_program({kPython, "-c", kLoadScript, data, db}).exit_code == 0, "cannot load the table");
      const bench::Round ours = [&]() -> std::optional<double> {
        const auto t0 = std::chrono::steady_clock::now();
        if (!write_ours(format, ours_out, table)) return std::nullopt;
        return seconds_since(t0) * 1000;
      };
      const bench::Round ref = [&]() -> std::optional<double> {
        if (format != "sql") {
          // The script prints its own seconds, which leave out interpreter start and reading the
          // rows; 0.85 becomes 850 ms below.
          const auto v = one_number(test_util::run_program({kPython, "-c", kRefScript, format, data, ref_out}));
          if (!v) return std::nullopt;
          return *v * 1000;
        }
        const auto t0 = std::chrono::steady_clock::now();
        // sqlite3 runs these commands in order, so .output has to precede .dump. This reference is
        // timed from outside, process start included.
        const auto r = test_util::run_program({kSqlite, db.string(), ".output " + ref_out.string(), ".dump"});
        // The sync belongs inside the timed span, because the Python references also sync before
        // they stop their clocks.
        if (r.exit_code != 0 || !sync_file(ref_out)) return std::nullopt;
        return seconds_since(t0) * 1000;
      };
      expect(bench::compare(name, "ms", bench::Better::kLower, ours, ref, kRounds), "a round failed");
      std::fprintf(stderr, "table_export_bench: %s ours %.0f MiB, reference %.0f MiB\n", format.c_str(),
                   fs::file_size(ours_out) / 1048576.0, fs::file_size(ref_out) / 1048576.0);
    }
    if (filter.wants(name + "_peak_rss")) {
      char self[4096];
      // readlink adds no terminator, so one byte of the buffer is held back for it.
      const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      expect(n > 0, "cannot find this program");
      self[n] = '\0';
      // A fresh process for each format keeps one writer's peak from showing up in another's
      // figure.
      const auto r = test_util::run_program({self, "--rss-child", format, data, ours_out});
      std::istringstream in(r.out);
      double base = 0, peak = 0;
      expect(r.exit_code == 0 && static_cast<bool>(in >> base >> peak), "a measuring process failed");
      // KiB to MiB: a base of 900000 and a peak of 902048 report 2 MiB.
      bench::report(name + "_peak_rss", {(peak - base) / 1024, "MiB"}, std::nullopt, bench::Better::kLower);
      std::fprintf(stderr, "table_export_bench: %s output %.0f MiB\n", format.c_str(),
                   fs::file_size(ours_out) / 1048576.0);
    }
  }
  fs::remove_all(dir);
  return 0;
}
