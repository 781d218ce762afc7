// AFC transfer throughput: our client against the simulated device in its
// own process (usbmux connection, lockdown, AFC service), beside a raw loop
// over the same kind of socket (a Unix stream socket) that moves the same
// bytes with the same requests and chunk size, one request at a time (our
// client keeps several reads or writes of a file in flight), from and to PC
// files in the same folder (plain open/write/close, no temporary names). The
// raw server keeps its files in the simulator's own in-memory file type, so
// both peers read from and write to the same kind of sink and the ratio
// shows the client's overhead. Rounds of ours and the raw loop interleave.
//
//   afc_pull_large / afc_push_large: one 256 MiB file, 32768-byte requests
//   afc_pull_small / afc_push_small: 10,000 files of 1 KiB in 100 folders
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/raw_socket.h"
#include "bench/sim_process.h"
#include "device/manager.h"
#include "device/pair_record.h"
#include "device/platform.h"
#include "device/services/afc_client.h"
#include "device/services/afc_packet.h"
#include "testing/devsim/device.h"
#include "testing/devsim/scenario.h"
#include "testing/devsim/services/device_services.h"
#include "testing/devsim/services/file_data.h"
#include "testing/devsim/simulator.h"

namespace tobrin {
namespace {

namespace fs = std::filesystem;
namespace afc = device::services::afc;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLargeSize = 256u << 20;
constexpr int kSmallDirs = 100;
constexpr int kSmallPerDir = 100;
constexpr std::size_t kSmallSize = 1024;
constexpr int kSmallFiles = kSmallDirs * kSmallPerDir;

std::string small_name(int d, int f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "d%02d/f%04d", d, f);
  return buf;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The large file both sides serve: the simulator's pattern.
Bytes large_content() {
  Bytes big(kLargeSize);
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<std::uint8_t>(i >> 12);
  return big;
}

// ---- the raw reference: hand-made packets over a socket pair ----

using bench::recv_all;
using bench::send_all;

struct RawHeader {
  std::uint64_t magic, entire, this_len, number, op;
};

bool raw_send(int fd, std::uint64_t op, std::uint64_t number, const void* data, std::size_t data_len,
              const void* payload, std::size_t payload_len) {
  std::uint8_t buf[40 + 512];
  if (data_len > 512) return false;
  RawHeader h{afc::kMagic, 40 + data_len + payload_len, 40 + data_len, number, op};
  std::memcpy(buf, &h, 40);
  if (data_len > 0) std::memcpy(buf + 40, data, data_len);
  if (!send_all(fd, buf, 40 + data_len)) return false;
  return payload_len == 0 || send_all(fd, payload, payload_len);
}

// Reads one packet into `body` (header data then payload).
bool raw_recv(int fd, RawHeader& h, std::vector<std::uint8_t>& body) {
  if (!recv_all(fd, &h, 40)) return false;
  body.resize(h.entire - 40);
  return body.empty() || recv_all(fd, body.data(), body.size());
}

// The raw server: the same sink as the simulator's tree (files kept in
// memory in the same 1 MiB chunks), read from and written to at the
// handle's position; file information answers with a reply of the
// simulator's size, everything else with status 0.
using RawFiles = std::map<std::string, devsim::services::FileData>;

void raw_server(int fd, RawFiles files) {
  std::vector<std::uint8_t> body, data(afc::kMaxChunk);
  std::string stat_reply = std::string("st_size\0" "1024\0st_blocks\0" "2\0st_nlink\0" "1\0st_ifmt\0S_IFREG\0"
                                       "st_mtime\0" "1767168000000000000\0st_birthtime\0" "1767168000000000000\0",
                                       104);
  devsim::services::FileData* open = nullptr;
  std::uint64_t pos = 0, n = 0;
  RawHeader h;
  while (raw_recv(fd, h, body)) {
    std::uint64_t zero = 0, handle = 7;
    bool ok = true;
    switch (h.op) {
      case afc::op::kFileRead: {
        std::uint64_t want;
        std::memcpy(&want, body.data() + 8, 8);
        std::uint64_t k = open == nullptr ? 0 : std::min<std::uint64_t>({want, open->size() - pos, data.size()});
        if (k > 0) open->read(pos, std::span(data.data(), k));
        pos += k;
        ok = raw_send(fd, afc::op::kData, ++n, nullptr, 0, data.data(), k);
        break;
      }
      case afc::op::kFileWrite: {
        std::size_t at = h.this_len - 40;
        if (open != nullptr) open->write(pos, ByteView(body.data() + at, body.size() - at));
        pos += body.size() - at;
        ok = raw_send(fd, afc::op::kStatus, ++n, &zero, 8, nullptr, 0);
        break;
      }
      case afc::op::kFileOpen: {
        std::uint64_t mode;
        std::memcpy(&mode, body.data(), 8);
        open = &files[std::string(reinterpret_cast<const char*>(body.data() + 8))];
        if (mode != 1) open->clear();  // any writing mode truncates here
        pos = 0;
        ok = raw_send(fd, afc::op::kFileOpenResult, ++n, &handle, 8, nullptr, 0);
        break;
      }
      case afc::op::kGetFileInfo:
        ok = raw_send(fd, afc::op::kData, ++n, nullptr, 0, stat_reply.data(), stat_reply.size());
        break;
      case afc::op::kRenamePath: {
        std::string from(reinterpret_cast<const char*>(body.data()));
        std::string to(reinterpret_cast<const char*>(body.data() + from.size() + 1));
        if (auto node = files.extract(from); !node.empty()) {
          if (open == &node.mapped()) open = nullptr;
          files.erase(to);
          node.key() = to;
          files.insert(std::move(node));
        }
        ok = raw_send(fd, afc::op::kStatus, ++n, &zero, 8, nullptr, 0);
        break;
      }
      default: ok = raw_send(fd, afc::op::kStatus, ++n, &zero, 8, nullptr, 0);
    }
    if (!ok) return;
  }
}

class RawClient {
 public:
  // The server starts with `files` (made in its own process).
  explicit RawClient(std::function<RawFiles()> files = {}) {
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(sv[0]);
      raw_server(sv[1], files ? files() : RawFiles{});
      _exit(0);
    }
    ::close(sv[1]);
    fd_ = sv[0];
  }
  ~RawClient() {
    ::close(fd_);
    ::waitpid(pid_, nullptr, 0);
  }
  // One exchange; the reply lands in body_.
  bool exchange(std::uint64_t op, const void* data, std::size_t data_len, const void* payload = nullptr,
                std::size_t payload_len = 0) {
    RawHeader h;
    return raw_send(fd_, op, ++n_, data, data_len, payload, payload_len) && raw_recv(fd_, h, body_);
  }
  std::size_t reply_payload() const { return body_.size(); }

