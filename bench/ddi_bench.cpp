// Image upload speed to the simulated image mounter (the simulator as its
// own process, through usbmux and lockdown), beside a raw loopback copy of
// the same bytes in the same 16 KiB writes (the floor on this socket):
//   ddi_upload   announce + upload + status of a 20 MiB image, in MB/s
//   ddi_bench [--filter=NAME]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_reader.h"
#include "base/net.h"
#include "bench/bench_report.h"
#include "device/ddi/image_mounter.h"
#include "device/ddi/mounter_words.h"
#include "device/manager.h"
#include "device/platform.h"

extern char** environ;

namespace {

using namespace tobrin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t kImageBytes = 20u << 20;
constexpr const char* kScenario = R"(devices:
  - udid: 00008110-000A1C2E3F40801E
    connection: USB
    values:
      "": {DeviceName: Bench iPhone, ProductVersion: "16.5"}
    services:
      com.apple.mobile.mobile_image_mounter: {keep_upload: false}
)";

std::string devsim_path() {
  fs::path self = fs::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "testing/devsim/tobrin-devsim").string();
}

class Devsim {
 public:
  Devsim(const std::string& socket, const std::string& scenario) {
    std::string exe = devsim_path();
    std::vector<std::string> args = {exe, "--socket", socket, "--scenario", scenario};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "ddi_bench: cannot start %s\n", exe.c_str());
      std::exit(1);
    }
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
  }
  ~Devsim() {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

double best_seconds(int runs, const std::function<void()>& op) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    op();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The floor: the same bytes from the same file, in the same writes, to a
// reader thread on a Unix socket.
double raw_copy_seconds(const fs::path& image, int runs) {
  return best_seconds(runs, [&] {
    auto pair = MUST(net::socket_pair());
    std::thread reader([&] {
      std::vector<std::uint8_t> buf(1 << 16);
      std::size_t got = 0;
      while (got < kImageBytes) got += MUST(pair.second->read(buf));
    });
    auto file = MUST(FileReader::open(image));
    std::vector<std::uint8_t> buf(device::ddi::kUploadChunk);
    for (;;) {
      auto n = file->read(buf);
      if (!n) break;
      MUST(pair.first->write(ByteView(buf.data(), *n)));
    }
    reader.join();
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::Filter(argc, argv, "ddi").wants("ddi_upload")) return 0;

  fs::path dir = fs::temp_directory_path() / ("tobrin-ddi-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path image = dir / "DeveloperDiskImage.dmg";
  {
    std::ofstream out(image, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
    for (std::size_t i = 0; i < kImageBytes / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  fs::path scenario = dir / "scenario.yaml";
  std::ofstream(scenario) << kScenario;
  std::string socket = (dir / "usbmuxd.sock").string();
  {
    Devsim sim(socket, scenario.string());
    device::MapEnvironment env;
    env.set(std::string(device::kUsbmuxSocketEnv), socket);
    env.set(std::string(device::kPairRecordDirEnv), (dir / "records").string());
    device::DeviceManager manager({.env = &env});
    auto devices = MUST(manager.list());
    if (devices.empty()) return 1;
    Context ctx = Context().with_timeout(30s);
    // The service is opened before the clock starts: the figure is the upload.
    auto upload_once = [&] {
      auto client = MUST(device::ddi::ImageMounterClient::open(ctx, devices.front().get()));
      auto start = std::chrono::steady_clock::now();
      MUST(client->announce_image_upload(device::ddi::mounter::kTypeDeveloper, Bytes(128, 1),
                                         static_cast<std::int64_t>(kImageBytes)));
      auto file = MUST(FileReader::open(image));
      auto [sent, ok] = client->upload_image_bytes(*file, static_cast<std::int64_t>(kImageBytes));
      MUST(std::move(ok));
      MUST(client->wait_mounter_status(device::ddi::mounter::kComplete));
      if (sent != static_cast<std::int64_t>(kImageBytes)) std::exit(1);
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    upload_once();
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) times.push_back(upload_once());
    std::sort(times.begin(), times.end());
    double ours = times[times.size() / 2];
    raw_copy_seconds(image, 2);
    double ref = raw_copy_seconds(image, 9);
    double mb = static_cast<double>(kImageBytes) / 1e6;
    bench::report("ddi_upload", {mb / ours, "MB/s"}, bench::Figure{mb / ref, "MB/s"}, bench::Better::kHigher);
  }
  fs::remove_all(dir);
  return 0;
}
