// Property-list codec speed beside Python's plistlib on the same bytes:
// binary and XML decode and encode of one generated ~10 MB document, one
// thread each, in interleaved rounds.
//   plist_bench [--filter=NAME]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/allocator.h"
#include "base/file_util.h"
#include "bench/bench_report.h"
#include "bench/line_process.h"
#include "plist/binary_reader_split.h"
#include "plist/plist.h"

namespace {

using namespace tobrin;
using plist::Value;

// Rounds of one run of each operation, ours and plistlib's interleaved.
constexpr int kRounds = 7;
constexpr const char* kPython = "/usr/bin/python3";
constexpr std::size_t kItems = 22000;

// plistlib: one round of the four operations on the same files, a line of
// four times per round; a round starts when the bench writes a line.
constexpr const char* kRefScript = R"(
import plistlib, sys, time
binary = open(sys.argv[1], 'rb').read()
xml = open(sys.argv[2], 'rb').read()
value = plistlib.loads(binary)
def timed(f):
    t = time.perf_counter()
    f()
    return time.perf_counter() - t
for _ in sys.stdin:
    print(timed(lambda: plistlib.loads(binary)),
          timed(lambda: plistlib.dumps(value, fmt=plistlib.FMT_BINARY)),
          timed(lambda: plistlib.loads(xml)),
          timed(lambda: plistlib.dumps(value, fmt=plistlib.FMT_XML)), flush=True)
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
using bench::expect;

void check_decoded(const plist::Decoded& d) {
  const Value* items = d.root.as<plist::Dictionary>().find("Items");
  expect(items != nullptr && items->as<plist::Array>().items.size() == kItems, "decoded tree is incomplete");
}

double time_ms(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// plistlib's four times of one round in milliseconds, or none.
std::vector<double> reference_round(bench::LineProcess& ref) {
  const auto line = ref.ask("");
  if (!line) return {};
  std::istringstream in(*line);
  std::vector<double> ms;
  for (double sec; in >> sec;) ms.push_back(sec * 1000.0);
  if (ms.size() != 4) return {};
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();
  // plistlib reads on one thread: so do we here.
  plist::internal::set_binary_split_ForTesting(plist::internal::BinarySplit::kNever);
  const bench::Filter filter(argc, argv, "plist");
  if (!filter.wants_any({"plist_binary_decode", "plist_binary_encode", "plist_xml_decode", "plist_xml_encode"})) {
    return 0;
  }
  const Value doc = make_document();
  const Bytes binary = MUST(plist::encode(doc, plist::EncodeOptions{plist::Format::kBinary}));
  const Bytes xml = MUST(plist::encode(doc, plist::EncodeOptions{plist::Format::kXml, "\t"}));
  std::fprintf(stderr, "plist_bench: binary %zu bytes, XML %zu bytes\n", binary.size(), xml.size());

  // Our runs, like plistlib's, include freeing what they built.
  const std::vector<std::function<void()>> ours = {
      [&] { check_decoded(MUST(plist::decode(binary))); },
      [&] {
        expect(MUST(plist::encode(doc, plist::EncodeOptions{plist::Format::kBinary})).size() == binary.size(),
               "binary encode changed size");
      },
      [&] { check_decoded(MUST(plist::decode(xml))); },
      [&] {
        expect(MUST(plist::encode(doc, plist::EncodeOptions{plist::Format::kXml, "\t"})).size() == xml.size(),
               "XML encode changed size");
      },
  };
  const char* names[] = {"plist_binary_decode", "plist_binary_encode", "plist_xml_decode", "plist_xml_encode"};
  for (const auto& f : ours) f();  // warm-up

  char dir_template[] = "/tmp/plist-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  expect(dir != nullptr, "no temporary folder");
  const std::string bpath = std::string(dir) + "/doc.bplist";
  const std::string xpath = std::string(dir) + "/doc.xml";
  expect(write_file_atomic(bpath, binary) && write_file_atomic(xpath, xml), "documents not written");
  std::vector<std::vector<double>> mine(4), theirs(4);
  {
    bench::LineProcess ref({kPython, "-c", kRefScript, bpath, xpath});
    for (int r = 0; r < kRounds; ++r) {
      std::vector<double> ref_ms;
      if (r % 2 == 1) ref_ms = reference_round(ref);
      for (std::size_t i = 0; i < ours.size(); ++i) mine[i].push_back(time_ms(ours[i]));
      if (r % 2 == 0) ref_ms = reference_round(ref);
      if (ref_ms.empty()) {
        theirs.clear();
        break;
      }
      for (std::size_t i = 0; i < 4; ++i) theirs[i].push_back(ref_ms[i]);
    }
  }
  std::remove(bpath.c_str());
  std::remove(xpath.c_str());
  rmdir(dir);
  for (std::size_t i = 0; i < 4; ++i) {
    if (!filter.wants(names[i])) continue;
    if (theirs.empty()) {
      std::vector<double> v = mine[i];
      std::sort(v.begin(), v.end());
      bench::report(names[i], {v[v.size() / 2], "ms"}, std::nullopt, bench::Better::kLower);
    } else {
      bench::report_rounds(names[i], "ms", bench::Better::kLower, mine[i], theirs[i]);
    }
  }
  return 0;
}
