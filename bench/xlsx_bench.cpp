// Workbook writer speed and memory beside openpyxl's write-only mode on the
// same data: one sheet of 100,000 rows x 10 cells of ASCII and CJK text.
//   xlsx_bench [--filter=NAME]
//   xlsx_bench --rss-child DATA OUT   (one write in a process of its own)
//
// Both sides read the rows from one tab-separated file outside the timing;
// both write to a file in the same folder. Rounds alternate ours and the
// reference (bench::compare); the ratio is the median of the rounds'
// ratios. Memory is each side's peak resident size over a process that
// reads the rows and writes the workbook once, and ours above the rows it
// was given.
#include <unistd.h>

#include <algorithm>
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
#include "testing/test_util/run_program.h"
#include "unback/xlsx/xlsx.h"

namespace {

using namespace tobrin;
namespace fs = std::filesystem;
using unback::xlsx::XlsxSheet;

constexpr int kRounds = 5;  // openpyxl takes seconds a round
constexpr int kRows = 100000;
constexpr int kCols = 10;
constexpr const char* kPython = "/usr/bin/python3";

// Modes "time" (prints the write's seconds) and "rss" (prints the resident
// size after reading the rows and the process's peak, in KiB).
constexpr const char* kRefScript = R"(
import openpyxl, resource, sys, time
data, out, mode = sys.argv[1:4]
with open(data, encoding='utf-8') as f:
    rows = [line.rstrip('\n').split('\t') for line in f]
def rss_kib():
    for line in open('/proc/self/status'):
        if line.startswith('VmRSS:'):
            return int(line.split()[1])
base = rss_kib()
t = time.perf_counter()
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet('Data')
for r in rows:
    ws.append(r)
wb.save(out)
elapsed = time.perf_counter() - t
if mode == 'time':
    print(elapsed)
else:
    print(base, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
)";

using bench::expect;

// Words of 2..12 letters or 2..8 ideographs, mixed in one cell.
std::string make_cell(std::mt19937& rng) {
  static const char* kIdeographs[] = {"\xE4\xB8\xAD", "\xE6\x96\x87", "\xE5\xAD\x97", "\xE8\xA1\xA8",
                                      "\xE6\xA0\xBC", "\xE6\x95\xB0", "\xE6\x8D\xAE", "\xE5\xA4\x87"};
  std::string s;
  const int words = 1 + static_cast<int>(rng() % 3);
  for (int w = 0; w < words; ++w) {
    if (w) s += ' ';
    if (rng() % 2) {
      for (int k = 0, n = 2 + static_cast<int>(rng() % 11); k < n; ++k) s += static_cast<char>('a' + rng() % 26);
    } else {
      for (int k = 0, n = 2 + static_cast<int>(rng() % 7); k < n; ++k) s += kIdeographs[rng() % 8];
    }
  }
  return s;
}

void write_data(const fs::path& file) {
  std::mt19937 rng(20260523);
  std::ofstream out(file, std::ios::binary);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      if (c) out << '\t';
      out << make_cell(rng);
    }
    out << '\n';
  }
  expect(static_cast<bool>(out), "cannot write the data file");
}

std::vector<XlsxSheet> read_data(const fs::path& file) {
  std::vector<XlsxSheet> sheets(1);
  sheets[0].name = "Data";
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> row;
    std::size_t at = 0;
    for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) {
      row.emplace_back(line, at, tab - at);
    }
    row.emplace_back(line, at);
    sheets[0].rows.push_back(std::move(row));
  }
  expect(sheets[0].rows.size() == kRows, "data file is incomplete");
  return sheets;
}

int rss_child(const char* data, const char* out) {
  const auto sheets = read_data(data);
  const long base = bench::resident_kib();
  expect(unback::xlsx::write_xlsx(out, sheets).has_value(), "write failed");
  std::printf("%ld %ld\n", base, bench::peak_resident_kib());
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  for (double d; in >> d;) v.push_back(d);
  return v;
}

std::vector<double> run_numbers(const std::vector<std::string>& argv, std::size_t count) {
  const auto r = test_util::run_program(argv);
  auto v = numbers(r.out);
  expect(r.exit_code == 0 && v.size() == count, "a measuring process failed");
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();
  if (argc == 4 && std::string_view(argv[1]) == "--rss-child") return rss_child(argv[2], argv[3]);
  const bench::Filter filter(argc, argv, "xlsx");
  const bool want_time = filter.wants("xlsx_write_1m");
  const bool want_rss = filter.wants("xlsx_write_rss");
  if (!want_time && !want_rss) return 0;

  char dir_template[] = "/tmp/xlsx-bench-XXXXXX";
  expect(mkdtemp(dir_template) != nullptr, "cannot make a folder");
  const fs::path dir = dir_template;
  const fs::path data = dir / "rows.tsv";
  const fs::path ours_out = dir / "ours.xlsx";
  const fs::path ref_out = dir / "ref.xlsx";
  write_data(data);

  if (want_time) {
    const auto sheets = read_data(data);
    const bench::Round ours = [&]() -> std::optional<double> {
      const auto t0 = std::chrono::steady_clock::now();
      if (!unback::xlsx::write_xlsx(ours_out, sheets)) return std::nullopt;
      const double ms = seconds_since(t0) * 1000;
      if (fs::file_size(ours_out) < 1000000) return std::nullopt;
      return ms;
    };
    const bench::Round ref = [&]() -> std::optional<double> {
      const auto r = test_util::run_program({kPython, "-c", kRefScript, data, ref_out, "time"});
      const auto v = numbers(r.out);
      if (r.exit_code != 0 || v.size() != 1) return std::nullopt;
      return v[0] * 1000;
    };
    expect(bench::compare("xlsx_write_1m", "ms", bench::Better::kLower, ours, ref, kRounds), "a round failed");
    std::fprintf(stderr, "xlsx_bench: ours %.0f KiB, openpyxl %.0f KiB\n", fs::file_size(ours_out) / 1024.0,
                 fs::file_size(ref_out) / 1024.0);
  }
  if (want_rss) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    expect(n > 0, "cannot find this program");
    self[n] = '\0';
    const auto o = run_numbers({self, "--rss-child", data, ours_out}, 2);
    const auto r = run_numbers({kPython, "-c", kRefScript, data, ref_out, "rss"}, 2);
    bench::report("xlsx_write_rss", {o[1] / 1024, "MiB"}, bench::Figure{r[1] / 1024, "MiB"}, bench::Better::kLower);
    // Our peak above what the rows themselves take once read (the goal: within
    // 64 MiB). Python's rows take several times ours, so it has no like figure.
    bench::report("xlsx_write_rss_over_input", {(o[1] - o[0]) / 1024, "MiB"}, std::nullopt, bench::Better::kLower);
  }
  fs::remove_all(dir);
  return 0;
}
