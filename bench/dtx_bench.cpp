// DTX message speed beside the Python reference (device/dtx/oracle/
// dtx_reference.py on plistlib and python3-lz4) on the same messages:
//   dtx_encode      a method call (selector, three archived arguments) and a
//                   sample-like message (100 process rows of 10 values),
//                   archived and framed
//   dtx_decode      the same two messages read and unarchived
//   dtx_decode_lz4  the sample message, compressed ("bv41" blocks), read,
//                   decompressed and unarchived
// Ours and the reference run interleaved, several rounds; each line gives
// the median rates and the median of the per-round ratios.
//   dtx_bench [--filter=NAME]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/allocator.h"
#include "base/file_util.h"
#include "bench/bench_report.h"
#include "bench/line_process.h"
#include "device/dtx/archive_encoder.h"
#include "device/dtx/message.h"
#include "testing/devsim/dtx/frame.h"

namespace {

using namespace tobrin;
using namespace tobrin::device::dtx;

constexpr double kRoundSeconds = 0.4;  // each side's share of one round
constexpr const char* kPython = "/usr/bin/python3";

// The reference side: a persistent process that answers "NAME N" with the
// seconds N units took and its sink.
constexpr const char* kRefScript = R"(
import sys, time
sys.path.insert(0, sys.argv[1])
import dtx_reference as ref
folder = sys.argv[2]
call = open(folder + "/call.bin", "rb").read()
sample = open(folder + "/sample.bin", "rb").read()
compressed = open(folder + "/sample_lz4.bin", "rb").read()
def values(message):
    d = ref.decode_message(message)
    args = [ref.unarchive(v)[0] for kind, v in d["aux"] if kind == 2]
    return d, args
call_d, call_args = values(call)
sample_d, _ = values(sample)
def encode():
    aux = ref.aux_entries([(2, ref.archive(a)) for a in call_args])
    n = len(ref.encode_message(1, 0, 1, True, 2, aux, ref.archive(call_d["payload"][0])))
    return n + len(ref.encode_message(2, 0, 1, False, 1, b"", ref.archive(sample_d["payload"][0])))
def decode():
    return len(ref.decode_message(call)["payload"]) + len(ref.decode_message(sample)["payload"][0]["v"])
def decode_lz4():
    return len(ref.decode_message(compressed)["payload"][0]["v"])
work = {"encode": encode, "decode": decode, "decode_lz4": decode_lz4}
for line in sys.stdin:
    name, n = line.split()
    sink = 0
    t = time.perf_counter()
    for _ in range(int(n)):
        sink += work[name]()
    print(time.perf_counter() - t, sink, flush=True)
)";

// Seconds the reference took for n units of `name`, or a negative number
// when it failed.
double run_reference(bench::LineProcess& reference, const std::string& name, long n) {
  const auto line = reference.ask(name + " " + std::to_string(n));
  if (!line) return -1;
  double seconds = -1;
  long long sink = 0;
  if (std::sscanf(line->c_str(), "%lf %lld", &seconds, &sink) != 2) return -1;
  return seconds;
}

using bench::expect;

Dynamic call_selector() { return Dynamic("launchSuspendedProcessWithDevicePath:bundleIdentifier:environment:"); }

List call_arguments() {
  Dict environment;
  environment.add("OS_ACTIVITY_DT_MODE", "YES");
  environment.add("DYLD_PRINT_STATISTICS", "0");
  environment.add("HOME", "/private/var/mobile/Containers/Data/Application/8C1F");
  return {Dynamic("/private/"), Dynamic("com.example.app"), Dynamic(environment)};
}

// 100 processes of 10 values, as a system-monitor sample carries them.
Dynamic sample_value() {
  Dict processes;
  for (std::int64_t pid = 100; pid < 200; ++pid) {
    processes.add(std::to_string(pid),
                  List{Dynamic(pid), Dynamic("process-" + std::to_string(pid)), Dynamic(0.5 + static_cast<double>(pid) / 7),
                       Dynamic(std::uint64_t(pid) * 4096), Dynamic(std::uint64_t(pid) * 65536), Dynamic(pid % 3 == 0),
                       Dynamic(std::int64_t{501}), Dynamic(static_cast<double>(pid) * 1.25),
                       Dynamic(std::uint64_t(pid) << 20), Dynamic("/usr/libexec/" + std::to_string(pid))});
  }
  Dict sample;
  sample.add("Type", std::uint64_t{41});
  sample.add("EndMachAbsTime", std::uint64_t{912345678901});
  sample.add("Processes", processes);
  return Dynamic(List{Dynamic(sample)});
}

