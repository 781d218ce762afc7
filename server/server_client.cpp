/*
 * Sends JSON requests to the application's server and sorts each answer into a value or an error.
 * fetch_config and send_run both go through post_json, which encodes the body, bounds the time,
 * sends, and judges the answer by its status. The base address is the one member that changes
 * after construction, so it is read and written under mu_. post_json copies it once per request,
 * and a request under way keeps the address it began with.
 */
#include "server/server_client.h"

#include <cinttypes>
#include <cstdio>

#include "http/https_client.h"
#include "base/random.h"
#include "base/strings.h"
#include "server/words.h"

namespace tobrin::server {

std::string clean_base_url(std::string_view text) { return std::string(strip_trailing(trim(text), '/')); }

ServerClient::ServerClient(const platform::EnvLookup& env, std::string built_in, ServerClientOptions options)
    : options_(std::move(options)), base_url_(std::move(built_in)) {
  if (auto from_env = env(words::kBaseUrlEnv)) {
    std::string cleaned = clean_base_url(*from_env);
    // A value that cleans to nothing, such as " / ", leaves the built-in address in place.
    if (!cleaned.empty()) base_url_ = cleaned;
  }
}

void ServerClient::apply_configured_address(std::string_view configured, const platform::EnvLookup& env) {
  // The pin only blocks the configured address and is no address itself: with the pin alone set,
  // the built-in one stays. A pin set to empty text does not count.
  if (auto pinned = env(words::kBaseUrlPinnedEnv); pinned && !pinned->empty()) return;
  std::string cleaned = clean_base_url(configured);
  if (cleaned.empty()) return;
  std::lock_guard lock(mu_);
  base_url_ = std::move(cleaned);
}

std::string ServerClient::base_url() const {
  std::lock_guard lock(mu_);
  return base_url_;
}

Result<void> ServerClient::post_json(const Context& ctx, std::string_view path, const nlohmann::ordered_json& body,
                                     nlohmann::json* out) {
  std::string encoded;
  try {
    // dump() throws on text that is not valid UTF-8; the error is returned before anything is
    // sent.
    encoded = body.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(path) + ": cannot encode the request: " + e.what(), ErrorKind::kMalformed);
  }
  auto limit = options_.timeout;
  // The shorter limit wins: with 15 s configured and 200 ms left in the context, the request gets
  // 200 ms. A context already past its end still gives 1 ms, so the limit is never zero or
  // negative.
  if (auto left = ctx.remaining())
    limit = std::min(limit, std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(*left)));
  http::Client client({.total_timeout = limit,
                       .connect_timeout = limit,
                       .ca_pem = options_.ca_pem,
                       .version = http::HttpVersion::kHttp11,
                       .max_body = kAnswerLimit,
                       .long_body = http::ClientOptions::LongBody::kCut});
  http::Request request{.method = "POST", .url = base_url() + std::string(path), .body = Bytes(encoded.begin(), encoded.end())};
  request.headers.emplace_back(words::kJsonHeaderName, words::kJsonHeaderValue);
  http::Response answer = TRY(client.send(request));
  // After a 204 fetch_config's answer is still JSON null, which ends there as "server sent no
  // configuration".
  if (answer.status == 204) return {};
  std::string_view text = as_chars(answer.body);
  if (answer.status >= 200 && answer.status <= 299) {
    // send_run passes no `out`, so the body of a successful answer is not parsed and cannot make
    // the report fail.
    if (out == nullptr) return {};
    nlohmann::json decoded = nlohmann::json::parse(text, nullptr, false);
    if (decoded.is_discarded())
      return fail(std::string(path) + ": answer is not valid JSON (" + std::to_string(text.size()) + " bytes)",
                  ErrorKind::kMalformed);
    *out = std::move(decoded);
    return {};
  }
  nlohmann::json problem = nlohmann::json::parse(text, nullptr, false);
  // An HTML error page does not parse, is no object, and so falls through to the message with the
  // status code.
  if (problem.is_object()) {
    auto e = problem.find("error");
    if (e != problem.end() && e->is_string() && !e->get<std::string>().empty())
      return fail(std::string(path) + ": " + e->get<std::string>());
  }
  return fail(std::string(path) + ": server request failed with status " + std::to_string(answer.status));
}

Result<std::string> ServerClient::fetch_config(const std::string& device, const std::string& run,
                                              const std::string& app_version) {
  nlohmann::ordered_json body;
  body["device"] = device;
  body["run"] = run;
  body["appVersion"] = app_version;
  body["os"] = words::kOsName;
  nlohmann::json answer;
  TRY(post_json(Context::background(), words::kConfigPath, body, &answer));
  std::string config;
  if (answer.is_object()) {
    auto c = answer.find("config");
    // A missing or null member leaves `config` empty for the check below; a number is malformed.
    if (c != answer.end() && !c->is_null()) {
      if (!c->is_string()) return fail(std::string(words::kConfigPath) + ": config is not text", ErrorKind::kMalformed);
      config = c->get<std::string>();
    }
  } else if (!answer.is_null()) {
    return fail(std::string(words::kConfigPath) + ": answer is not an object", ErrorKind::kMalformed);
  }
  if (config.empty()) return fail(std::string(words::kConfigPath) + ": server sent no configuration");
  return config;
}

Result<void> ServerClient::send_run(const nlohmann::ordered_json& report, std::chrono::milliseconds timeout) {
  return post_json(Context::background().with_timeout(timeout), words::kRunReportPath, report, nullptr);
}

std::string new_run_id() {
  if (auto id = random_hex(8)) return *id;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  char buf[32];
  // Zero padding keeps the fallback at 16 digits, the length random_hex(8) gives.
  std::snprintf(buf, sizeof buf, "%016" PRIx64, static_cast<std::uint64_t>(ns.count()));
  return buf;
}

}  // namespace tobrin::server
