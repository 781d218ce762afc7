#include "device/instruments/graphics.h"

#include "device/instruments/instruments_words.h"
#include "device/instruments/values.h"

namespace tobrin::device::instruments {

class GraphicsMonitor::Dispatcher final : public dtx::MessageDispatcher {
 public:
  explicit Dispatcher(std::stop_token closed) : subscribers(kGraphicsQueue, std::move(closed)) {}
  void dispatch(const dtx::Message& message) override {
    if (!message.Payload.empty()) subscribers.publish(GraphicsMessage{message.Payload});
  }
  Subscribers<GraphicsMessage> subscribers;
};

GraphicsMonitor::GraphicsMonitor(InstrumentsConnection& conn)
    : dispatcher_(std::make_shared<Dispatcher>(conn.conn().closed_token())),
      channel_(conn.request_channel(words::kGraphicsChannel, dispatcher_)) {
  conn.conn().set_message_dispatcher(dispatcher_);
}

Result<void> GraphicsMonitor::start_monitoring() {
  return channel_->method_call_async(words::kGraphicsStartSelector, {dtx::Dynamic(0.0)});
}

Result<void> GraphicsMonitor::start_monitoring_for_pid(std::uint64_t pid) {
  return channel_->method_call_async(words::kGraphicsStartForPidSelector, {dtx::Dynamic(0.0), dtx::Dynamic(pid)});
}

Result<void> GraphicsMonitor::stop_monitoring() { return channel_->method_call_async(words::kGraphicsStopSelector); }

SubscriberQueue<GraphicsMessage> GraphicsMonitor::receive(const Context& ctx) {
  return dispatcher_->subscribers.subscribe(ctx);
}

std::optional<GraphicsSample> parse_graphics_sample(const dtx::Dynamic& v) {
  const dtx::Dict* d = v.get_if<dtx::Dict>();
  if (d == nullptr) return std::nullopt;
  auto read = [d](std::string_view key) {
    const dtx::Dynamic* e = d->find(key);
    return e ? as_int64(*e) : 0;
  };
  GraphicsSample s;
  s.DeviceUtilization = read(words::kDeviceUtilizationKey);
  s.TilerUtilization = read(words::kTilerUtilizationKey);
  s.RendererUtilization = read(words::kRendererUtilizationKey);
  s.FPS = read(words::kFramesPerSecondKey);
  return s;
}

}  // namespace tobrin::device::instruments
