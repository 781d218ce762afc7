/*
 * Turns an address into coordinate text by asking a primary map service and then, if that yields
 * nothing, a fallback one. Each provider function refuses an empty key, builds its URL, passes it
 * to a shared request helper that accepts a JSON object sent with status 200, and picks the
 * coordinates out by path. Failures travel back as error results naming the provider, and the last
 * provider asked decides which error the caller sees. No state is kept between calls.
 */
#include "services/tools/http/geocode.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "services/tools/http/requester.h"

namespace tobrin::services::tools::http {
namespace {

Error no_key() { return Error(std::string(kErrNoGeocodeKey)); }

// The cause is wrapped, not flattened to text, so a caller can still test it, for example for a
// certificate failure.
Error provider_error(std::string_view provider, const Error& cause) {
  return Error::wrap(std::string(kErrGeocoding) + ": " + std::string(provider), cause);
}

// The reply of one provider as a JSON value; a failure names the provider.
Result<nlohmann::json> ask(std::string_view provider, const std::string& url, const std::string& referer,
                           const GeocodeConfig& cfg) {
  tobrin::http::Client client(cfg.client);
  HTTPRequester req;
  req.Method = "GET";
  req.URL = url;
  req.Headers = {{"Referer", referer}};
  HTTPResult res = req.Request(client);
  // Err comes before the status because a reply that inflates past the cap carries status 200
  // together with an error.
  if (res.Err) return fail(provider_error(provider, *res.Err));
  if (res.StatusCode != 200) {
    return fail(provider_error(provider, Error("the service answered status " + std::to_string(res.StatusCode))));
  }
  // The last argument turns exceptions off, so broken JSON comes back as a discarded value and is
  // caught below.
  auto j = nlohmann::json::parse(res.Body.begin(), res.Body.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return fail(provider_error(provider, Error("the reply is not a JSON object", ErrorKind::kMalformed)));
  }
  return j;
}

std::string coordinate_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return shortest_number_text(v.get<double>());
  return v.dump();
}

}  // namespace

std::string primary_url(const GeocodeConfig& c, std::string_view address, std::string_view key) {
  return c.primary_prefix + tobrin::http::query_escape(address) + c.primary_suffix + tobrin::http::query_escape(key);
}

std::string fallback_url(const GeocodeConfig& c, std::string_view address, std::string_view key) {
  return c.fallback_prefix + tobrin::http::query_escape(key) + c.fallback_address_param +
         tobrin::http::query_escape(address);
}

std::string shortest_number_text(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  // The exponent picks the form: 116.404 gives "1.16404e+02", so 2 and plain digits; 1500000 gives
  // 6 and stays "1.5e+06".
  int exp = std::stoi(s.substr(s.find('e') + 1));
  if (v != 0 && (exp < -4 || exp >= 6)) return s;
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

Result<std::string> geocode_primary(const std::string& address, std::string_view key, const GeocodeConfig& cfg) {
  if (key.empty()) return fail(no_key());
  auto reply = TRY(ask("primary", primary_url(cfg, address, key), cfg.primary_referer, cfg));
  auto where = std::string(kPrimaryResult);
  // Longitude is read first and also leads the result. The reply's own status member is not
  // consulted; a missing path is what marks a refusal.
  auto lng = lookup_json_path(reply, {where, std::string(kPrimaryLocation), std::string(kPrimaryLng)});
  if (!lng) return fail(provider_error("primary", lng.error()));
  auto lat = lookup_json_path(reply, {where, std::string(kPrimaryLocation), std::string(kPrimaryLat)});
  if (!lat) return fail(provider_error("primary", lat.error()));
  return coordinate_text(*lng) + "," + coordinate_text(*lat);
}

Result<std::string> geocode_fallback(const std::string& address, std::string_view key, const GeocodeConfig& cfg) {
  if (key.empty()) return fail(no_key());
  auto reply = TRY(ask("fallback", fallback_url(cfg, address, key), cfg.fallback_referer, cfg));
  // "0" takes the first match; an empty list fails here.
  auto v = lookup_json_path(reply, {std::string(kFallbackList), "0", std::string(kFallbackLocation)});
  if (!v) return fail(provider_error("fallback", v.error()));
  if (!v->is_string()) return fail(provider_error("fallback", Error("the reply holds no coordinate text")));
  return v->get<std::string>();
}

Result<std::string> geocode_address(const std::string& address, const GeocodeKeys& keys, const GeocodeConfig& config) {
  auto primary = geocode_primary(address, keys.primary, config);
  // A missing primary key also arrives here as a failure, without a request, and so leads on to
  // the fallback.
  if (primary) return primary;
  // Without a fallback key the primary's own failure (or the missing keys) is the answer.
  if (keys.fallback.empty()) return primary;
  return geocode_fallback(address, keys.fallback, config);
}

}  // namespace tobrin::services::tools::http
