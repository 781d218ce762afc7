// Instruments figures, ours beside a reference, in interleaved rounds:
//   sysmon_decode: one system-monitor sample message of 100 processes, as the
//     simulated device sends it, read (framing, payload unarchived) and
//     decoded into its CPU-usage and system samples; beside the Python
//     reference decoder (device/instruments/oracle) on the same bytes.
//   screenshot_roundtrip: a 4 MiB screenshot, sent in 64 KiB fragments by
//     the simulator in its own process (its reply archived once, before the
//     rounds, as the raw side's bytes are made once), through usbmux, TLS
//     and DTX; beside a raw loop over a Unix stream socket that asks for and
//     receives the same bytes in the same request/reply pattern.
//   sysmon_stream: the system monitor at 10 samples/s of 100 processes, 10 s
//     a round (three rounds, 30 s of stream a side): our CPU time in % of
//     one core while the simulator, in its own process, streams through
//     usbmux, TLS and DTX into the tap and its two subscribers; beside the
//     Python reference decoding the same messages, fed at the same pace
//     over a Unix stream socket (no TLS on its side). No sample may be lost
//     on either side.
//   instruments_bench [--filter=NAME]
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/allocator.h"
#include "base/closing.h"
#include "base/file_util.h"
#include "bench/bench_report.h"
#include "bench/line_process.h"
#include "bench/raw_socket.h"
#include "bench/sim_process.h"
#include "device/dtx/message.h"
#include "device/instruments/connection.h"
#include "device/instruments/screenshot.h"
#include "device/instruments/sysmon_sample.h"
#include "device/instruments/sysmon_tap.h"
#include "device/manager.h"
#include "device/pair_record.h"
#include "device/platform.h"
#include "testing/devsim/device.h"
#include "testing/devsim/dtx/frame.h"
#include "testing/devsim/instruments/instruments_sim.h"
#include "testing/devsim/scenario.h"
#include "testing/devsim/simulator.h"

