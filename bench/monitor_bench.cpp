// The monitor's record files, each beside its reference, in interleaved
// rounds (bench::compare):
//   record_append   system samples of 100 processes persisted per second
//                   (encode, write, flush per sample) beside Python's
//                   json.dumps + write + flush per line
//   record_merge    merging five streams' part files into the record file
//                   beside a raw copy of the same part files into one file
//                   (same buffers, both flushed to disk)
//   record_load_1h  loading an hour at 1 Hz (100 processes, five streams)
//                   beside Python's json.load with the same slimming; the
//                   peak memory of both is printed as record_load_1h_peak
//   core_frames     512 MiB of trace records through the frame measure
//                   beside a plain loop reading every record's debug id
//   console_pipeline  1,000,000 relay records (~120 B, NUL-ended) read from a
//                   local socket by the relay reader, filtered, written to
//                   the log file and batched, beside a raw read of the same
//                   bytes split at NUL into a file (same file writes)
//   system_tick     one tick of the system listener for 800 freshly decoded
//                   process rows (identity enrichment, conversion, encoding
//                   with non-finite floats cleaned to null) into the
//                   listener's reused buffer, beside Python's json.dumps of
//                   the same payload
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/allocator.h"
#include "base/file_util.h"
#include "base/net.h"
#include "bench/bench_report.h"
#include "bench/line_process.h"
#include "bench/raw_socket.h"
#include "device/services/syslog_relay.h"
#include "services/console/console_lines.h"
#include "services/console/console_log.h"
#include "services/monitor/core_frames.h"
#include "base/json_text.h"
#include "services/monitor/process_identity.h"
#include "services/monitor/record_loader.h"
#include "services/monitor/record_words.h"
#include "services/monitor/record_writer.h"
#include "services/monitor/system_payload.h"
#include "services/monitor/system_record.h"

extern char** environ;

