// Device connection speed through the simulator as its own process, beside
// raw loopback round trips of the same byte counts (the floor any client
// could reach on this socket):
//   usbmux_list       connect + ListDevices + close
//   lockdown_session  connect + StartSession with TLS + StartService + close
//   device_bench [--filter=NAME]   (NAME: a result, or "device" for both)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "bench/bench_report.h"
#include "device/lockdown.h"
#include "device/pair_record.h"
#include "device/usbmux.h"
#include "plist/plist.h"
#include "testing/devsim/process.h"

namespace {

using namespace tobrin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using device::StreamPtr;

constexpr const char* kUdid = "00008110-000A1C2E3F40801E";  // the default scenario's device
constexpr const char* kService = "com.apple.mobile.installation_proxy";

// The bytes of one exchange sequence: per step, what the client writes and
// then what it reads before writing again.
struct Step {
  std::size_t out = 0;
  std::size_t in = 0;
};

// Wraps the socket stream itself, so bytes are counted as they cross the socket, whatever framing
// or TLS the clients add above it. The caller owns the step list, which must outlive the stream.
class RecordingStream final : public Stream {
 public:
  RecordingStream(StreamPtr inner, std::vector<Step>& steps) : inner_(std::move(inner)), steps_(steps) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    auto n = inner_->read(buf);
    if (n) {
      // A peer that speaks first gets a step with out = 0, so the replay goes straight to reading.
      if (steps_.empty()) steps_.push_back({});
      steps_.back().in += *n;
    }
    return n;
  }
  Result<void> write(ByteView data) override {
    // A write opens a new step only once the last one has received something, so back-to-back
    // writes merge, as do back-to-back reads. Writes of 4 and 100 bytes, reads of 4 and 60, then a
    // write of 20 give {104, 64} and {20, 0}.
    if (steps_.empty() || steps_.back().in != 0) steps_.push_back({});
    steps_.back().out += data.size();
    return inner_->write(data);
  }
  void close() override { inner_->close(); }
  void set_read_deadline(Clock::time_point t) override { inner_->set_read_deadline(t); }
  void set_write_deadline(Clock::time_point t) override { inner_->set_write_deadline(t); }

 private:
  StreamPtr inner_;
  std::vector<Step>& steps_;
};

// Times each call separately on the monotonic clock, so a few slow runs barely move the result.
// runs must be at least 1. For an even count this takes the upper of the two middle values: index
// 150 of 300.
double median_us(int runs, const std::function<void()>& op) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    op();
    t.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// A loopback peer that answers each step with the recorded byte count.
class ReplayServer {
 public:
  ReplayServer(const std::string& path, std::vector<Step> steps) : steps_(std::move(steps)) {
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns.
    listener_ = MUST(net::Listener::listen_unix(path));
    thread_ = std::thread([this] {
      Bytes buf;
      for (;;) {
        auto s = listener_->accept(Context());
        if (!s) return;
        // Every connection replays the steps from the first, one connection at a time. A failed
        // read or write drops only that connection, and the loop accepts the next.
        for (const Step& st : steps_) {
          buf.resize(st.out);
          // The whole request is taken in before any answer goes out. As replay_client likewise
          // finishes writing before it reads, the two cannot block each other, even when a step
          // exceeds the socket buffer.
          if (!read_full(**s, buf)) break;
          buf.assign(st.in, 0x5a);
          if (st.in != 0 && !(*s)->write(buf)) break;
        }
      }
    });
  }
  ~ReplayServer() {
    // Shutting the listener down makes accept fail, which is the thread's only way out; join would
    // otherwise wait forever.
    listener_->shutdown();
    thread_.join();
  }

 private:
  std::vector<Step> steps_;
  std::unique_ptr<net::Listener> listener_;
  std::thread thread_;
};

