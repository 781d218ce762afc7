// Two small clients of the instruments service: screenshots (the image
// bytes as the device sent them) and location simulation (latitude first;
// non-finite coordinates are refused before anything is sent).
#pragma once

#include "base/byte_buffer.h"
#include "base/result.h"
#include "device/dtx/channel.h"
#include "device/instruments/connection.h"

namespace tobrin::device::instruments {

class ScreenshotService {
 public:
  explicit ScreenshotService(InstrumentsConnection& conn);
  // A large image comes in the buffer its message was joined in.
  [[nodiscard]] Result<ByteBuffer> take_screenshot();

 private:
  dtx::ChannelPtr channel_;
};

// Messages the device sends on the channel unasked; nobody reads them.
inline constexpr std::size_t kLocationQueue = 8;

class LocationSimulation {
 public:
  explicit LocationSimulation(InstrumentsConnection& conn);
  [[nodiscard]] Result<void> start(double latitude, double longitude);
  [[nodiscard]] Result<void> stop();

 private:
  dtx::ChannelPtr channel_;
};

}  // namespace tobrin::device::instruments