namespace tobrin {
namespace {

namespace fs = std::filesystem;
namespace dtx = device::dtx;
namespace ins = device::instruments;
using Clock = std::chrono::steady_clock;

constexpr double kRoundSeconds = 0.4;  // each side's share of one decode round
constexpr const char* kPython = "/usr/bin/python3";
constexpr std::size_t kSampleProcesses = 100;
constexpr std::uint32_t kScreenSide = 2048;  // a grey PNG of 2048 x 2048: just over 4 MiB
constexpr std::size_t kFragment = 64 * 1024;
constexpr int kShotsPerRound = 32;

using bench::expect;

// ---- sysmon_decode ----

constexpr const char* kRefScript = R"(
import json, sys, time
sys.path.insert(0, sys.argv[1])
import sysmon_reference as ref
message = open(sys.argv[2], "rb").read()
names = json.load(open(sys.argv[3]))
for line in sys.stdin:
    n = int(line)
    sink = 0
    t = time.perf_counter()
    for _ in range(n):
        r = ref.decode(message, names["system"], names["process"])
        sink += len(r["system"]["Processes"]) + (1 if r["cpu"] else 0)
    print(time.perf_counter() - t, sink, flush=True)
)";

std::vector<std::string> texts(const dtx::List& list) {
  std::vector<std::string> out;
  for (const auto& v : list)
    if (const auto* s = v.get_if<std::string>()) out.push_back(*s);
  return out;
}

struct Capture {
  Bytes wire;
  std::vector<std::string> system_names, process_names;
};

Capture capture_sample() {
  devsim::instruments::InstrumentsSim st;
  st.sample_processes = kSampleProcesses;
  devsim::dtx::Frame f;
  f.identifier = 2;
  f.channel_code = 1;
  f.type = 1;
  f.payload = MUST(devsim::dtx::device_archive(
      devsim::instruments::sysmon_sample(st, 0, devsim::instruments::sample_processes(st))));
  return {devsim::dtx::frame(f), texts(st.system_attributes), texts(st.process_attributes)};
}

std::size_t decode_once(const Capture& c) {
  const dtx::Message m = MUST(dtx::decode_message(c.wire)).message;
  auto cpu = ins::decode_cpu_usage(m);
  const dtx::List* rows = m.Payload.empty() ? nullptr : m.Payload[0].get_if<dtx::List>();
  ins::SystemSamplePtr s = rows ? ins::decode_system_sample(*rows, c.system_names, c.process_names) : nullptr;
  return (cpu ? 1 : 0) + (s ? s->Processes.size() : 0);
}

// Messages per second of ours, timed over about kRoundSeconds.
double our_rate(const Capture& c) {
  volatile std::size_t sink = 0;
  const auto t0 = Clock::now();
  long n = 0;
  double elapsed = 0;
  do {
    for (int i = 0; i < 16; ++i) sink = sink + decode_once(c);
    n += 16;
    elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  } while (elapsed < kRoundSeconds);
  return static_cast<double>(n) / elapsed;
}

// Seconds the reference took for n messages, or a negative number.
double reference_seconds(bench::LineProcess& ref, long n) {
  const auto line = ref.ask(std::to_string(n));
  if (!line) return -1;
  double seconds = -1;
  long long sink = 0;
  if (std::sscanf(line->c_str(), "%lf %lld", &seconds, &sink) != 2) return -1;
  return seconds;
}

bool sysmon_decode(const fs::path& work) {
  const Capture c = capture_sample();
  expect(decode_once(c) == kSampleProcesses + 1, "the captured sample does not decode");
  nlohmann::json names{{"system", c.system_names}, {"process", c.process_names}};
  const std::string message_path = (work / "sample.bin").string(), names_path = (work / "names.json").string();
  expect(write_file_atomic(message_path, c.wire) && write_file_atomic(names_path, names.dump()),
         "cannot write the sample");
  const std::string module_dir = std::string(TOBRIN_SOURCE_DIR) + "/device/instruments/oracle";
  bench::LineProcess ref({kPython, "-c", kRefScript, module_dir, message_path, names_path});
  our_rate(c);  // warm-up
  double pace = 0;
  if (ref.running()) {
    const double seconds = reference_seconds(ref, 4);
    if (seconds > 0) pace = 4 / seconds;
  }
  const bench::Round ours = [&]() -> std::optional<double> { return our_rate(c); };
  const bench::Round theirs = [&]() -> std::optional<double> {
    const long n = std::max(1L, static_cast<long>(kRoundSeconds * pace));
    const double seconds = reference_seconds(ref, n);
    if (seconds <= 0) return std::nullopt;
    pace = static_cast<double>(n) / seconds;
    return pace;
  };
  if (pace > 0 && bench::compare("sysmon_decode", "msg/s", bench::Better::kHigher, ours, theirs)) return true;
  bench::report("sysmon_decode", {our_rate(c), "msg/s"}, std::nullopt, bench::Better::kHigher);
  return pace > 0;
}

// The simulator's default device through its usbmux socket.
class SimDevice {
 public:
  SimDevice(const fs::path& work, const std::string& socket) {
    env_.set(std::string(device::kUsbmuxSocketEnv), socket);
    env_.set(std::string(device::kPairRecordDirEnv), (work / "records").string());
  }
  Result<std::unique_ptr<ins::InstrumentsConnection>> open() {
    auto store = device::PairRecordDir::open("", env_);
    device::DeviceManagerOptions opts;
    opts.env = &env_;
    if (store) opts.pair_records = std::shared_ptr<device::PairRecordDir>(std::move(*store));
    device::DeviceManager manager(std::move(opts));
    const Context ctx = Context().with_timeout(std::chrono::seconds(20));
    const std::string udid = devsim::default_scenario().devices.front().udid;
    device_ = TRY(manager.get_with_connection(ctx, udid, ""));
    return ins::InstrumentsConnection::open(ctx, *device_);
  }

