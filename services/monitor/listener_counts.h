// The counting of the network and energy listeners: per-connection running
// totals turned into traffic per interval, the process ids an energy reply
// answers for, and the energy estimate from the growth of each process's
// cumulative CPU time. Pure state machines; the listeners own them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/dtx/dynamic.h"
#include "device/instruments/network.h"

namespace tobrin::services::monitor {

// Sums what each connection added since its last update; a counter that
// went back adds nothing (and becomes the new baseline).
class NetworkTraffic {
 public:
  void add(const device::instruments::NetworkUpdate& u);
  // The sample of the interval ("timeStamp", "type", four counts); starts
  // the next interval at zero.
  nlohmann::json take(std::int64_t tick_seconds);

 private:
  struct Totals {
    std::uint64_t rx_bytes = 0, tx_bytes = 0, rx_packets = 0, tx_packets = 0;
  };
  std::map<std::uint64_t, Totals> baselines_;
  Totals sum_;
};

// The per-process CPU time the estimate reads (nanoseconds).
inline constexpr std::string_view kCpuTimeAttribute = "cpuTotalUser";
inline constexpr std::int64_t kEstimateEnergyVersion = 3;

// Keys "812" and "uint64{812}" name process 812; others are skipped.
std::vector<std::uint64_t> energy_reply_pids(const device::dtx::Dict& reply);

struct CpuTimeMark {
  double cpu = 0;
  double at = 0;  // seconds
};
using CpuTimeMarks = std::map<std::uint64_t, CpuTimeMark>;

// {"<pid>": {"energy.version": 3, "energy.cost": CPU time per second}} for
// the wanted processes seen before at an earlier tick; marks updated.
nlohmann::json estimate_energy_from_cpu(const std::vector<device::dtx::Dict>& rows,
                                        const std::vector<std::uint64_t>& pids, double tick_seconds,
                                        CpuTimeMarks& marks);

}  // namespace tobrin::services::monitor
