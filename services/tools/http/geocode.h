// Address geocoding: a postal address to "longitude,latitude" text, asking a
// primary map service and, when it fails, a fallback one, over HTTPS through
// the requester. Every fixed word of the two providers lives here.
#pragma once

#include <optional>
#include <string>

#include "http/https_client.h"
#include "base/result.h"

namespace tobrin::services::tools::http {

// The providers' endpoints with their fixed query parameters. Each request
// also carries the provider's account key, escaped where its parameter ends;
// the keys are settings of config.yaml (none is built in).
inline constexpr std::string_view kPrimaryEndpoint = "https://api.map.baidu.com/geocoding/v3/?address=";
inline constexpr std::string_view kPrimaryParams = "&output=json&ak=";
inline constexpr std::string_view kFallbackEndpoint = "https://restapi.amap.com/v3/geocode/geo?output=JSON&key=";
inline constexpr std::string_view kFallbackAddressParam = "&address=";

struct GeocodeConfig {
  // Primary: prefix + escaped address + suffix + escaped key; reply path
  // result/location/lng|lat.
  std::string primary_prefix = std::string(kPrimaryEndpoint);
  std::string primary_suffix = std::string(kPrimaryParams);
  std::string primary_referer = "https://tobrin.dev/";
  // Fallback: prefix + escaped key + address parameter + escaped address;
  // reply path geocodes/0/location (a text).
  std::string fallback_prefix = std::string(kFallbackEndpoint);
  std::string fallback_address_param = std::string(kFallbackAddressParam);
  std::string fallback_referer = "https://tobrin.dev/location";
  // Each request has a time limit inside the 60-second bound call, and a
  // reply cap that also bounds a gzip reply's inflated size; HTTPS is
  // always verified (tests replace only the trust roots).
  tobrin::http::ClientOptions client{.total_timeout = std::chrono::seconds(20),
                                     .connect_timeout = std::chrono::seconds(10),
                                     .max_body = 1u << 20};
};

// The providers' account keys; an empty key means that provider is not asked.
struct GeocodeKeys {
  std::string primary;
  std::string fallback;
};

inline constexpr std::string_view kPrimaryResult = "result";
inline constexpr std::string_view kPrimaryLocation = "location";
inline constexpr std::string_view kPrimaryLng = "lng";
inline constexpr std::string_view kPrimaryLat = "lat";
inline constexpr std::string_view kFallbackList = "geocodes";
inline constexpr std::string_view kFallbackLocation = "location";

inline constexpr std::string_view kErrGeocoding = "geocoding failed";
// Neither provider has a key: no request is sent.
inline constexpr std::string_view kErrNoGeocodeKey =
    "geocoding: no map service key is configured (settings geocodePrimaryKey and geocodeFallbackKey)";

// The primary provider, then the fallback one when the primary fails; a
// provider without a key is left out, and with neither key nothing is sent.
Result<std::string> geocode_address(const std::string& address, const GeocodeKeys& keys, const GeocodeConfig& config);
Result<std::string> geocode_primary(const std::string& address, std::string_view key, const GeocodeConfig& config);
Result<std::string> geocode_fallback(const std::string& address, std::string_view key, const GeocodeConfig& config);

// The request addresses, with the address and the key escaped.
std::string primary_url(const GeocodeConfig& config, std::string_view address, std::string_view key);
std::string fallback_url(const GeocodeConfig& config, std::string_view address, std::string_view key);

// A number as the coordinate text shows it: shortest decimal form, exponent
// form below 0.0001 or from a million on (1e-05, 1.5e+06).
std::string shortest_number_text(double v);

}  // namespace tobrin::services::tools::http