 private:
  device::MapEnvironment env_;
  device::DevicePtr device_;
};

// ---- screenshot_roundtrip ----

// The raw side: a peer thread that answers each 4-byte request with the
// image's length and bytes, the same bytes our side receives.
class RawPeer {
 public:
  explicit RawPeer(const Bytes& image) : image_(image) {
    expect(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) == 0, "no socket pair");
    thread_ = std::thread([this] {
      std::uint32_t request = 0;
      while (bench::recv_all(fds_[1], &request, sizeof request)) {
        const auto n = static_cast<std::uint32_t>(image_.size());
        if (!bench::send_all(fds_[1], &n, sizeof n) || !bench::send_all(fds_[1], image_.data(), n)) return;
      }
    });
  }
  ~RawPeer() {
    ::shutdown(fds_[0], SHUT_RDWR);
    thread_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  std::optional<std::size_t> fetch() {
    const std::uint32_t request = 1;
    std::uint32_t n = 0;
    if (!bench::send_all(fds_[0], &request, sizeof request) || !bench::recv_all(fds_[0], &n, sizeof n)) return {};
    Bytes into(n);  // a fresh buffer, as our side gets a fresh image
    if (!bench::recv_all(fds_[0], into.data(), n)) return {};
    return into.size();
  }

 private:
  const Bytes& image_;
  int fds_[2] = {-1, -1};
  std::thread thread_;
};

// MB/s over kShotsPerRound fetches, or nullopt when one failed.
std::optional<double> megabytes_per_second(const std::function<std::optional<std::size_t>()>& fetch) {
  const auto t0 = Clock::now();
  std::size_t bytes = 0;
  for (int i = 0; i < kShotsPerRound; ++i) {
    auto n = fetch();
    if (!n) return std::nullopt;
    bytes += *n;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return static_cast<double>(bytes) / 1e6 / seconds;
}

bool screenshot_roundtrip(const fs::path& work) {
  const std::string socket = (work / "usbmuxd.sock").string();
  const std::string udid = devsim::default_scenario().devices.front().udid;
  bench::SimProcess sim(socket, [&](devsim::Simulator& sim) {
    auto& st = sim.device(udid)->extension<devsim::instruments::InstrumentsSim>();
    st.set_screenshot(devsim::instruments::make_png(kScreenSide, kScreenSide));
    st.large_reply = kFragment;
  });
  expect(sim.started(), "the simulator did not start");
  bool ok = false;
  {
    SimDevice dev(work, socket);
    auto conn = dev.open();
    if (!conn) {
      std::fprintf(stderr, "instruments_bench: %s\n", conn.error().text().c_str());
    } else {
      ins::ScreenshotService shots(**conn);
      const Bytes image = devsim::instruments::make_png(kScreenSide, kScreenSide);
      auto ours_fetch = [&]() -> std::optional<std::size_t> {
        auto png = shots.take_screenshot();
        if (!png || png->size() != image.size()) return std::nullopt;
        return png->size();
      };
      RawPeer raw(image);
      if (ours_fetch() && raw.fetch()) {  // warm-up, and the bytes arrive whole
        ok = bench::compare(
            "screenshot_roundtrip", "MB/s", bench::Better::kHigher,
            [&] { return megabytes_per_second(ours_fetch); }, [&] { return megabytes_per_second([&] { return raw.fetch(); }); });
      } else {
        std::fprintf(stderr, "instruments_bench: the screenshot did not arrive whole\n");
      }
      (*conn)->close();
    }
  }
  return ok;
}


// ---- sysmon_stream ----

constexpr int kStreamRate = 10;           // samples a second, both sides
constexpr int kRoundSamples = 100;        // 10 s a round
constexpr int kStreamRounds = 3;
constexpr std::int64_t kUpdateRate = 100;  // the simulator streams at its own rate and records this
constexpr std::uint64_t kFirstEndTime = 1000000;  // the simulator's sample clock: first value, step
constexpr std::uint64_t kEndTimeStep = 41666;

// The process's CPU time, every thread: the clock the reference's
// time.process_time() reads.
double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Our side: the real tap and its two subscribers; % of one core over the
// round (the simulator's work is in its own process).
std::optional<double> ours_stream_round(SimDevice& dev) {
  auto conn = dev.open();
  if (!conn) {
    std::fprintf(stderr, "sysmon_stream: %s\n", conn.error().text().c_str());
    return std::nullopt;
  }
  Closing closing{*conn};
  const Context open_ctx = Context().with_timeout(std::chrono::seconds(20));
  auto tap = ins::SysmonTap::start(open_ctx, **conn, kUpdateRate);
  if (!tap) {
    std::fprintf(stderr, "sysmon_stream: %s\n", tap.error().text().c_str());
    return std::nullopt;
  }
  const Context ctx;
  auto cpu = (*tap)->receive_cpu_usage(ctx);
  auto system = (*tap)->receive_system_sample(ctx);
  const Context wait = Context().with_timeout(std::chrono::seconds(5));
  auto first = cpu->pop(wait);
  if (!first || !system->pop(wait)) return std::nullopt;
  std::uint64_t expected = first->EndMachAbsTime + kEndTimeStep;
  std::size_t lost = 0, sink = 0;
  const auto t0 = Clock::now();
  const double c0 = cpu_seconds();
  for (int i = 0; i < kRoundSamples; ++i) {
    const Context each = Context().with_timeout(std::chrono::seconds(5));
    auto c = cpu->pop(each);
    auto s = system->pop(each);
    if (!c || !s || !*s) return std::nullopt;
    if (c->EndMachAbsTime != expected) lost += (c->EndMachAbsTime - expected) / kEndTimeStep;
    expected = c->EndMachAbsTime + kEndTimeStep;
    sink += (*s)->Processes.size();
  }
  const double used = cpu_seconds() - c0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  (void)(*tap)->stop();
  if (lost > 0 || sink != kRoundSamples * kSampleProcesses) {
    std::fprintf(stderr, "sysmon_stream: %zu samples lost, %zu process rows\n", lost, sink);
    return std::nullopt;
  }
  return used / wall * 100;
}

constexpr const char* kStreamScript = R"(
import json, socket, struct, sys, time
sys.path.insert(0, sys.argv[1])
import sysmon_reference as ref
names = json.load(open(sys.argv[2]))
conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
conn.connect(sys.argv[3])
stream = conn.makefile("rb")
expected = None
for line in sys.stdin:
    n = int(line)
    wall, cpu = time.perf_counter(), time.process_time()
    lost = rows = 0
    for _ in range(n):
        header = stream.read(32)
        if len(header) < 32:
            break
        length, ident = struct.unpack_from("<II", header, 12)
        r = ref.decode(header + stream.read(length), names["system"], names["process"])
        if r["cpu"] is None or r["system"] is None:
            lost += 1
        else:
            rows += len(r["system"]["Processes"])
        if expected is not None and ident != expected:
            lost += 1
        expected = ident + 1
    print(time.process_time() - cpu, time.perf_counter() - wall, lost, rows, flush=True)
)";

// The reference's side: the same sample messages, framed as the device
// sends them, written at the same pace into a Unix stream socket.
class StreamFeed {
 public:
  explicit StreamFeed(const fs::path& work) : path_((work / "feed.sock").string()) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    expect(listener_ >= 0 && ::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
               ::listen(listener_, 1) == 0,
           "cannot listen for the reference");
    for (std::uint64_t i = 0; i < kRoundSamples * kStreamRounds + kRoundSamples; ++i) frames_.push_back(frame(i));
  }
  ~StreamFeed() {
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }
  const std::string& path() const { return path_; }
  bool accept() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return false;
    peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  // Writes the next n messages at the stream's pace, on a thread of its own.
  std::thread feed(int n) {
    return std::thread([this, n] {
      const auto t0 = Clock::now();
      for (int i = 0; i < n && next_ < frames_.size(); ++i, ++next_) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(1000 / kStreamRate) * i);
        if (!bench::send_all(peer_, frames_[next_].data(), frames_[next_].size())) return;
      }
    });
  }

 private:
  static Bytes frame(std::uint64_t sequence) {
    devsim::instruments::InstrumentsSim st;
    st.sample_processes = kSampleProcesses;
    devsim::dtx::Frame f;
    f.identifier = static_cast<std::uint32_t>(sequence + 1);
    f.channel_code = 1;
    f.type = 1;
    f.payload = MUST(devsim::dtx::device_archive(
        devsim::instruments::sysmon_sample(st, sequence, devsim::instruments::sample_processes(st))));
    return devsim::dtx::frame(f);
  }

  std::string path_;
  int listener_ = -1;
  int peer_ = -1;
  std::vector<Bytes> frames_;
  std::size_t next_ = 0;
};

