// The device file page's copy to the PC (DeviceFileService::FileToPC, the
// bound method: device lookup, its own AFC connection, the pull through
// temporary names) against the simulated device in its own process, beside
// a raw loopback copy of the same bytes: a server process that keeps the
// same files in the simulator's in-memory file type and streams each one,
// length first, over the same kind of socket (a Unix stream socket) to a
// client that writes them to PC files in the same folder in pieces of the
// same size (plain open/write/close). Rounds of ours and the raw copy
// interleave.
//
//   file_to_pc_large:  one 200 MiB file
//   file_to_pc_folder: a folder of 2,000 files of 4 KiB
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/raw_socket.h"
#include "bench/sim_process.h"
#include "device/services/afc_words.h"
#include "services/devices/device_service.h"
#include "services/tools/file_service.h"
#include "testing/devsim/device.h"
#include "testing/devsim/services/device_services.h"
#include "testing/devsim/services/file_data.h"

namespace tobrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::recv_all;
using bench::send_all;

constexpr std::size_t kLargeSize = 200u << 20;
constexpr int kFolderFiles = 2000;
constexpr std::size_t kFolderFileSize = 4096;
constexpr std::size_t kPiece = device::services::afc::kCopyChunk;
constexpr const char* kLargePath = "/big.bin";
constexpr const char* kFolderPath = "/Folder";

std::string folder_file(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "f%04d.dat", i);
  return buf;
}

Bytes large_content() {
  Bytes big(kLargeSize);
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<std::uint8_t>(i >> 12);
  return big;
}

// Both peers hold the same files: device path -> content.
std::map<std::string, Bytes> device_files() {
  std::map<std::string, Bytes> files;
  files[kLargePath] = large_content();
  for (int i = 0; i < kFolderFiles; ++i)
    files[std::string(kFolderPath) + "/" + folder_file(i)] = Bytes(kFolderFileSize, static_cast<std::uint8_t>(i));
  return files;
}

// ---- the raw loopback copy ----

// Answers each path (4-byte length, then the bytes) with the file's size
// (8 bytes) and its content, read from the sink in pieces.
void raw_server(int fd) {
  std::map<std::string, devsim::services::FileData> files;
  for (auto& [path, content] : device_files()) files[path].assign(content);
  std::vector<std::uint8_t> piece(kPiece);
  for (;;) {
    std::uint32_t len = 0;
    if (!recv_all(fd, &len, sizeof len) || len > 4096) return;
    std::string path(len, '\0');
    if (!recv_all(fd, path.data(), len)) return;
    auto it = files.find(path);
    std::uint64_t size = it == files.end() ? 0 : it->second.size();
    if (!send_all(fd, &size, sizeof size)) return;
    for (std::uint64_t pos = 0; pos < size;) {
      std::size_t n = std::min<std::uint64_t>(kPiece, size - pos);
      it->second.read(pos, std::span(piece.data(), n));
      if (!send_all(fd, piece.data(), n)) return;
      pos += n;
    }
  }
}

class RawCopy {
 public:
  RawCopy() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(sv[0]);
      raw_server(sv[1]);
      _exit(0);
    }
    ::close(sv[1]);
    fd_ = sv[0];
  }
  ~RawCopy() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  RawCopy(const RawCopy&) = delete;
  RawCopy& operator=(const RawCopy&) = delete;

  bool copy(const std::string& path, const fs::path& pc) {
    auto len = static_cast<std::uint32_t>(path.size());
    std::uint64_t size = 0;
    if (!send_all(fd_, &len, sizeof len) || !send_all(fd_, path.data(), len) || !recv_all(fd_, &size, sizeof size))
      return false;
    int out = ::open(pc.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return false;
    bool ok = true;
    for (std::uint64_t left = size; ok && left > 0;) {
      std::size_t n = std::min<std::uint64_t>(kPiece, left);
      ok = recv_all(fd_, piece_.data(), n) && ::write(out, piece_.data(), n) == static_cast<ssize_t>(n);
      left -= n;
    }
    return ::close(out) == 0 && ok;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::vector<std::uint8_t> piece_ = std::vector<std::uint8_t>(kPiece);
};

// ---- the cases ----

struct Setup {
  fs::path work;
  services::tools::DeviceFileService files;
  RawCopy raw;
};

// A round's rate (`amount` per second) copying into a fresh folder, or
// nullopt when `step` failed; the folder is removed after the figure.
std::optional<double> round_in(const fs::path& dir, double amount, const std::function<bool(const fs::path&)>& step) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  auto t0 = Clock::now();
  bool ok = step(dir);
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  fs::remove_all(dir, ec);
  if (!ok) return std::nullopt;
  return amount / seconds;
}

