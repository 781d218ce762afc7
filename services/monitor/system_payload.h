// The system listener's payload of one tick: the CPU loads, the memory
// figures in bytes (page counts times 16384, each rule bounding what it
// accepts), the disk counters with their change since the previous payload,
// and the process rows. Pure; cannot fail.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "services/monitor/process_identity.h"

namespace tobrin::services::monitor {

inline constexpr std::int64_t kDevicePageSize = 16384;

// The device's system attributes the payload reads.
namespace sysattr {
inline constexpr std::string_view kFreePages = "vmFreeCount";
inline constexpr std::string_view kUsedPages = "vmUsedCount";
inline constexpr std::string_view kWiredPages = "vmWireCount";
inline constexpr std::string_view kCompressorPages = "vmCompressorPageCount";
inline constexpr std::string_view kInternalPages = "vmIntPageCount";
inline constexpr std::string_view kPurgeablePages = "vmPurgeableCount";
inline constexpr std::string_view kExternalPages = "vmExtPageCount";
inline constexpr std::string_view kPhysicalMemory = "physMemSize";
inline constexpr std::string_view kSwapUsage = "__vmSwapUsage";
inline constexpr std::string_view kDiskBytesRead = "diskBytesRead";
inline constexpr std::string_view kDiskBytesWritten = "diskBytesWritten";
}  // namespace sysattr

using SystemValues = std::map<std::string, std::int64_t, std::less<>>;

struct CpuLoads {
  double total = 0, user = 0, system = 0, nice = 0;
  nlohmann::json per_cpu = nlohmann::json::array();
};

std::int64_t page_bytes(std::int64_t pages);            // 1..2^34 pages, else 0
std::int64_t pages_or_bytes(std::int64_t v);             // < 2^30: pages; up to 2^48: bytes; else 0
std::int64_t bounded_bytes(std::int64_t v);              // 1..2^48, else 0

using SharedRows = std::shared_ptr<const std::vector<ProcessRow>>;

// One tick's payload: the time stamp and the three system blocks as an
// object, and the rows of the last sample that had some, shared with the
// listener that keeps them for the next ticks.
struct SystemPayload {
  nlohmann::json blocks;
  SharedRows processes;  // none before the first sample with rows (null in the payload)
};

SystemPayload convert_system_sample(std::int64_t tick_seconds, const CpuLoads& cpu, const SystemValues& system,
                                    SharedRows processes, const SystemValues& previous_disk);

// Appends the payload as one JSON object (the stored form of
// base/json_text.h), its "processes" in key order among the blocks, straight
// from the rows. Floats JSON cannot hold are written as null. Fails only for
// a binary value.
Result<void> append_system_payload(std::string& out, const SystemPayload& payload);

// The two disk counters of `system` (0 when not reported), the next call's
// `previous_disk`.
SystemValues disk_counters(const SystemValues& system);

}  // namespace tobrin::services::monitor
