// Client of the location simulation service (devices below iOS 17): one
// message per position or stop, nothing read back. No lock: one task at a
// time.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/manager.h"

namespace tobrin::device::services {

// A coordinate that cannot be sent: NaN, infinite, or outside -90..90
// (latitude) / -180..180 (longitude).
extern const ErrorId kBadCoordinate;

// The set-position message: command 0, then each coordinate as a
// length-prefixed (32-bit big-endian) fixed-point text with six decimals,
// independent of the locale. Cannot fail; set() checks the values first.
Bytes encode_location_command(double latitude, double longitude);

class LocationSimulationClient {
 public:
  explicit LocationSimulationClient(std::unique_ptr<Stream> conn) : conn_(std::move(conn)) {}
  // ctx bounds the opening only. kNoDevice without a device.
  static Result<std::unique_ptr<LocationSimulationClient>> open(const Context& ctx, const Device* device);

  // One write; kBadCoordinate (nothing sent) for values that are not a
  // position; a write failure behind "location simulation: send position".
  Result<void> set(double latitude, double longitude);
  // Ends the simulation this service started: the stop command (32-bit
  // big-endian 1) alone; a write failure behind "location simulation: send stop".
  Result<void> stop();
  void close() { conn_->close(); }

 private:
  std::unique_ptr<Stream> conn_;
};

}  // namespace tobrin::device::services
