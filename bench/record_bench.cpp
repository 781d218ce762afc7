// Backup record operations beside plain tools and plain copies of the same
// bytes.
//
//   stage_link_tree: the staging copy of a 20,000-file record (hard links
//                    into a fresh folder, as a restore prepares it) beside
//                    `cp -al` of the same record into the same place.
//   backup_record:   BackupFromDevice of a 1 GiB simulated device (about
//                    24,000 files of 4-64 KiB and four of 48 MiB) into a new
//                    record, the simulator in its own process, beside a raw
//                    loopback copy of the same bytes into the same files.
//   restore_record:  RestoreBackupRecord of that record onto the device
//                    (staging copy, checks and all) beside a raw loopback
//                    copy of the record's files to a peer that drops them,
//                    as the simulated device does.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/file_util.h"
#include "bench/bench_report.h"
#include "bench/raw_copy.h"
#include "bench/sim_process.h"
#include "i18n/catalogue.h"
#include "core/config.h"
#include "services/device_backup/backup_from_device.h"
#include "services/backup/backup_service.h"
#include "services/device_backup/restore.h"
#include "services/backup/tree_copy.h"
#include "services/devices/device_service.h"
#include "testing/devsim/backup/backup_sim.h"
#include "testing/devsim/backup/sim_tree.h"
#include "testing/devsim/device.h"

extern char** environ;