  // The pattern of our pull of one file: stat, open, reads of 32768 until an
  // empty one, close; the bytes land in `pc`.
  bool pull_file(const std::string& path, const fs::path& pc) {
    int out = ::open(pc.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return false;
    if (!stat_and_open(path, 1)) return false;
    std::uint64_t rd[2] = {7, afc::kCopyChunk};
    do {
      if (!exchange(afc::op::kFileRead, rd, 16)) return false;
      if (reply_payload() > 0 && ::write(out, body_.data(), body_.size()) != static_cast<ssize_t>(body_.size()))
        return false;
    } while (reply_payload() > 0);
    return ::close(out) == 0 && exchange(afc::op::kFileClose, rd, 8);
  }
  // The pattern of our push of one file: stat of the target, open of a name
  // beside it, writes of 32768 read from `pc`, close, rename onto the target.
  bool push_file(const std::string& path, const fs::path& pc) {
    int in = ::open(pc.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    std::vector<std::uint8_t> chunk(afc::kCopyChunk);
    const std::string partial = path + ".partial";
    if (!stat_and_open(path, 3, partial)) return false;
    std::uint64_t handle = 7;
    for (;;) {
      ssize_t n = ::read(in, chunk.data(), chunk.size());
      if (n < 0) return false;
      if (n == 0) break;
      if (!exchange(afc::op::kFileWrite, &handle, 8, chunk.data(), static_cast<std::size_t>(n))) return false;
    }
    ::close(in);
    if (!exchange(afc::op::kFileClose, &handle, 8)) return false;
    std::string names = partial + '\0' + path + '\0';
    return exchange(afc::op::kRenamePath, names.data(), names.size());
  }

 private:
  // Our client's start of a transfer: a stat of `path`, then an open of
  // `opened` (the path itself unless given) in `mode`.
  bool stat_and_open(const std::string& path, std::uint64_t mode, const std::string& opened = {}) {
    const std::string& name = opened.empty() ? path : opened;
    std::uint8_t req[16 + 256];
    if (!exchange(afc::op::kGetFileInfo, path.data(), path.size())) return false;
    std::memcpy(req, &mode, 8);
    std::memcpy(req + 8, name.c_str(), name.size() + 1);
    return exchange(afc::op::kFileOpen, req, 8 + name.size() + 1);
  }

  pid_t pid_;
  int fd_;
  std::uint64_t n_ = 0;
  std::vector<std::uint8_t> body_;
};

// ---- the cases ----

struct Setup {
  fs::path work;
  device::services::AfcClient* client;
  Context ctx;
};

RawFiles raw_large() {
  RawFiles f;
  f["/big.bin"].assign(large_content());
  return f;
}

RawFiles raw_small() {
  RawFiles f;
  for (int d = 0; d < kSmallDirs; ++d)
    for (int k = 0; k < kSmallPerDir; ++k) f["/small/" + small_name(d, k)].assign(Bytes(kSmallSize, 's'));
  return f;
}

// A round's rate (`amount` per second), or nullopt when `step` failed.
std::optional<double> rate_of(double amount, const std::function<bool()>& step) {
  auto t0 = Clock::now();
  if (!step()) return std::nullopt;
  return amount / seconds_since(t0);
}

bool failed(const char* what, const Error& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.text().c_str());
  return false;
}

bool pull_large(Setup& s) {
  RawClient raw(raw_large);
  auto ours = [&] {
    return rate_of(kLargeSize / 1e6, [&] {
      auto r = s.client->pull(s.ctx, "/big.bin", (s.work / "big.bin").string());
      fs::remove(s.work / "big.bin");
      return r ? true : failed("pull_large", r.error());
    });
  };
  auto ref = [&] {
    return rate_of(kLargeSize / 1e6, [&] {
      bool ok = raw.pull_file("/big.bin", s.work / "big.raw");
      fs::remove(s.work / "big.raw");
      return ok;
    });
  };
  return bench::compare("afc_pull_large", "MB/s", bench::Better::kHigher, ours, ref);
}

bool push_large(Setup& s) {
  fs::path src = s.work / "push.bin";
  {
    Bytes content = large_content();
    std::ofstream out(src, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
  RawClient raw;
  auto ours = [&] {
    return rate_of(kLargeSize / 1e6, [&] {
      auto r = s.client->push(s.ctx, src.string(), "/pushed.bin");
      return r ? true : failed("push_large", r.error());
    });
  };
  auto ref = [&] { return rate_of(kLargeSize / 1e6, [&] { return raw.push_file("/pushed.bin", src); }); };
  bool ok = bench::compare("afc_push_large", "MB/s", bench::Better::kHigher, ours, ref);
  (void)s.client->remove(s.ctx, "/pushed.bin");  // tidying only; the figures are taken
  fs::remove(src);
  return ok;
}

bool pull_small(Setup& s) {
  RawClient raw(raw_small);
  auto ours = [&] {
    return rate_of(kSmallFiles, [&] {
      std::error_code ec;
      fs::remove_all(s.work / "small", ec);
      auto r = s.client->pull(s.ctx, "/small", (s.work / "small").string());
      return r ? true : failed("pull_small", r.error());
    });
  };
  auto ref = [&] {
    fs::path raw_dir = s.work / "small.raw";
    std::error_code ec;
    fs::remove_all(raw_dir, ec);
    return rate_of(kSmallFiles, [&] {
      for (int d = 0; d < kSmallDirs; ++d) {
        std::string dir = "/small/" + small_name(d, 0).substr(0, 3);
        if (!raw.exchange(afc::op::kGetFileInfo, dir.data(), dir.size())) return false;
        if (!raw.exchange(afc::op::kReadDir, dir.data(), dir.size())) return false;
        fs::create_directories(raw_dir / small_name(d, 0).substr(0, 3));
        for (int f = 0; f < kSmallPerDir; ++f)
          if (!raw.pull_file("/small/" + small_name(d, f), raw_dir / small_name(d, f))) return false;
      }
      return true;
    });
  };
  return bench::compare("afc_pull_small", "files/s", bench::Better::kHigher, ours, ref);
}

bool push_small(Setup& s) {
  // The files pulled by pull_small, or made here when that case did not run.
  fs::path src = s.work / "small";
  if (!fs::exists(src)) {
    for (int d = 0; d < kSmallDirs; ++d) {
      fs::create_directories(src / small_name(d, 0).substr(0, 3));
      for (int f = 0; f < kSmallPerDir; ++f) std::ofstream(src / small_name(d, f)) << std::string(kSmallSize, 's');
    }
  }
  RawClient raw;
  auto ours = [&] {
    return rate_of(kSmallFiles, [&] {
      auto r = s.client->push(s.ctx, src.string(), "/pushed_small");
      return r ? true : failed("push_small", r.error());
    });
  };
  auto ref = [&] {
    return rate_of(kSmallFiles, [&] {
      for (int d = 0; d < kSmallDirs; ++d) {
        std::string dir = "/pushed_small/" + small_name(d, 0).substr(0, 3);
        std::string dir_nul = dir + '\0';
        if (!raw.exchange(afc::op::kMakeDir, dir_nul.data(), dir_nul.size())) return false;
        for (int f = 0; f < kSmallPerDir; ++f)
          if (!raw.push_file("/pushed_small/" + small_name(d, f), src / small_name(d, f))) return false;
      }
      return true;
    });
  };
  return bench::compare("afc_push_small", "files/s", bench::Better::kHigher, ours, ref);
}

}  // namespace
}  // namespace tobrin

int main(int argc, char** argv) {
  using namespace tobrin;
  const bench::Filter filter(argc, argv, "afc");
  struct Case {
    const char* name;
    bool (*run)(Setup&);
  } cases[] = {{"afc_pull_large", pull_large},
               {"afc_push_large", push_large},
               {"afc_pull_small", pull_small},
               {"afc_push_small", push_small}};
  bool any = false;
  for (const auto& c : cases) any = any || filter.wants(c.name);
  if (!any) return 0;

  // Page-cache backed memory where there is one, so PC-side disk speed does
  // not dominate.
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path work = base / ("tobrin-afc-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "records");
  std::string socket = (work / "usbmuxd.sock").string();
  std::string udid = devsim::default_scenario().devices.front().udid;

  bench::SimProcess sim(socket, [&](devsim::Simulator& s) {
    auto& tree = s.device(udid)->extension<devsim::services::DeviceServicesSim>().afc;
    tree.add_file("/big.bin", large_content());
    for (int d = 0; d < kSmallDirs; ++d)
      for (int f = 0; f < kSmallPerDir; ++f) tree.add_file("/small/" + small_name(d, f), Bytes(kSmallSize, 's'));
  });
  if (!sim.started()) {
    std::fprintf(stderr, "afc bench: simulator did not start\n");
    return 1;
  }
  int rc = 0;
  {
    device::MapEnvironment env;
    env.set(std::string(device::kUsbmuxSocketEnv), socket);
    env.set(std::string(device::kPairRecordDirEnv), (work / "records").string());
    auto store = device::PairRecordDir::open("", env);
    device::DeviceManagerOptions opts;
    opts.env = &env;
    if (store) opts.pair_records = std::shared_ptr<device::PairRecordDir>(std::move(*store));
    device::DeviceManager manager(std::move(opts));
    Context ctx;
    auto dev = manager.get_with_connection(ctx.with_timeout(std::chrono::seconds(20)), udid, "");
    auto client = dev ? device::services::AfcClient::open(ctx.with_timeout(std::chrono::seconds(20)), dev->get())
                      : Result<std::unique_ptr<device::services::AfcClient>>(fail(dev.error()));
    if (!client) {
      std::fprintf(stderr, "afc bench: %s\n", client.error().text().c_str());
      rc = 1;
    } else {
      Setup s{work, client->get(), ctx};
      for (const auto& c : cases) {
        if (!filter.wants(c.name)) continue;
        if (!c.run(s)) rc = 1;
      }
      (*client)->close();
    }
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return rc;
}
