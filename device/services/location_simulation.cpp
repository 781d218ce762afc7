#include "device/services/location_simulation.h"

#include <charconv>
#include <cmath>

#include "base/bytes.h"
#include "device/services/location_simulation_words.h"
#include "device/services/open_service.h"

namespace tobrin::device::services {

namespace ls = location_simulation;

const ErrorId kBadCoordinate{"location simulation: invalid coordinates"};

namespace {

// std::to_chars in fixed form is correctly rounded (ties to even on the
// exact binary value) and ignores the locale.
std::string number_text(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return std::string(buf, r.ptr);
}

void put_u32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

bool in_range(double v, double limit) { return std::isfinite(v) && v >= -limit && v <= limit; }

}  // namespace

Bytes encode_location_command(double latitude, double longitude) {
  std::string lat = number_text(latitude);
  std::string lon = number_text(longitude);
  Bytes out;
  out.reserve(12 + lat.size() + lon.size());
  put_u32(out, ls::kCommandSet);
  put_u32(out, static_cast<std::uint32_t>(lat.size()));
  out.insert(out.end(), lat.begin(), lat.end());
  put_u32(out, static_cast<std::uint32_t>(lon.size()));
  out.insert(out.end(), lon.begin(), lon.end());
  return out;
}

Result<std::unique_ptr<LocationSimulationClient>> LocationSimulationClient::open(const Context& ctx,
                                                                                 const Device* device) {
  return open_client<LocationSimulationClient>(ctx, device, "location simulation", ls::kServiceName);
}

Result<void> LocationSimulationClient::set(double latitude, double longitude) {
  // A NaN or out-of-range position would move the device somewhere
  // meaningless; refuse it before anything is sent.
  if (!in_range(latitude, 90) || !in_range(longitude, 180)) {
    return fail(Error(std::string(kBadCoordinate.name) + ": " + number_text(latitude) + ", " + number_text(longitude))
                    .with_id(kBadCoordinate));
  }
  TRY_WRAP(conn_->write(encode_location_command(latitude, longitude)), "location simulation: send position");
  return {};
}

Result<void> LocationSimulationClient::stop() {
  Bytes command;
  put_u32(command, ls::kCommandStop);
  TRY_WRAP(conn_->write(command), "location simulation: send stop");
  return {};
}

}  // namespace tobrin::device::services
