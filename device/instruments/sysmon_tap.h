// The system monitor tap: configures the device's sampler with the
// attribute lists the device-information channel reports, starts it, and
// hands every sample message to the subscribers as a CPU-usage sample
// and/or a system sample (sysmon_sample.h).
//
// Subscribers take samples from queues of kSysmonQueue entries that keep
// the newest (subscribers.h); a subscriber ends with its context or the
// connection. The tap has no close: it ends with its connection. A tap
// that cannot be started closes its connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "device/dtx/channel.h"
#include "device/instruments/connection.h"
#include "device/instruments/subscribers.h"
#include "device/instruments/sysmon_sample.h"

namespace tobrin::device::instruments {

inline constexpr std::size_t kSysmonQueue = 16;

class SysmonTap {
 public:
  // `update_rate` goes to the device unchanged.
  [[nodiscard]] static Result<std::unique_ptr<SysmonTap>> start(const Context& ctx, InstrumentsConnection& conn,
                                                                std::int64_t update_rate);
  // Tells the device to stop; does not wait.
  [[nodiscard]] Result<void> stop();
  SubscriberQueue<CPUUsageSample> receive_cpu_usage(const Context& ctx);
  SubscriberQueue<SystemSamplePtr> receive_system_sample(const Context& ctx);
  // The text names of the device's lists, in its order.
  const std::vector<std::string>& system_attributes() const;
  const std::vector<std::string>& process_attributes() const;

  class Dispatcher;

 private:
  explicit SysmonTap(std::shared_ptr<Dispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}
  std::shared_ptr<Dispatcher> dispatcher_;
  dtx::ChannelPtr channel_;
};

}  // namespace tobrin::device::instruments
