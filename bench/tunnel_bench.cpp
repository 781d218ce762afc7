// Bulk TCP through the device tunnel against the simulator process, 256 MiB
// each way, beside the USB 2 practical ceiling (35 MB/s); the same transfer
// on the classic road; and the time from start_tunnel to a read directory.
//   tunnel_bench [--filter=NAME]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "device/tunnel/tunnel.h"
#include "device/tunnel/words.h"
#include "testing/devsim/tunnel/tunnel_service.h"

#include "device/tunnel/testing/sim_process.h"
#include "testing/devsim/process.h"

namespace {

using namespace tobrin;
namespace tn = tobrin::device::tunnel;

// Starts a simulated device in another process, opens five tunnels to it one after another to time
// the set-up, and keeps the last one for the transfers. Each wanted transfer dials the bulk
// service, through the tunnel or directly, and moves kBytes in one direction. The set-up loop runs
// whichever figure was asked for, because the tunnel roads need its result.
constexpr std::uint64_t kBytes = 256ull << 20;
// A fixed figure that goes beside every transfer as its reference; nothing here measures it.
constexpr double kUsb2 = 35.0;  // MB/s
constexpr const char* kUdid = "00008120-00000000000BE001";

// Builds a new context at each call, so every dial and set-up gets its own full time limit.
Context ctx(int s = 60) { return Context().with_timeout(std::chrono::seconds(s)); }

// 'R': the device sends; 'W': the host sends. Returns MB/s.
Result<double> transfer(device::ServiceConn& c, char op) {
  std::uint8_t req[9] = {static_cast<std::uint8_t>(op)};
  // The request is nine bytes: the operation, then the byte count, 2^28, in the remaining eight.
  store_be(req + 1, kBytes, 8);
  Bytes buf(1 << 20, 0x33);
  const auto start = Clock::now();
  TRY(c.write(req));
  if (op == 'R') {
    for (std::uint64_t left = kBytes; left > 0;) {
      // A read may return less than asked, so the loop counts what arrived. Asking for no more
      // than is left keeps the unsigned count from wrapping below zero.
      const std::size_t n = TRY(c.read(std::span(buf).first(std::min<std::uint64_t>(left, buf.size()))));
      left -= n;
    }
  } else {
    for (std::uint64_t left = kBytes; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
      TRY(c.write(ByteView(buf).first(n)));
      left -= n;
    }
    std::uint8_t ack[1];
    // Finished writes only show that the data was handed over; the clock stops once the peer's
    // one-byte answer has come.
    TRY(read_full(c, ack));
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Decimal megabytes, to match kUsb2: 268.4 MB in 2 s is 134.2 MB/s.
  return kBytes / 1e6 / secs;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Filter filter(argc, argv, "tunnel");
  if (!filter.wants_any({"tunnel_throughput_in", "tunnel_throughput_out", "tunnel_classic_in",
                         "tunnel_classic_out", "tunnel_setup"})) {
    return 0;
  }
  const std::string devsim_exe = devsim::testing::devsim_beside_bench();
  const std::string yaml = std::string("devices:\n  - udid: ") + kUdid +
                           "\n    values:\n      \"\": {ProductVersion: \"17.4\"}\n    services:\n      " +
                           std::string(tn::words::kTunnelService) + ": {}\n      " +
                           std::string(devsim::tunnel::kBulkService) + ": {}\n";
  tn::testing::SimProcess sim(yaml, devsim_exe);
  auto dev = sim.device(kUdid);
  if (!sim.running() || !dev) {
    std::fprintf(stderr, "tunnel_bench: simulator did not start (%s)\n", devsim_exe.c_str());
    return 1;
  }
  // Set-up: median of five.
  std::vector<double> setups;
  std::shared_ptr<tn::TunnelHandle> tunnel;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    auto t = tn::start_tunnel(ctx(), *dev);
    if (!t) {
      std::fprintf(stderr, "tunnel_bench: %s\n", t.error().text().c_str());
      return 1;
    }
    setups.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // The previous tunnel is closed after the time is taken, so closing is not counted. The fifth
    // one stays open.
    if (tunnel) tunnel->close();
    tunnel = *t;
  }
  std::sort(setups.begin(), setups.end());
  std::fprintf(stderr, "tunnel_bench: MTU %u\n", tunnel->mtu());
  dev->set_tunnel(tunnel);
  const std::string bulk(devsim::tunnel::kBulkService);
  struct Road {
    const char* name;
    bool tunnel;
    char op;
  };
  for (const Road& r : {Road{"tunnel_throughput_in", true, 'R'}, Road{"tunnel_throughput_out", true, 'W'},
                        Road{"tunnel_classic_in", false, 'R'}, Road{"tunnel_classic_out", false, 'W'}}) {
    if (!filter.wants(r.name)) continue;
    // The dial comes after set_tunnel above; dial_direct is used for the classic road although a
    // tunnel is set.
    auto conn = r.tunnel ? dev->dial(ctx(), bulk) : dev->dial_direct(ctx(), bulk);
    if (!conn) {
      std::fprintf(stderr, "tunnel_bench: %s: %s\n", r.name, conn.error().text().c_str());
      // One failing road is noted on stderr and the others still run.
      continue;
    }
    auto rate = transfer(**conn, r.op);
    if (!rate) {
      std::fprintf(stderr, "tunnel_bench: %s: %s\n", r.name, rate.error().text().c_str());
      continue;
    }
    bench::report(r.name, {*rate, "MB/s"}, bench::Figure{kUsb2, "MB/s"}, bench::Better::kHigher);
  }
  if (filter.wants("tunnel_setup")) {
    // Index 2 of the five sorted times.
    bench::report("tunnel_setup", {setups[setups.size() / 2], "ms"}, std::nullopt, bench::Better::kLower);
  }
  // Detached before closing, so the device doesn't keep a closed tunnel.
  dev->set_tunnel(nullptr);
  tunnel->close();
  return 0;
}
