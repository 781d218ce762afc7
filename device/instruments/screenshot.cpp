#include "device/instruments/screenshot.h"

#include <cmath>

#include "device/dtx/connection.h"
#include "device/instruments/instruments_words.h"
#include "device/instruments/values.h"

namespace tobrin::device::instruments {

ScreenshotService::ScreenshotService(InstrumentsConnection& conn)
    : channel_(conn.request_channel(words::kScreenshotChannel,
                                    std::make_shared<dtx::AckDispatcher>(conn.conn().transport()))) {
  channel_->hold_large_data();
}

Result<ByteBuffer> ScreenshotService::take_screenshot() {
  dtx::Message reply =
      TRY_WRAP(channel_->method_call(words::kScreenshotSelector), "instruments: take screenshot");
  if (!reply.Data.empty()) return std::move(reply.Data);
  if (reply.Payload.empty()) return fail("instruments: take screenshot: the reply holds no image");
  if (Bytes* image = reply.Payload[0].get_if<Bytes>()) return ByteBuffer::adopt(std::move(*image));
  return fail("instruments: take screenshot: the reply is " + describe(reply.Payload[0]) + ", not image bytes");
}

LocationSimulation::LocationSimulation(InstrumentsConnection& conn)
    : channel_(conn.request_channel(words::kLocationChannel,
                                    std::make_shared<dtx::ChannelMessageQueue>(kLocationQueue))) {}

Result<void> LocationSimulation::start(double latitude, double longitude) {
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) {
    return fail("instruments: simulate location: the coordinates are not finite numbers");
  }
  TRY(channel_->method_call(words::kLocationStartSelector, {dtx::Dynamic(latitude), dtx::Dynamic(longitude)}));
  return {};
}

Result<void> LocationSimulation::stop() {
  TRY(channel_->method_call(words::kLocationStopSelector));
  return {};
}

}  // namespace tobrin::device::instruments
