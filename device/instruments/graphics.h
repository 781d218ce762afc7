// The graphics monitor: starts the device's GPU sampling for the whole
// system or one process and hands each message the device sends to the
// subscribers (queues of kGraphicsQueue keeping the newest).
// parse_graphics_sample reads a message's first payload object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/json_record.h"
#include "base/result.h"
#include "device/dtx/channel.h"
#include "device/instruments/connection.h"
#include "device/instruments/subscribers.h"

namespace tobrin::device::instruments {

inline constexpr std::size_t kGraphicsQueue = 16;

struct GraphicsMessage {
  dtx::List Payload;
};

struct GraphicsSample {
  std::int64_t DeviceUtilization = 0;
  std::int64_t TilerUtilization = 0;
  std::int64_t RendererUtilization = 0;
  std::int64_t FPS = 0;
  static constexpr auto json_fields() {
    return std::tuple{json_field("DeviceUtilization", &GraphicsSample::DeviceUtilization),
                      json_field("TilerUtilization", &GraphicsSample::TilerUtilization),
                      json_field("RendererUtilization", &GraphicsSample::RendererUtilization),
                      json_field("FPS", &GraphicsSample::FPS)};
  }
  nlohmann::json to_json() const { return nlohmann::json(to_json_record(*this)); }
};

class GraphicsMonitor {
 public:
  explicit GraphicsMonitor(InstrumentsConnection& conn);
  // Neither waits for a reply.
  [[nodiscard]] Result<void> start_monitoring();
  [[nodiscard]] Result<void> start_monitoring_for_pid(std::uint64_t pid);
  [[nodiscard]] Result<void> stop_monitoring();
  SubscriberQueue<GraphicsMessage> receive(const Context& ctx);

  class Dispatcher;

 private:
  std::shared_ptr<Dispatcher> dispatcher_;
  dtx::ChannelPtr channel_;
};

// nullopt unless the value is a dictionary; missing entries read as 0.
std::optional<GraphicsSample> parse_graphics_sample(const dtx::Dynamic& v);

}  // namespace tobrin::device::instruments
