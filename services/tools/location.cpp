// Location simulation of DeviceSystemService: from iOS 17 through the
// instruments' location channel, below it through the location-simulation
// service; the stop goes to the service that set the position.
#include <cmath>
#include <cstdlib>

#include "base/closing.h"
#include "base/log.h"
#include "base/strings.h"
#include "core/config.h"
#include "device/instruments/screenshot.h"
#include "device/services/location_simulation.h"
#include "services/devices/registry.h"
#include "services/tools/device_version.h"
#include "services/tools/http/geocode.h"
#include "services/tools/results.h"
#include "services/tools/system_service.h"

namespace tobrin::services::tools {

using core::ApiResult;
using core::error_result;
using core::ok;
namespace dev = services::devices;

namespace {

constexpr auto kCallLimit = std::chrono::seconds(60);

std::optional<double> read_number(std::string_view text) {
  std::string s(trim(text));
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// From iOS 17 the instruments' location channel, below it the location-simulation service.
Result<bool> through_instruments(const device::Device& d) {
  auto version = TRY(parse_device_version(d.properties.product_version));
  return version[0] >= 17;
}

ApiResult start_location_simulation(const dev::DeviceAccess& access, const Context& ctx, device::Device& d, double lat,
                                    double lng) {
  auto instruments = through_instruments(d);
  if (!instruments) return error_result(instruments.error());
  log::info("location: set simulated position");
  if (*instruments) {
    auto ins = access.open_instruments_connection(ctx, d);
    if (!ins) return logged_failure("location: open instruments", ins.error());
    Closing closing{*ins};
    device::instruments::LocationSimulation location(**ins);
    if (auto r = location.start(lat, lng); !r) return logged_failure("location: set position", r.error());
    return ok();
  }
  auto client = device::services::LocationSimulationClient::open(ctx, &d);
  if (!client) return logged_failure("location: open location service", client.error());
  Closing closing{*client};
  if (auto r = (*client)->set(lat, lng); !r) return logged_failure("location: set position", r.error());
  return ok();
}

}  // namespace

Result<std::pair<double, double>> parse_lat_lng(std::string_view latitude, std::string_view longitude) {
  auto lat = read_number(latitude);
  auto lng = read_number(longitude);
  if (!lat || !lng || std::isnan(*lat) || std::isnan(*lng) || *lat < -90 || *lat > 90 || *lng < -180 || *lng > 180) {
    return fail(std::string(kErrInvalidCoordinates), ErrorKind::kMalformed);
  }
  return std::pair{*lat, *lng};
}

ApiResult DeviceSystemService::SetLocation(const std::string& latitude, const std::string& longitude) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  Context ctx = Context().with_timeout(kCallLimit);
  auto d = access_->current_device(ctx);
  if (!d) return error_result(d.error());
  auto pos = parse_lat_lng(latitude, longitude);
  if (!pos) return error_result(pos.error());
  return start_location_simulation(*access_, ctx, **d, pos->first, pos->second);
}

ApiResult DeviceSystemService::Adddress2GPS(const std::string& address) {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  Context ctx = Context().with_timeout(kCallLimit);
  auto d = access_->current_device(ctx);
  if (!d) return error_result(d.error());
  http::GeocodeKeys keys;
  if (auto store = core::config_store()) {
    keys = {store->get(core::kGeocodePrimaryKey), store->get(core::kGeocodeFallbackKey)};
  }
  auto text = http::geocode_address(address, keys, geocode_);
  if (!text) return logged_failure("location: geocode address", text.error());
  std::size_t comma = text->find(',');
  if (comma == std::string::npos) return error_result(Error(std::string(kErrNoCoordinates)));
  std::string lng = text->substr(0, comma);
  std::size_t next = text->find(',', comma + 1);
  std::string lat = text->substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
  auto pos = parse_lat_lng(lat, lng);
  if (!pos) return error_result(pos.error());
  ApiResult started = start_location_simulation(*access_, ctx, **d, pos->first, pos->second);
  if (started.Status != core::kStatusOk) return started;
  return ok(*text);
}

ApiResult DeviceSystemService::StopSimulation() {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  Context ctx = Context().with_timeout(kCallLimit);
  auto d = access_->current_device(ctx);
  if (!d) return error_result(d.error());
  auto instruments = through_instruments(**d);
  if (!instruments) return error_result(instruments.error());
  if (!*instruments) {
    auto client = device::services::LocationSimulationClient::open(ctx, d->get());
    if (!client) return logged_failure("location: open location service", client.error());
    Closing closing{*client};
    if (auto r = (*client)->stop(); !r) return logged_failure("location: stop simulation", r.error());
    return ok();
  }
  auto ins = access_->open_instruments_connection(ctx, **d);
  if (!ins) return error_result(ins.error());
  Closing closing{*ins};
  device::instruments::LocationSimulation location(**ins);
  if (auto r = location.stop(); !r) return logged_failure("location: stop simulation", r.error());
  return ok();
}

}  // namespace tobrin::services::tools
