#include "bench/bench_report.h"

#include <errno.h>
#include <sys/resource.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file_util.h"

namespace tobrin::bench {

void die(std::string_view what) {
  std::fprintf(stderr, "%s: %.*s\n", program_invocation_short_name, static_cast<int>(what.size()), what.data());
  std::exit(1);
}

void expect(bool ok, std::string_view what) {
  if (!ok) die(what);
}

void report(const std::string& name, Figure ours, std::optional<Figure> ref, Better better) {
  if (!ref) {
    std::printf("bench %s: ours=%.4g%s ref=- ratio=-\n", name.c_str(), ours.value, ours.unit.c_str());
  } else {
    double ratio = better == Better::kLower ? ref->value / ours.value : ours.value / ref->value;
    std::printf("bench %s: ours=%.4g%s ref=%.4g%s ratio=%.3g\n", name.c_str(), ours.value,
                ours.unit.c_str(), ref->value, ref->unit.c_str(), ratio);
  }
  std::fflush(stdout);
}

void settle_file_system(const std::filesystem::path& folder) {
  expect(sync_file_system(folder).has_value(), "cannot flush " + folder.string());
  std::this_thread::sleep_for(std::chrono::seconds(6));
}

std::size_t count_files(const std::filesystem::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) ++n;
  return n;
}

void in_temp_dir(const std::string& prefix, const std::function<void(const std::filesystem::path&)>& fn) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  expect(::mkdtemp(pattern.data()) != nullptr, "cannot make a folder in /tmp");
  fn(pattern);
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
}

long resident_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

long peak_resident_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

bool compare(const std::string& name, const std::string& unit, Better better, const Round& ours, const Round& ref,
             int rounds) {
  std::vector<double> mine, theirs;
  for (int i = 0; i < rounds; ++i) {
    std::optional<double> a, b;
    if (i % 2 == 0) {
      a = ours();
      b = ref();
    } else {
      b = ref();
      a = ours();
    }
    if (!a || !b || *a <= 0 || *b <= 0) {
      std::fprintf(stderr, "bench %s: round %d failed\n", name.c_str(), i + 1);
      return false;
    }
    mine.push_back(*a);
    theirs.push_back(*b);
  }
  report_rounds(name, unit, better, mine, theirs);
  return true;
}

void report_rounds(const std::string& name, const std::string& unit, Better better, const std::vector<double>& ours,
                   const std::vector<double>& ref) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size() && i < ref.size(); ++i)
    ratios.push_back(better == Better::kLower ? ref[i] / ours[i] : ours[i] / ref[i]);
  if (ratios.empty()) return;
  std::printf("bench %s: ours=%.4g%s ref=%.4g%s ratio=%.3g\n", name.c_str(), median(ours), unit.c_str(), median(ref),
              unit.c_str(), median(ratios));
  std::fflush(stdout);
}

Filter::Filter(int argc, char** argv, std::string group) : group_(std::move(group)) {
  constexpr std::string_view kFlag = "--filter=";
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with(kFlag)) text_ = a.substr(kFlag.size());
  }
}

bool Filter::wants(std::string_view name) const {
  return text_.empty() || name.find(text_) != std::string_view::npos ||
         group_.find(text_) != std::string::npos;
}

bool Filter::wants_any(std::initializer_list<std::string_view> names) const {
  for (auto n : names) {
    if (wants(n)) return true;
  }
  return false;
}

}  // namespace tobrin::bench