Bytes encode_call() {
  PrimitiveDictionary aux;
  for (const Dynamic& a : call_arguments()) aux.add_archived_object(a);
  return MUST(encode_message(1, 0, 1, true, MessageType::kMethodInvocation, MUST(archive(call_selector())), aux));
}

Bytes encode_sample(const Dynamic& sample) {
  return MUST(encode_message(2, 0, 1, false, MessageType::kData, MUST(archive(sample)), {}));
}

std::size_t decode(const Bytes& message) {
  SpanReader r(message);
  const Message m = MUST(read_message(r));
  expect(!m.Payload.empty() && !m.Payload[0].is<Bytes>(), "payload did not decode");
  const List* rows = m.Payload[0].get_if<List>();
  return rows ? rows->size() : m.Payload.size();
}

// Units per second of f, timed over about kRoundSeconds.
double rate(const std::function<std::size_t()>& f) {
  volatile std::size_t sink = 0;
  const auto t0 = std::chrono::steady_clock::now();
  long n = 0;
  double elapsed = 0;
  do {
    for (int i = 0; i < 64; ++i) sink = sink + f();
    n += 64;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  } while (elapsed < kRoundSeconds);
  return static_cast<double>(n) / elapsed;
}

struct Figure {
  std::string name;
  std::string ref_name;
  double messages_per_unit;
  std::function<std::size_t()> ours;
};

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();
  const bench::Filter filter(argc, argv, "dtx");
  const Dynamic sample = sample_value();
  const Bytes call = encode_call();
  const Bytes sample_message = encode_sample(sample);
  const Bytes plain = MUST(archive(sample));
  const Bytes compressed = MUST(encode_message(
      3, 0, 1, false, MessageType::kCompressed, devsim::dtx::compress(plain, devsim::dtx::Compression::kLz4), {}));
  std::fprintf(stderr, "dtx_bench: call %zu bytes, sample %zu bytes, compressed %zu bytes\n", call.size(),
               sample_message.size(), compressed.size());

  std::vector<Figure> figures = {
      {"dtx_encode", "encode", 2, [&] { return encode_call().size() + encode_sample(sample).size(); }},
      {"dtx_decode", "decode", 2, [&] { return decode(call) + decode(sample_message); }},
      {"dtx_decode_lz4", "decode_lz4", 1, [&] { return decode(compressed); }},
  };

  // Nothing wanted: no reference started (it would read files removed meanwhile).
  if (std::none_of(figures.begin(), figures.end(), [&](const Figure& f) { return filter.wants(f.name); })) return 0;
  char dir_template[] = "/tmp/dtx-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  expect(dir != nullptr, "no temporary folder");
  const std::string folder = dir;
  expect(write_file_atomic(folder + "/call.bin", call) && write_file_atomic(folder + "/sample.bin", sample_message) &&
             write_file_atomic(folder + "/sample_lz4.bin", compressed),
         "cannot write the messages");
  const std::string module_dir = std::string(TOBRIN_SOURCE_DIR) + "/device/dtx/oracle";
  bench::LineProcess reference({kPython, "-c", kRefScript, module_dir, folder});
  const bool have_ref = reference.running();

  for (const Figure& f : figures) {
    if (!filter.wants(f.name)) continue;
    rate(f.ours);  // warm-up
    const bench::Round ours = [&]() -> std::optional<double> { return rate(f.ours) * f.messages_per_unit; };
    // The reference's pace, so each of its rounds lasts about as long as ours.
    double ref_pace = 0;
    if (have_ref) {
      const double seconds = run_reference(reference, f.ref_name, 8);
      if (seconds > 0) ref_pace = 8 / seconds;
    }
    const bench::Round ref = [&]() -> std::optional<double> {
      const long units = std::max(1L, static_cast<long>(kRoundSeconds * ref_pace));
      const double seconds = run_reference(reference, f.ref_name, units);
      if (seconds <= 0) return std::nullopt;
      ref_pace = static_cast<double>(units) / seconds;
      return ref_pace * f.messages_per_unit;
    };
    if (ref_pace <= 0 || !bench::compare(f.name, "msg/s", bench::Better::kHigher, ours, ref)) {
      bench::report(f.name, {*ours(), "msg/s"}, std::nullopt, bench::Better::kHigher);
    }
  }
  for (const char* name : {"/call.bin", "/sample.bin", "/sample_lz4.bin"}) std::remove((folder + name).c_str());
  rmdir(dir);
  return 0;
}
