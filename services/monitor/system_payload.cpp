#include "services/monitor/system_payload.h"

#include "base/json_text.h"
#include "services/monitor/record_words.h"

namespace tobrin::services::monitor {

namespace {

constexpr std::int64_t kMaxPages = std::int64_t{1} << 34;
constexpr std::int64_t kSmallestByteCount = std::int64_t{1} << 30;
constexpr std::int64_t kMaxBytes = std::int64_t{1} << 48;

std::int64_t value_of(const SystemValues& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

std::int64_t growth(std::int64_t now, std::int64_t before) {
  std::int64_t d = 0;
  if (now <= before) return 0;
  return __builtin_sub_overflow(now, before, &d) ? INT64_MAX : d;
}

// A sum or difference of page counts beyond what fits is beyond the page
// rule's range as well.
std::int64_t page_bytes_of_sum(std::int64_t a, std::int64_t b) {
  std::int64_t s = 0;
  return __builtin_add_overflow(a, b, &s) ? 0 : page_bytes(s);
}
std::int64_t page_bytes_of_difference(std::int64_t a, std::int64_t b) {
  std::int64_t s = 0;
  return __builtin_sub_overflow(a, b, &s) ? 0 : page_bytes(s);
}

}  // namespace

std::int64_t page_bytes(std::int64_t pages) { return pages >= 1 && pages <= kMaxPages ? pages * kDevicePageSize : 0; }

std::int64_t pages_or_bytes(std::int64_t v) {
  if (v <= 0 || v > kMaxBytes) return 0;
  return v < kSmallestByteCount ? v * kDevicePageSize : v;
}

std::int64_t bounded_bytes(std::int64_t v) { return v >= 1 && v <= kMaxBytes ? v : 0; }

SystemValues disk_counters(const SystemValues& system) {
  return {{std::string(sysattr::kDiskBytesRead), value_of(system, sysattr::kDiskBytesRead)},
          {std::string(sysattr::kDiskBytesWritten), value_of(system, sysattr::kDiskBytesWritten)}};
}

SystemPayload convert_system_sample(std::int64_t tick_seconds, const CpuLoads& cpu, const SystemValues& system,
                                    SharedRows processes, const SystemValues& previous_disk) {
  using namespace sysattr;
  auto v = [&](std::string_view key) { return value_of(system, key); };
  const std::string time_key(kPointTimeKey);
  nlohmann::json cpu_block = {{time_key, tick_seconds}, {std::string(kBlockTypeKey), "sys_cpu"},
                              {"totalLoad", cpu.total},  {"userLoad", cpu.user},
                              {"systemLoad", cpu.system}, {"niceLoad", cpu.nice},
                              {"perCPU", cpu.per_cpu}};
  nlohmann::json mem_block = {{time_key, tick_seconds},
                              {std::string(kBlockTypeKey), "sys_mem"},
                              {"physMemSize", pages_or_bytes(v(kPhysicalMemory))},
                              {"freeMemory", page_bytes(v(kFreePages))},
                              {"usedMemory", page_bytes(v(kUsedPages))},
                              {"wiredMemory", page_bytes(v(kWiredPages))},
                              {"compressed", page_bytes(v(kCompressorPages))},
                              {"appMemory", page_bytes_of_difference(v(kInternalPages), v(kPurgeablePages))},
                              {"cachedFiles", page_bytes_of_sum(v(kExternalPages), v(kPurgeablePages))},
                              {"swapUsed", bounded_bytes(v(kSwapUsage))}};
  const std::int64_t read = v(kDiskBytesRead), written = v(kDiskBytesWritten);
  std::int64_t read_rate = 0, write_rate = 0;
  if (!previous_disk.empty()) {
    read_rate = growth(read, value_of(previous_disk, kDiskBytesRead));
    write_rate = growth(written, value_of(previous_disk, kDiskBytesWritten));
  }
  nlohmann::json disk_block = {{time_key, tick_seconds}, {std::string(kBlockTypeKey), "sys_disk"},
                               {"dataRead", read},        {"dataWritten", written},
                               {"readOps", read_rate},    {"writeOps", write_rate}};
  return {{{time_key, tick_seconds},
           {std::string(kCpuBlockKey), std::move(cpu_block)},
           {std::string(kMemoryBlockKey), std::move(mem_block)},
           {std::string(kDiskBlockKey), std::move(disk_block)}},
          std::move(processes)};
}

Result<void> append_system_payload(std::string& out, const SystemPayload& payload) {
  bool rows_written = false;
  auto put_rows = [&]() -> Result<void> {
    rows_written = true;
    append_json_string(out, kPointProcessesKey);
    out.push_back(':');
    if (!payload.processes) {
      out += "null";
      return {};
    }
    out.push_back('[');
    for (std::size_t i = 0; i < payload.processes->size(); ++i) {
      if (i > 0) out.push_back(',');
      TRY(append_process_row(out, (*payload.processes)[i]));
    }
    out.push_back(']');
    return {};
  };
  out.push_back('{');
  bool first = true;
  for (const auto& [key, v] : payload.blocks.get_ref<const nlohmann::json::object_t&>()) {
    if (key == kPointProcessesKey) continue;  // the rows stand for it
    if (!first) out.push_back(',');
    first = false;
    if (!rows_written && kPointProcessesKey < key) {
      TRY(put_rows());
      out.push_back(',');
    }
    append_json_string(out, key);
    out.push_back(':');
    TRY(append_json(out, v));
  }
  if (!rows_written) {
    if (!first) out.push_back(',');
    TRY(put_rows());
  }
  out.push_back('}');
  return {};
}

}  // namespace tobrin::services::monitor