std::optional<double> reference_stream_round(StreamFeed& feed, bench::LineProcess& ref) {
  std::thread writer = feed.feed(kRoundSamples);
  const auto line = ref.ask(std::to_string(kRoundSamples));
  writer.join();
  double used = 0, wall = 0;
  long lost = -1, rows = 0;
  if (!line || std::sscanf(line->c_str(), "%lf %lf %ld %ld", &used, &wall, &lost, &rows) != 4) return std::nullopt;
  if (lost != 0 || rows != static_cast<long>(kRoundSamples * kSampleProcesses)) {
    std::fprintf(stderr, "sysmon_stream: the reference lost %ld samples, %ld process rows\n", lost, rows);
    return std::nullopt;
  }
  return used / wall * 100;
}

bool sysmon_stream(const fs::path& work) {
  const std::string socket = (work / "stream-usbmuxd.sock").string();
  const std::string udid = devsim::default_scenario().devices.front().udid;
  bench::SimProcess sim(socket, [&](devsim::Simulator& sim) {
    auto& st = sim.device(udid)->extension<devsim::instruments::InstrumentsSim>();
    st.sample_rate_hz = kStreamRate;
    st.sample_processes = kSampleProcesses;
  });
  expect(sim.started(), "the simulator did not start");
  const Capture c = capture_sample();
  nlohmann::json names{{"system", c.system_names}, {"process", c.process_names}};
  const std::string names_path = (work / "stream-names.json").string();
  expect(static_cast<bool>(write_file_atomic(names_path, names.dump())), "cannot write the names");
  StreamFeed feed(work);
  const std::string module_dir = std::string(TOBRIN_SOURCE_DIR) + "/device/instruments/oracle";
  bench::LineProcess ref({kPython, "-c", kStreamScript, module_dir, names_path, feed.path()});
  expect(ref.running() && feed.accept(), "the reference did not connect");
  SimDevice dev(work, socket);
  return bench::compare(
      "sysmon_stream", "%", bench::Better::kLower, [&] { return ours_stream_round(dev); },
      [&] { return reference_stream_round(feed, ref); }, kStreamRounds);
}

}  // namespace
}  // namespace tobrin

int main(int argc, char** argv) {
  using namespace tobrin;
  tune_allocator();
  const bench::Filter filter(argc, argv, "instruments");
  const fs::path work = fs::temp_directory_path() / ("tobrin-instruments-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "records");
  int rc = 0;
  if (filter.wants("sysmon_decode") && !sysmon_decode(work)) rc = 1;
  if (filter.wants("screenshot_roundtrip") && !screenshot_roundtrip(work)) rc = 1;
  if (filter.wants("sysmon_stream") && !sysmon_stream(work)) rc = 1;
  std::error_code ec;
  fs::remove_all(work, ec);
  return rc;
}