namespace {

using namespace tobrin;
using namespace tobrin::services::monitor;
using namespace tobrin::services::console;
namespace fs = std::filesystem;
using nlohmann::json;
using Seconds = std::chrono::duration<double>;

constexpr const char* kPython = "/usr/bin/python3";

using bench::expect;

double seconds_of(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return Seconds(std::chrono::steady_clock::now() - t0).count();
}

// A system payload as the system listener records it: its blocks and 100
// process rows in the compact form.
json system_sample(int tick) {
  json procs = json::array();
  for (int p = 0; p < 100; ++p) {
    procs.push_back({{"pid", 100 + p}, {"name", "process" + std::to_string(p)}, {"cpuUsage", 0.25 * (p % 7) + tick % 3},
                     {"physFootprint", 1048576 * (p + 1)}, {"memResidentSize", 2097152 * (p + 1)},
                     {"threadCount", 4 + p % 9}, {"memAnon", 12345}, {"CFBundleIdentifier", "com.example.app" + std::to_string(p)}});
  }
  std::int64_t t = 1714552200 + tick;
  json s = {{"timeStamp", t},
            {"sysCPUInfo", {{"timeStamp", t}, {"type", "sys_cpu"}, {"totalLoad", 123.5}, {"userLoad", 80.25},
                            {"systemLoad", 40.0}, {"niceLoad", 0.0}, {"perCPU", json::array({20.5, 30.25, 10.0, 5.5, 40.0, 17.25})}}},
            {"sysMemInfo", {{"timeStamp", t}, {"type", "sys_mem"}, {"physMemSize", 6442450944LL}, {"freeMemory", 123456789},
                            {"usedMemory", 987654321}, {"wiredMemory", 11111111}, {"compressed", 2222222}, {"appMemory", 3333333},
                            {"cachedFiles", 4444444}, {"swapUsed", 0}}},
            {"sysDiskInfo", {{"timeStamp", t}, {"type", "sys_disk"}, {"dataRead", 123456789012LL}, {"dataWritten", 98765432109LL},
                             {"readOps", 65536}, {"writeOps", 4096}}},
            {"processes", procs}};
  return compact_system_sample(s);
}

json other_sample(std::string_view stream, int tick) {
  std::int64_t t = 1714552200 + tick;
  if (stream == "gpu") return {{"DeviceUtilization", 35}, {"TilerUtilization", 20}, {"RendererUtilization", 30}, {"FPS", 59}, {"timeStamp", t}};
  if (stream == "network") return {{"rxBytes", 12345 + tick}, {"txBytes", 6789}, {"rxPackets", 12}, {"txPackets", 9}, {"timeStamp", t}};
  if (stream == "energy") return {{"energy.cost", 512.25}, {"energy.cpu.cost", 400.5}, {"energy.gpu.cost", 10.0}, {"energy.version", 3}, {"timeStamp", t}};
  return {{"fps", 59.5}, {"jank", 0}, {"big_jank", 0}, {"stutter", 0.0}, {"time", t}};
}

// Runs the reference script; its output, or "" when it failed.
std::string python(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string script = std::string(TOBRIN_SOURCE_DIR) + "/bench/monitor_ref.py";
  std::vector<std::string> all = {kPython, script};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (rc != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

void record_append(const fs::path& dir) {
  constexpr int kSamples = 3000;
  json sample = system_sample(0);
  fs::path sample_file = dir / "sample.json";
  expect(static_cast<bool>(write_file_atomic(sample_file, *json_line(sample))), "cannot write the sample");
  int round = 0;
  bench::compare(
      "record_append", "samples/s", bench::Better::kHigher,
      [&]() -> std::optional<double> {
        auto w = RecordWriter::open_at(dir / ("parts-" + std::to_string(++round)), "");
        double t = seconds_of([&] {
          for (int i = 0; i < kSamples; ++i) {
            sanitize_for_json(sample);
            expect(static_cast<bool>(w->append("system", sample)), "append failed");
          }
        });
        w->close();
        return kSamples / t;
      },
      [&]() -> std::optional<double> {
        std::string out = python({"append", sample_file.string(), (dir / "ref.jsonl").string(), std::to_string(kSamples)});
        if (out.empty()) return std::nullopt;
        return kSamples / std::stod(out);
      });
}

// A writer with an hour (or more) of samples in all five streams.
std::shared_ptr<RecordWriter> filled_writer(const fs::path& dir, int ticks) {
  auto w = RecordWriter::open_at(dir, "");
  for (int i = 0; i < ticks; ++i) {
    expect(static_cast<bool>(w->append("system", system_sample(i))), "append failed");
    for (auto s : {"gpu", "network", "energy", "core"}) expect(static_cast<bool>(w->append(s, other_sample(s, i))), "append failed");
  }
  return w;
}

void record_merge(const fs::path& dir) {
  auto w = filled_writer(dir / "merge-parts", 20000);
  json meta = {{"charts", json::array({"cpu", "mem", "fps", "net"})}, {"cpuCount", 6}};
  fs::path record = dir / "merged.json";
  expect(static_cast<bool>(w->write_file(record, meta)), "merge failed");
  const double mb = static_cast<double>(fs::file_size(record)) / 1e6;
  std::fprintf(stderr, "monitor_bench: record of %.1f MB\n", mb);
  bench::compare(
      "record_merge", "MB/s", bench::Better::kHigher,
      [&]() -> std::optional<double> {
        return mb / seconds_of([&] { expect(static_cast<bool>(w->write_file(record, meta)), "merge failed"); });
      },
      [&]() -> std::optional<double> {
        return mb / seconds_of([&] {
          auto file = MUST(AtomicFileWriter::create(dir / "raw.json"));
          BufferedWriter out(file, kMergeBufferSize);
          std::string buf(kMergeBufferSize, '\0');
          for (auto s : kRecordStreams) {
            auto in = MUST(File::open(w->dir() / (std::string(s) + ".part"), O_RDONLY));
            for (std::size_t n; (n = MUST(in.read(buf.data(), buf.size()))) > 0;) MUST(out.write(std::string_view(buf.data(), n)));
          }
          MUST(out.flush());
          MUST(file.commit());
        });
      });
  w->close();
}

void record_load_1h(const fs::path& dir) {
  fs::path record = dir / "hour.json";
  {
    auto w = filled_writer(dir / "hour-parts", 3600);
    expect(static_cast<bool>(w->write_file(record, {{"charts", json::array({"cpu", "mem"})}})), "record failed");
    w->close();
  }
  std::fprintf(stderr, "monitor_bench: one hour is %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(record)));
  double ref_peak_kib = 0;
  bench::compare(
      "record_load_1h", "ms", bench::Better::kLower,
      [&]() -> std::optional<double> {
        return 1e3 * seconds_of([&] {
          auto loaded = load_record_file(record, {});
          expect(loaded && loaded->info.totalPoints.at("system") == 3600, "load failed");
        });
      },
      [&]() -> std::optional<double> {
        std::istringstream out(python({"load", record.string()}));
        double t = 0, peak = 0;
        if (!(out >> t >> peak)) return std::nullopt;
        ref_peak_kib = peak;
        return 1e3 * t;
      });

  // Peak memory of one load in a process of its own.
  int fds[2];
  expect(pipe(fds) == 0, "pipe");
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto loaded = load_record_file(record, {});
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    double kib = loaded ? static_cast<double>(u.ru_maxrss) : -1;
    (void)!write(fds[1], &kib, sizeof kib);
    _exit(0);
  }
  close(fds[1]);
  double kib = -1;
  (void)!read(fds[0], &kib, sizeof kib);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  std::optional<bench::Figure> ref;
  if (ref_peak_kib > 0) ref = bench::Figure{ref_peak_kib / 1024, "MiB"};
  bench::report("record_load_1h_peak", {kib / 1024, "MiB"}, ref, bench::Better::kLower);
}

// A trace stream: one frame record (16.7 ms on) among every 1000 records.
void core_frames() {
  constexpr std::size_t kRecords = (64u << 20) / kTraceRecordSize;
  constexpr int kPasses = 8;  // 8 x 64 MiB
  std::vector<std::uint8_t> buf(kRecords * kTraceRecordSize);
  std::uint64_t t = 1;
  for (std::size_t i = 0; i < kRecords; ++i) {
    std::uint8_t* r = buf.data() + i * kTraceRecordSize;
    std::uint32_t id = i % 1000 == 0 ? (0x31u << 24 | 0x80u << 16 | 0xc6u << 2) : static_cast<std::uint32_t>(0x25990000u + i % 7);
    t += 400;
    std::memcpy(r + kTraceTimeOffset, &t, 8);
    std::memcpy(r + kTraceDebugIdOffset, &id, 4);
  }
  const double mb = static_cast<double>(buf.size()) * kPasses / 1e6;
  std::uint64_t sink = 0;
  bench::compare(
      "core_frames", "MB/s", bench::Better::kHigher,
      [&]() -> std::optional<double> {
        FrameStats stats;
        return mb / seconds_of([&] {
          for (int p = 0; p < kPasses; ++p) sink += stats.add(buf).size();
        });
      },
      [&]() -> std::optional<double> {
        return mb / seconds_of([&] {
          for (int p = 0; p < kPasses; ++p) {
            for (std::size_t i = 0; i < kRecords; ++i) {
              std::uint32_t id;
              std::memcpy(&id, buf.data() + i * kTraceRecordSize + kTraceDebugIdOffset, 4);
              sink += id;
            }
          }
        });
      });
  if (sink == 42) std::fprintf(stderr, "\n");  // keeps both loops
}

// --- console_pipeline ---

constexpr std::size_t kRecords = 1000000;

std::string relay_bytes() {
  std::string out;
  out.reserve(kRecords * 124);
  char line[160];
  for (std::size_t i = 0; i < kRecords; ++i) {
    int n = std::snprintf(line, sizeof line,
                          "Dec 31 10:00:%02zu iPhone Demo[%zu] <Notice>: request %zu handled in %zu us, "
                          "state ok, queue depth %zu",
                          i % 60, 400 + i % 3, i, 100 + i % 900, i % 17);
    out.append(line, static_cast<std::size_t>(n));
    out.push_back('\0');
  }
  return out;
}

// A connected pair: the sender writes `bytes` from its own thread and closes.
struct Feed {
  int read_fd = -1;
  std::thread sender;
};
Feed start_feed(const std::string& bytes) {
  int fds[2];
  expect(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "socketpair");
  Feed f;
  f.read_fd = fds[0];
  f.sender = std::thread([fd = fds[1], &bytes] {
    (void)bench::send_all(fd, bytes.data(), bytes.size());
    ::close(fd);
  });
  return f;
}

void console_pipeline(const fs::path& dir) {
  const std::string bytes = relay_bytes();
  const double mb = static_cast<double>(bytes.size()) / 1e6;
  auto console = ConsoleLogService::create(std::make_shared<const services::devices::DeviceAccess>());
  // Every record holds the keyword: all of them reach the file.
  expect(console->ChangeKeyOrPid("<Notice>", "").Status == 0, "filter");
  std::size_t sink = 0;
  bench::compare(
      "console_pipeline", "MB/s", bench::Better::kHigher,
      [&]() -> std::optional<double> {
        Feed feed = start_feed(bytes);
        auto stream = MUST(net::FdStream::adopt(feed.read_fd));
        device::services::SyslogRelayReader reader(std::move(stream));
        auto file = MUST(File::open(dir / "ours.log", O_WRONLY | O_CREAT | O_TRUNC, 0644));
        std::size_t lines = 0;
        double t = seconds_of([&] {
          LineSource source{[&] { return reader.next(); }, [&] { reader.close(); }};
          LineSink out{[&](std::string_view text) { return console->passes_console_filter(text); },
                       [&](std::string_view text) { return file.write_all(text); },
                       [&](const std::vector<std::string>& batch) { lines += batch.size(); }};
          expect(static_cast<bool>(batch_lines(source, out)), "batching failed");
        });
        feed.sender.join();
        MUST(file.close());
        expect(lines == kRecords, "a line was lost");
        sink += lines;
        return mb / t;
      },
      [&]() -> std::optional<double> {
        Feed feed = start_feed(bytes);
        auto file = MUST(File::open(dir / "ref.log", O_WRONLY | O_CREAT | O_TRUNC, 0644));
        std::size_t lines = 0;
        double t = seconds_of([&] {
          std::string buf(64 * 1024, '\0');
          std::string pending;
          for (ssize_t n; (n = ::recv(feed.read_fd, buf.data(), buf.size(), 0)) > 0;) {
            pending.append(buf.data(), static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t nul; (nul = pending.find('\0', start)) != std::string::npos; start = nul + 1) {
              pending[nul] = '\n';
              MUST(file.write_all(std::string_view(pending).substr(start, nul + 1 - start)));
              ++lines;
            }
            pending.erase(0, start);
          }
        });
        ::close(feed.read_fd);
        feed.sender.join();
        MUST(file.close());
        expect(lines == kRecords, "the reference lost a line");
        sink += lines;
        return mb / t;
      });
  if (sink == 42) std::fprintf(stderr, "\n");
}

// --- system_tick ---

constexpr int kProcesses = 800;
constexpr int kTicks = 100;

std::vector<json> device_rows() {
  std::vector<json> rows;
  for (int p = 0; p < kProcesses; ++p) {
    rows.push_back({{"pid", 100 + p}, {"name", "process" + std::to_string(p)}, {"cpuUsage", 0.25 * (p % 7)},
                    {"physFootprint", 1048576 * (p + 1)}, {"memResidentSize", 2097152 * (p + 1)},
                    {"memVirtualSize", 4294967296LL + p}, {"memAnon", 12345 + p}, {"diskBytesRead", 1000000 + p},
                    {"diskBytesWritten", 2000000 + p}, {"threadCount", 4 + p % 9}, {"cpuTotalUser", 5000000000LL + p}});
  }
  return rows;
}

ProcessTable identities() {
  ProcessTable t;
  for (int p = 0; p < kProcesses; ++p) {
    auto id = std::make_shared<ProcessIdentity>();
    id->texts = {"process" + std::to_string(p), "com.example.app" + std::to_string(p), "App " + std::to_string(p),
                "app" + std::to_string(p), "1.0." + std::to_string(p % 10), "process" + std::to_string(p)};
    t[static_cast<std::uint64_t>(100 + p)] = std::move(id);
  }
  return t;
}

void system_tick(const fs::path& dir) {
  const std::vector<json> rows = device_rows();
  ProcessTable table = identities();
  SystemValues values;
  for (const auto& [k, v] : std::initializer_list<std::pair<std::string_view, std::int64_t>>{
           {sysattr::kFreePages, 12000}, {sysattr::kUsedPages, 200000}, {sysattr::kWiredPages, 60000},
           {sysattr::kCompressorPages, 9000}, {sysattr::kInternalPages, 150000}, {sysattr::kPurgeablePages, 3000},
           {sysattr::kExternalPages, 40000}, {sysattr::kPhysicalMemory, 393216}, {sysattr::kSwapUsage, 0},
           {sysattr::kDiskBytesRead, 123456789012}, {sysattr::kDiskBytesWritten, 98765432109}}) {
    values[std::string(k)] = v;
  }
  CpuLoads cpu{123.5, 80.25, 40, 0, json::array({20.5, 30.25, 10.0, 5.5, 40.0, 17.25})};
  SystemValues previous = disk_counters(values);
  std::size_t sink = 0;
  // Each sample brings its rows anew, decoded just before the tick's work
  // (as the listener decodes them): only the tick is timed.
  std::string line;
  auto tick = [&](int i, std::vector<json> sample) -> const std::string& {
    std::vector<ProcessRow> prows = process_rows(std::move(sample));
    adopt_by_name(prows, table);
    enrich_processes(prows, &table);
    SystemPayload payload = convert_system_sample(1714552200 + i, cpu, values,
                                                  std::make_shared<const std::vector<ProcessRow>>(std::move(prows)), previous);
    line.clear();
    MUST(append_system_payload(line, payload));
    return line;
  };
  const std::string payload_line = tick(0, rows);
  const fs::path payload_file = dir / "payload.json";
  expect(static_cast<bool>(write_file_atomic(payload_file, payload_line)), "cannot write the payload");
  std::fprintf(stderr, "monitor_bench: payload of %zu bytes\n", payload_line.size());
  bench::LineProcess ref({"/usr/bin/python3", std::string(TOBRIN_SOURCE_DIR) + "/bench/monitor_ref.py", "dumps",
                          payload_file.string()});
  expect(ref.running(), "the Python reference did not start");
  bench::compare(
      "system_tick", "ticks/s", bench::Better::kHigher,
      [&]() -> std::optional<double> {
        double t = 0;
        for (int i = 0; i < kTicks; ++i) {
          std::vector<json> sample = rows;
          t += seconds_of([&] { sink += tick(i, std::move(sample)).size(); });
        }
        return kTicks / t;
      },
      [&]() -> std::optional<double> {
        auto out = ref.ask(std::to_string(kTicks));
        if (!out) return std::nullopt;
        return kTicks / std::stod(*out);
      });
  if (sink == 42) std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();
  const bench::Filter filter(argc, argv, "monitor record, console and system listener");
  if (filter.wants("core_frames")) core_frames();
  if (!filter.wants_any({"record_append", "record_merge", "record_load_1h", "console_pipeline", "system_tick"})) return 0;
  char tmpl[] = "/tmp/monitor-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  expect(dir != nullptr, "no temporary folder");
  if (filter.wants("record_append")) record_append(dir);
  if (filter.wants("record_merge")) record_merge(dir);
  if (filter.wants("record_load_1h")) record_load_1h(dir);
  if (filter.wants("console_pipeline")) console_pipeline(dir);
  if (filter.wants("system_tick")) system_tick(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