namespace tobrin {
namespace {

namespace fs = std::filesystem;
namespace dsb = devsim::backup;
using Clock = std::chrono::steady_clock;

constexpr int kRecordFiles = 20000;
constexpr int kTransferRounds = 5;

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

void discard_tree(const fs::path& p) {
  (void)remove_tree(p);  // what is left does not change a figure
}

bool stage_link_tree(const fs::path& base) {
  fs::path record = base / "udid" / "2024-01-01_00-00-00";
  make_record(record);
  fs::path staging = record;
  staging += ".staging";
  return bench::compare(
      "stage_link_tree", "ms", bench::Better::kLower,
      [&]() -> std::optional<double> {
        discard_tree(staging);
        auto t0 = Clock::now();
        auto r = services::backup::prepare_unback_work_dir(Context::background(), record, "udid");
        double ms = ms_since(t0);
        discard_tree(staging);
        if (!r) return std::nullopt;
        return ms;
      },
      [&]() -> std::optional<double> {
        discard_tree(staging);
        auto t0 = Clock::now();
        fs::create_directories(staging);
        bool done = run({"cp", "-al", record.string(), (staging / "udid").string()});
        double ms = ms_since(t0);
        discard_tree(staging);
        if (!done) return std::nullopt;
        return ms;
      });
}

// The simulated device's 1 GiB: small files in several domains, four large.
dsb::SimTree device_tree() {
  std::mt19937_64 rng(42);
  dsb::SimTree tree;
  const char* domains[] = {"HomeDomain", "MediaDomain", "AppDomain-com.example.notes", "CameraRollDomain"};
  for (std::size_t i = 0; i < 24000; ++i) {
    tree.files.push_back({domains[i % 4], "Library/f" + std::to_string(i), 4096 + rng() % (60 * 1024 + 1), i + 1});
  }
  for (std::uint64_t i = 0; i < 4; ++i) tree.files.push_back({"MediaDomain", "DCIM/big" + std::to_string(i), 48u << 20, 900 + i});
  return tree;
}

std::uint64_t tree_bytes(const dsb::SimTree& tree) {
  std::uint64_t n = 0;
  for (const auto& f : tree.files) n += f.size;
  return n;
}

// The simulator's process: the device backs the tree up and takes it back
// without hashing what it reads (neither does the raw peer); the raw peers
// listen beside it, on threads kept in `peers`.
void fill_simulator(devsim::Simulator& sim, const dsb::SimTree& tree, const std::string& udid, const fs::path& dir,
                    std::vector<std::jthread>& peers) {
  devsim::SimDevice& device = *sim.device(udid);
  device.remove_value("com.apple.fmip", "IsAssociated");
  dsb::BackupSimConfig c;
  dsb::BackupScriptOptions bo;
  bo.files_per_upload = 64;
  c.scripts["Backup"] = dsb::backup_script(tree, udid, bo);
  c.scripts["Restore"] = dsb::restore_script(tree, udid);
  for (auto& step : c.scripts["Restore"]) step.verify = false;
  device.extension<dsb::BackupSim>().configure(std::move(c));
  std::vector<dsb::SimFile> files;
  for (const auto& f : tree.files) files.push_back(dsb::tree_sim_file(f, udid));
  int send_l = bench::listen_at((dir / "raw-send.sock").string());
  int sink_l = bench::listen_at((dir / "raw-sink.sock").string());
  peers.emplace_back(bench::raw_sender, send_l, std::move(files));
  peers.emplace_back(bench::raw_sink, sink_l);
}

// This process as the program is for the backup page: simulator socket,
// backup folder, the device selected.
bool select_simulated_device(const fs::path& dir, const std::string& socket,
                             const services::devices::DeviceAccessPtr& access) {
  ::setenv("TOBRIN_USBMUXD_SOCKET", socket.c_str(), 1);
  ::setenv("TOBRIN_PAIR_RECORD_DIR", (dir / "records").c_str(), 1);
  if (!i18n::load_message_bundle() || !i18n::select_language("en-US")) return false;
  auto store = std::make_shared<core::ConfigStore>((dir / "config.yaml").string());
  store->set(core::kDataPathKey, (dir / "data").string());
  store->set(core::kBackupPathKey, (dir / "backups").string());
  core::set_config_store(store);
  services::devices::DeviceService ds(access);
  auto list = ds.ListDevices();
  if (list.Status != 0 || list.Data["DeviceList"].empty()) return false;
  return ds.SelectDeviceById(list.Data["DeviceList"][0]["DeviceID"].get<std::int64_t>()).Status == 0;
}

std::optional<double> mb_per_s(std::uint64_t bytes, Clock::time_point t0) {
  return static_cast<double>(bytes) / 1e6 / (ms_since(t0) / 1000.0);
}

bool transfers(const fs::path& base, bool want_backup, bool want_restore) {
  fs::create_directories(base);
  const std::string udid = devsim::default_scenario().devices.front().udid;
  const dsb::SimTree tree = device_tree();
  const std::uint64_t bytes = tree_bytes(tree);
  const std::string socket = (base / "usbmuxd.sock").string();
  // Filled only in the simulator's child, which never leaves SimProcess's
  // constructor (it ends killed): this frame owns them there.
  std::vector<std::jthread> raw_peers;
  bench::SimProcess sim(socket, [&](devsim::Simulator& s) { fill_simulator(s, tree, udid, base, raw_peers); });
  auto access = std::make_shared<const services::devices::DeviceAccess>();
  if (!sim.started() || !select_simulated_device(base, socket, access)) {
    std::fprintf(stderr, "record bench: the simulated device is not selected\n");
    return false;
  }
  services::backup::BackupService service;
  std::string record;  // the last one made, kept for the restore
  auto backup = [&]() -> std::optional<double> {
    if (!record.empty()) discard_tree(record);
    auto t0 = Clock::now();
    auto r = services::device_backup::BackupFromDevice(*access, service, true, {});
    auto figure = mb_per_s(bytes, t0);
    if (r.Status != 0) {
      std::fprintf(stderr, "record bench: backup: %s\n", r.Error.c_str());
      return std::nullopt;
    }
    record = r.Data["RecordPath"].get<std::string>();
    return figure;
  };
  const fs::path copy = base / "raw-copy";
  auto raw_copy = [&]() -> std::optional<double> {
    discard_tree(copy);
    auto t0 = Clock::now();
    bool ok = bench::raw_receive((base / "raw-send.sock").string(), copy);
    auto figure = mb_per_s(bytes, t0);
    if (!ok) return std::nullopt;
    return figure;
  };
  bool ok = true;
  if (want_backup || want_restore) {
    if (want_backup) {
      ok = bench::compare("backup_record", "MB/s", bench::Better::kHigher, backup, raw_copy, kTransferRounds);
    } else {
      ok = backup().has_value() && raw_copy().has_value();
    }
  }
  if (ok && want_restore) {
    // The record's files as the raw reference sends them: the copy that
    // raw_copy received holds the same names and bytes.
    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& f : tree.files) {
      std::string name = dsb::tree_sim_file(f, udid).host_name;
      files.emplace_back(name, fs::path(record) / fs::path(name).lexically_relative(udid));
    }
    ok = bench::compare(
        "restore_record", "MB/s", bench::Better::kHigher,
        [&]() -> std::optional<double> {
          auto t0 = Clock::now();
          auto r = services::device_backup::RestoreBackupRecord(*access, service, record, "");
          auto figure = mb_per_s(bytes, t0);
          if (r.Status != 0) {
            std::fprintf(stderr, "record bench: restore: %s\n", r.Error.c_str());
            return std::nullopt;
          }
          return figure;
        },
        [&]() -> std::optional<double> {
          auto t0 = Clock::now();
          bool sent = bench::raw_send((base / "raw-sink.sock").string(), files);
          auto figure = mb_per_s(bytes, t0);
          if (!sent) return std::nullopt;
          return figure;
        },
        kTransferRounds);
  }
  return ok;
}

}  // namespace
}  // namespace tobrin

int main(int argc, char** argv) {
  using namespace tobrin;
  const bench::Filter filter(argc, argv, "record");
  const bool want_stage = filter.wants("stage_link_tree");
  const bool want_backup = filter.wants("backup_record");
  const bool want_restore = filter.wants("restore_record");
  if (!want_stage && !want_backup && !want_restore) return 0;
  ::signal(SIGPIPE, SIG_IGN);
  const std::string name = "tobrin-record-bench-" + std::to_string(::getpid());
  const fs::path staged = fs::temp_directory_path() / name;
  // The transfers are memory-backed like the other transfer benchmarks: the
  // disk of a shared machine would measure the other programs' writes.
  const fs::path moved = (fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) / (name + "-t");
  bool ok = true;
  if (want_stage) ok = stage_link_tree(staged);
  if (ok && (want_backup || want_restore)) ok = transfers(moved, want_backup, want_restore);
  discard_tree(staged);
  discard_tree(moved);
  return ok ? 0 : 1;
}