bool ours_copied(Setup& s, const std::string& device_path, const fs::path& dir) {
  auto r = s.files.FileToPC({device_path}, dir.string());
  if (r.Status != 0) std::fprintf(stderr, "file_to_pc %s: %s\n", device_path.c_str(), r.Error.c_str());
  return r.Status == 0;
}

bool large(Setup& s) {
  auto ours = [&] {
    return round_in(s.work / "ours", kLargeSize / 1e6, [&](const fs::path& d) { return ours_copied(s, kLargePath, d); });
  };
  auto ref = [&] {
    return round_in(s.work / "raw", kLargeSize / 1e6, [&](const fs::path& d) { return s.raw.copy(kLargePath, d / "big.bin"); });
  };
  return bench::compare("file_to_pc_large", "MB/s", bench::Better::kHigher, ours, ref);
}

bool folder(Setup& s) {
  auto ours = [&] {
    return round_in(s.work / "ours", kFolderFiles, [&](const fs::path& d) { return ours_copied(s, kFolderPath, d); });
  };
  auto ref = [&] {
    return round_in(s.work / "raw", kFolderFiles, [&](const fs::path& d) {
      fs::path into = d / fs::path(kFolderPath).filename();
      fs::create_directory(into);
      for (int i = 0; i < kFolderFiles; ++i)
        if (!s.raw.copy(std::string(kFolderPath) + "/" + folder_file(i), into / folder_file(i))) return false;
      return true;
    });
  };
  return bench::compare("file_to_pc_folder", "files/s", bench::Better::kHigher, ours, ref);
}

}  // namespace
}  // namespace tobrin

int main(int argc, char** argv) {
  using namespace tobrin;
  const bench::Filter filter(argc, argv, "file_to_pc");
  struct Case {
    const char* name;
    bool (*run)(Setup&);
  } cases[] = {{"file_to_pc_large", large}, {"file_to_pc_folder", folder}};
  bool any = false;
  for (const auto& c : cases) any = any || filter.wants(c.name);
  if (!any) return 0;

  // Page-cache backed memory where there is one, so PC-side disk speed does
  // not dominate either side.
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path work = base / ("tobrin-file-to-pc-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "records");
  std::string socket = (work / "usbmuxd.sock").string();
  std::string udid = devsim::default_scenario().devices.front().udid;

  int rc = 0;
  {
    bench::SimProcess sim(socket, [&](devsim::Simulator& sim) {
      auto& tree = sim.device(udid)->extension<devsim::services::DeviceServicesSim>().afc;
      for (auto& [path, content] : device_files()) tree.add_file(path, std::move(content));
    });
    if (!sim.started()) {
      std::fprintf(stderr, "file_to_pc bench: simulator did not start\n");
      return 1;
    }
    ::setenv("TOBRIN_USBMUXD_SOCKET", socket.c_str(), 1);
    ::setenv("TOBRIN_PAIR_RECORD_DIR", (work / "records").c_str(), 1);
    auto access = std::make_shared<const services::devices::DeviceAccess>();
    services::devices::DeviceService devices(access);
    auto list = devices.ListDevices();
    auto selected = list.Status == 0 && !list.Data["DeviceList"].empty()
                        ? devices.SelectDeviceById(list.Data["DeviceList"][0]["DeviceID"].get<std::int64_t>())
                        : list;
    if (selected.Status != 0) {
      std::fprintf(stderr, "file_to_pc bench: %s\n", selected.Error.c_str());
      rc = 1;
    } else {
      Setup s{work, services::tools::DeviceFileService(access), {}};
      for (const auto& c : cases) {
        if (!filter.wants(c.name)) continue;
        if (!c.run(s)) rc = 1;
      }
    }
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return rc;
}
