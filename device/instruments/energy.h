// The energy monitor: sampling of chosen processes, each sample one method
// call that waits for the device's reply dictionary (handed on unchanged).
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "device/dtx/channel.h"
#include "device/instruments/connection.h"

namespace tobrin::device::instruments {

// Messages the device sends on the channel unasked; nobody reads them.
inline constexpr std::size_t kEnergyQueue = 16;

class EnergyMonitor {
 public:
  explicit EnergyMonitor(InstrumentsConnection& conn);
  // Neither waits.
  [[nodiscard]] Result<void> start_sampling(const std::vector<std::uint64_t>& pids);
  [[nodiscard]] Result<void> stop_sampling(const std::vector<std::uint64_t>& pids);
  [[nodiscard]] Result<dtx::Dict> sample(const std::vector<std::uint64_t>& pids);

 private:
  dtx::ChannelPtr channel_;
};

}  // namespace tobrin::device::instruments
