// Backup record copies beside the system's own tools.
//
//   stage_link_tree: the staging copy of a 20,000-file record (hard links
//                    into a fresh folder, as a restore prepares it) beside
//                    `cp -al` of the same record into the same place.
#include <sys/wait.h>

#include <spawn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/file_util.h"
#include "bench/bench_report.h"
#include "services/backup/tree_copy.h"

extern char** environ;

namespace tobrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRecordFiles = 20000;

// A record as a backup leaves it: 256 folders of hashed names, small files.
void make_record(const fs::path& record) {
  std::string bytes(512, 'r');
  for (int i = 0; i < kRecordFiles; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "%02x/%02x%038d", i % 256, i % 256, i);
    fs::path p = record / name;
    fs::create_directories(p.parent_path());
    MUST(write_file_atomic(p, std::string_view(bytes)));
  }
}

bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace
}  // namespace tobrin

int main(int argc, char** argv) {
  using namespace tobrin;
  const bench::Filter filter(argc, argv, "record");
  if (!filter.wants("stage_link_tree")) return 0;
  fs::path base = fs::temp_directory_path() / ("tobrin-record-bench-" + std::to_string(::getpid()));
  fs::path record = base / "udid" / "2024-01-01_00-00-00";
  make_record(record);
  fs::path staging = record;
  staging += ".staging";
  auto clean = [&] {
    std::error_code ec;
    fs::remove_all(staging, ec);
  };
  bool ok = bench::compare(
      "stage_link_tree", "ms", bench::Better::kLower,
      [&]() -> std::optional<double> {
        clean();
        auto t0 = Clock::now();
        auto r = services::backup::prepare_unback_work_dir(Context::background(), record, "udid");
        double ms = ms_since(t0);
        clean();
        if (!r) return std::nullopt;
        return ms;
      },
      [&]() -> std::optional<double> {
        clean();
        auto t0 = Clock::now();
        fs::create_directories(staging);
        bool done = run({"cp", "-al", record.string(), (staging / "udid").string()});
        double ms = ms_since(t0);
        clean();
        if (!done) return std::nullopt;
        return ms;
      });
  std::error_code ec;
  fs::remove_all(base, ec);
  return ok ? 0 : 1;
}