void replay_client(const std::string& path, const std::vector<Step>& steps) {
  auto s = MUST(net::connect_unix(path, Context().with_timeout(5s)));
  Bytes buf;
  for (const Step& st : steps) {
    buf.assign(st.out, 0xa5);
    MUST(s->write(buf));
    buf.resize(st.in);
    if (st.in != 0) MUST(read_full(*s, buf));
  }
  s->close();
}

// With a null record the connection uses the bare socket stream, so timed runs carry no recording
// cost.
std::unique_ptr<device::UsbmuxConn> open_mux(const std::string& socket, std::vector<Step>* record) {
  StreamPtr s = MUST(device::connect_usbmux(socket));
  if (record != nullptr) s = std::make_unique<RecordingStream>(std::move(s), *record);
  return std::make_unique<device::UsbmuxConn>(std::move(s));
}

void list_once(const std::string& socket, std::vector<Step>* record) {
  auto mux = open_mux(socket, record);
  auto list = MUST(mux->list_devices());
  if (list.empty()) std::exit(1);
  mux->close();
}

void session_once(const std::string& socket, const device::PairRecord& record, std::vector<Step>* rec) {
  auto mux = open_mux(socket, rec);
  // Device id 1 must belong to the same device as kUdid, whose pair record opens the session.
  auto ld = MUST(device::LockdownClient::connect(*mux, 1));
  MUST(ld->start_session(record));
  auto started = MUST(ld->start_service(kService));
  // The run ends with the port in hand; the service itself is never connected to.
  if (started.port == 0) std::exit(1);
  ld->close();
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Filter filter(argc, argv, "device");
  // Leaves before any folder is made or simulator started.
  if (!filter.wants_any({"usbmux_list", "lockdown_session"})) return 0;
  auto wanted = [&](std::string_view name) { return filter.wants(name); };

  fs::path dir = fs::temp_directory_path() / ("tobrin-device-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string socket = (dir / "usbmuxd.sock").string();
  std::string raw_socket = (dir / "raw.sock").string();
  {
    // The inner block destroys the simulator before its socket's folder is removed.
    devsim::testing::DevsimProcess sim(devsim::testing::devsim_beside_bench(), socket);
    if (!sim.running()) {
      std::fprintf(stderr, "device_bench: cannot start %s\n", sim.exe().c_str());
      return 1;
    }
    auto mux = open_mux(socket, nullptr);
    // Read once up front, so the session figure does not include fetching the pair record.
    device::PairRecord record = MUST(device::parse_pair_record(kUdid, MUST(mux->read_pair_record(kUdid))));
    mux->close();

    if (wanted("usbmux_list")) {
      std::vector<Step> steps;
      // This one untimed run supplies the byte counts for the reference; the 20 after it are
      // warm-up.
      list_once(socket, &steps);
      for (int i = 0; i < 20; ++i) list_once(socket, nullptr);
      double ours = median_us(300, [&] { list_once(socket, nullptr); });
      // Lives until the end of this block, so the next case can listen on the same path.
      ReplayServer raw(raw_socket, steps);
      for (int i = 0; i < 20; ++i) replay_client(raw_socket, steps);
      double ref = median_us(300, [&] { replay_client(raw_socket, steps); });
      bench::report("usbmux_list", {ours, "us"}, bench::Figure{ref, "us"}, bench::Better::kLower);
    }
    if (wanted("lockdown_session")) {
      std::vector<Step> steps;
      session_once(socket, record, &steps);
      for (int i = 0; i < 10; ++i) session_once(socket, record, nullptr);
      double ours = median_us(200, [&] { session_once(socket, record, nullptr); });
      ReplayServer raw(raw_socket, steps);
      for (int i = 0; i < 10; ++i) replay_client(raw_socket, steps);
      double ref = median_us(200, [&] { replay_client(raw_socket, steps); });
      // Medians are in microseconds; 2500 is reported as 2.5 ms.
      bench::report("lockdown_session", {ours / 1000, "ms"}, bench::Figure{ref / 1000, "ms"}, bench::Better::kLower);
    }
  }
  fs::remove_all(dir);
  return 0;
}
