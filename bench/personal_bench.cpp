// Keychain and health readers:
//   keychain_decrypt_5k  5,000 items decrypted with unlocked class keys, beside
//                        python3-cryptography doing the same per item
//   keychain_reload      a second load of one encrypted backup's keychain
//                        beside the first (the key derivation of real counts)
//   health_daily_1m      the daily series of 1,000,000 step samples of two
//                        sources, beside Python sqlite3 with the same slots
//   personal_bench [--filter=NAME]
// Fixtures are made by Python outside the timing; rounds alternate (bench::compare).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/file_util.h"
#include "bench/bench_report.h"
#include "bench/line_process.h"
#include "plist/plist.h"
#include "testing/test_util/run_program.h"
#include "unback/readers/personal/health.h"
#include "unback/readers/personal/keychain.h"

namespace {

using namespace tobrin;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kPassword = "bench-pass";
const std::string kRef = std::string(TOBRIN_SOURCE_DIR) + "/bench/personal_ref.py";

using bench::expect;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// An encrypted record "<dir>/<name>" and its tree "<dir>/<name>_unback" with
// `items` generic passwords.
void make_keychain(const fs::path& dir, const std::string& name, int items, int iterations, int dp_iterations) {
  json list = json::array();
  for (int i = 0; i < items; ++i) {
    const std::string n = std::to_string(i);
    list.push_back({{"protection", 7},
                    {"attrs",
                     {{"svce", "service-" + n}, {"acct", "user" + n + "@example.com"}, {"labl", "Label " + n},
                      {"agrp", "group.example"}, {"v_Data", "secret-" + n}}}});
  }
  const json spec = {{"record", (dir / name).string()},       {"tree", (dir / (name + "_unback")).string()},
                     {"password", kPassword},                 {"iterations", iterations},
                     {"dp_iterations", dp_iterations},        {"items", {{"genp", list}}}};
  const fs::path spec_path = dir / (name + ".json");
  std::ofstream(spec_path) << spec.dump();
  const auto r = test_util::run_program(
      {kPython, std::string(TOBRIN_SOURCE_DIR) + "/unback/readers/personal/oracle/make_keychain.py", spec_path.string()});
  expect(r.exit_code == 0, "the keychain writer failed");
}

void keychain_decrypt(const fs::path& dir) {
  make_keychain(dir, "dec", 5000, 10, 10);
  const std::string record = (dir / "dec").string();
  const std::string tree = record + "_unback";
  auto access = unback::personal::format_keybag_access();
  auto keys = unback::personal::cached_keybag(record, kPassword, *access);
  expect(keys && keys->has_value(), "the keybag does not unlock");
  auto bytes = read_file((fs::path(tree) / "var/Keychains/keychain-backup.plist").string());
  expect(bytes.has_value(), "no keychain file");
  auto root = plist::decode_plist_map(as_bytes(*bytes));
  expect(root.has_value(), "the keychain does not parse");
  const bench::Round ours = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    const auto items = unback::personal::decrypt_keychain_items(*root, **keys, 5000, *access);
    const double ms = ms_since(t0);
    if (items.size() != 5000 || items.back().Secret.empty()) return std::nullopt;
    return ms;
  };
  bench::LineProcess ref({kPython, kRef, "keychain", record, tree, kPassword});
  expect(bench::compare("keychain_decrypt_5k", "ms", bench::Better::kLower, ours, bench::millisecond_round(ref)), "a round failed");
}

void keychain_reload(const fs::path& dir) {
  // The derivation counts of a real encrypted backup.
  make_keychain(dir, "reload", 1000, 10000, 10000000);
  const std::string tree = (dir / "reload_unback").string();
  auto access = unback::personal::format_keybag_access();
  const auto load = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    const auto items = unback::personal::load_keychain(tree, kPassword, *access);
    const double ms = ms_since(t0);
    if (!items || items->size() != 1000) return std::nullopt;
    return ms;
  };
  expect(load().has_value(), "the keychain does not load");
  const bench::Round first = [&]() {
    unback::personal::clear_keybag_cache_ForTesting();
    return load();
  };
  expect(bench::compare("keychain_reload", "ms", bench::Better::kLower, load, first, 5), "a round failed");
}

void health_daily(const fs::path& dir) {
  const fs::path tree = dir / "health_unback";
  const fs::path folder = tree / "var/mobile/Library/Health";
  const auto made = test_util::run_program({kPython, kRef, "make-health", folder.string(), "1000000"});
  expect(made.exit_code == 0, "the health writer failed");
  const bench::Round ours = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    auto [series, status] = unback::personal::read_health_daily(tree.string(), 7);
    const std::string out = to_json_record(series).dump();
    const double ms = ms_since(t0);
    if (!status || series.Points.empty() || out.empty()) return std::nullopt;
    return ms;
  };
  bench::LineProcess ref({kPython, kRef, "health", folder.string(), "7"});
  expect(bench::compare("health_daily_1m", "ms", bench::Better::kLower, ours, bench::millisecond_round(ref), 5), "a round failed");
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Filter filter(argc, argv, "personal");
  const bool decrypt = filter.wants("keychain_decrypt_5k");
  const bool reload = filter.wants("keychain_reload");
  const bool daily = filter.wants("health_daily_1m");
  if (!decrypt && !reload && !daily) return 0;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  char dir_template[] = "/tmp/personal-bench-XXXXXX";
  expect(mkdtemp(dir_template) != nullptr, "cannot make a folder");
  const fs::path dir = dir_template;
  if (decrypt) keychain_decrypt(dir);
  if (reload) keychain_reload(dir);
  if (daily) health_daily(dir);
  fs::remove_all(dir);
  return 0;
}
