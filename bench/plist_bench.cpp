// Property-list codec speed beside Python's plistlib on the same bytes:
// binary and XML decode and encode of one generated ~10 MB document.
//   plist_bench [--filter=NAME]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/allocator.h"
#include "bench/bench_report.h"
#include "plist/plist.h"

extern char** environ;

namespace {

using namespace tobrin;
using plist::Value;

constexpr int kOurRuns = 7;
constexpr int kRefRuns = 3;
constexpr const char* kPython = "/usr/bin/python3";
constexpr std::size_t kItems = 22000;

// plistlib timing: median of `runs` of each operation on the same files.
constexpr const char* kRefScript = R"(
import plistlib, statistics, sys, time
binary = open(sys.argv[1], 'rb').read()
xml = open(sys.argv[2], 'rb').read()
runs = int(sys.argv[3])
def median(f):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return statistics.median(times)
value = plistlib.loads(binary)
print(median(lambda: plistlib.loads(binary)),
      median(lambda: plistlib.dumps(value, fmt=plistlib.FMT_BINARY)),
      median(lambda: plistlib.loads(xml)),
      median(lambda: plistlib.dumps(value, fmt=plistlib.FMT_XML)))
)";

// Mixed dictionaries, arrays, strings, integers, data and dates; the same
// document on every run.
Value make_document() {
  std::mt19937_64 rng(20261231);
  auto word = [&](std::size_t n) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(kAlphabet[rng() % (sizeof kAlphabet - 1)]);
    return s;
  };
  const std::vector<std::string> kinds = {"app", "file", "folder", "photo", "contact", "note"};
  plist::Array items;
  for (std::size_t i = 0; i < kItems; ++i) {
    plist::Dictionary d;
    d.add("CFBundleIdentifier", plist::make_string("com.example." + word(8 + rng() % 12)));
    d.add("Kind", plist::make_string(kinds[rng() % kinds.size()]));
    d.add("Name", plist::make_string(i % 7 == 0 ? "R\xC3\xA9sum\xC3\xA9 " + word(6) : word(4 + rng() % 20)));
    d.add("Index", plist::make_int(i));
    d.add("Size", plist::make_uint(rng() % (1ull << (rng() % 40))));
    d.add("Delta", plist::make_int(-static_cast<std::int64_t>(rng() % 100000)));
    d.add("Ratio", plist::make_real(static_cast<double>(rng() % 1000000) / 997.0));
    d.add("Enabled", plist::make_bool(rng() % 2 == 0));
    plist::Date when;
    when.instant = std::chrono::sys_time<std::chrono::nanoseconds>(
        std::chrono::seconds(1500000000 + static_cast<std::int64_t>(rng() % 300000000)));
    d.add("Modified", Value(when));
    Bytes blob(96 + rng() % 160);
    for (auto& b : blob) b = static_cast<std::uint8_t>(rng());
    d.add("Digest", plist::make_data(std::move(blob)));
    plist::Array tags;
    for (std::size_t t = 0, n = rng() % 5; t < n; ++t) tags.items.push_back(plist::make_string(word(3 + rng() % 6)));
    d.add("Tags", Value(std::move(tags)));
    plist::Dictionary meta;
    meta.add("Owner", plist::make_string(word(6)));
    meta.add("Version", plist::make_uint(rng() % 50));
    d.add("Meta", Value(std::move(meta)));
    items.items.push_back(Value(std::move(d)));
  }
  plist::Dictionary root;
  root.add("Items", Value(std::move(items)));
  root.add("Generator", plist::make_string("plist_bench"));
  return Value(std::move(root));
}

// Every timed run looks at its result, so none can be optimised away, and a
// run that produced the wrong tree or byte count ends the benchmark.
void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "plist_bench: %s\n", what);
  std::exit(1);
}

void check_decoded(const plist::Decoded& d) {
  const Value* items = d.root.as<plist::Dictionary>().find("Items");
  expect(items != nullptr && items->as<plist::Array>().items.size() == kItems, "decoded tree is incomplete");
}

double median_ms(const std::function<void()>& f) {
  f();  // warm-up
  std::vector<double> times;
  for (int i = 0; i < kOurRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool write_file(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// Runs the reference script; its four medians in milliseconds, or none.
std::vector<double> reference_ms(const std::string& binary_path, const std::string& xml_path) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string runs = std::to_string(kRefRuns);
  std::vector<const char*> argv = {kPython, "-c", kRefScript, binary_path.c_str(), xml_path.c_str(), runs.c_str(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, kPython, &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (rc != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::istringstream in(out);
  std::vector<double> ms;
  for (double s; in >> s;) ms.push_back(s * 1000.0);
  if (ms.size() != 4) return {};
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();
  const bench::Filter filter(argc, argv, "plist");
  if (!filter.wants_any({"plist_binary_decode", "plist_binary_encode", "plist_xml_decode", "plist_xml_encode"})) {
    return 0;
  }
  const Value doc = make_document();
  const Bytes binary = MUST(plist::encode(doc, plist::EncodeOptions{plist::Format::kBinary}));
  const Bytes xml = MUST(plist::encode(doc, plist::EncodeOptions{plist::Format::kXml, "\t"}));
  std::fprintf(stderr, "plist_bench: binary %zu bytes, XML %zu bytes\n", binary.size(), xml.size());

  // Our runs, like plistlib's, include freeing what they built.
  const double binary_decode = median_ms([&] { check_decoded(MUST(plist::decode(binary))); });
  const double binary_encode = median_ms([&] {
    expect(MUST(plist::encode(doc, plist::EncodeOptions{plist::Format::kBinary})).size() == binary.size(),
           "binary encode changed size");
  });
  const double xml_decode = median_ms([&] { check_decoded(MUST(plist::decode(xml))); });
  const double xml_encode = median_ms([&] {
    expect(MUST(plist::encode(doc, plist::EncodeOptions{plist::Format::kXml, "\t"})).size() == xml.size(),
           "XML encode changed size");
  });

  char dir_template[] = "/tmp/plist-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  std::vector<double> ref;
  if (dir != nullptr) {
    const std::string bpath = std::string(dir) + "/doc.bplist";
    const std::string xpath = std::string(dir) + "/doc.xml";
    if (write_file(bpath, binary) && write_file(xpath, xml)) ref = reference_ms(bpath, xpath);
    std::remove(bpath.c_str());
    std::remove(xpath.c_str());
    rmdir(dir);
  }
  auto ref_of = [&](std::size_t i) -> std::optional<bench::Figure> {
    if (ref.empty()) return std::nullopt;
    return bench::Figure{ref[i], "ms"};
  };
  bench::report("plist_binary_decode", {binary_decode, "ms"}, ref_of(0), bench::Better::kLower);
  bench::report("plist_binary_encode", {binary_encode, "ms"}, ref_of(1), bench::Better::kLower);
  bench::report("plist_xml_decode", {xml_decode, "ms"}, ref_of(2), bench::Better::kLower);
  bench::report("plist_xml_encode", {xml_encode, "ms"}, ref_of(3), bench::Better::kLower);
  return 0;
}
