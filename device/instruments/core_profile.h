// A core-profile session: configures which event codes the device traces,
// starts the trace and hands every message the device sends to the
// subscribers, payload untouched (queues of kCoreProfileQueue keeping the
// newest). Its users call "stop" on channel() themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "device/dtx/channel.h"
#include "device/instruments/connection.h"
#include "device/instruments/subscribers.h"

namespace tobrin::device::instruments {

inline constexpr std::size_t kCoreProfileQueue = 32;

struct CoreProfileMessage {
  dtx::List Payload;
};

class CoreProfileSession {
 public:
  explicit CoreProfileSession(InstrumentsConnection& conn);
  // nullopt: the default codes; an empty list is sent empty. Each call
  // names the trace with a fresh random UUID. Does not wait.
  [[nodiscard]] Result<void> configure(const std::optional<std::vector<std::uint64_t>>& codes);
  // The preparation, then "start"; neither waits.
  [[nodiscard]] Result<void> start();
  SubscriberQueue<CoreProfileMessage> receive(const Context& ctx);
  dtx::Channel& channel() { return *channel_; }

  class Dispatcher;

 private:
  std::shared_ptr<Dispatcher> dispatcher_;
  dtx::ChannelPtr channel_;
};

// The configuration configure() sends (its "uuid" given).
dtx::Dict core_profile_config(const std::optional<std::vector<std::uint64_t>>& codes, std::string uuid);

}  // namespace tobrin::device::instruments
