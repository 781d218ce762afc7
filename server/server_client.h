// The client of the application's own server: JSON requests over HTTPS
// (HTTP/1.1, certificate checks always), 15 s per request, answers read
// through a 1 MiB limit (a longer answer is cut there, and then fails to
// decode). Shared by every thread; the base address changes only at start-up.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "platform/system.h"

namespace tobrin::server {

inline constexpr std::size_t kAnswerLimit = 1'048'576;

struct ServerClientOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(15)};
  std::string ca_pem;  // trust roots; empty: the system's
};

// Trimmed, every trailing "/" removed.
std::string clean_base_url(std::string_view text);

class ServerClient {
 public:
  // The base address from the environment when set there (cleaned and not
  // empty), else the built-in one as it is.
  ServerClient(const platform::EnvLookup& env, std::string built_in, ServerClientOptions options = {});

  // The address from config.yaml becomes the base address, unless the
  // environment pins its own or the cleaned text is empty.
  void apply_configured_address(std::string_view configured, const platform::EnvLookup& env);
  std::string base_url() const;

  // POSTs `body` to base + path. 204: success, `out` untouched; other 2xx:
  // the answer decodes into `out` when given; any other status fails with
  // "<path>: <error>" when the answer is an object with a non-empty text
  // `error`, else with the path and the status code. Transport errors come
  // back as the HTTP client gives them.
  Result<void> post_json(const Context& ctx, std::string_view path, const nlohmann::ordered_json& body,
                         nlohmann::json* out);

  // The signed configuration's envelope text, exactly as received.
  Result<std::string> fetch_config(const std::string& device, const std::string& run, const std::string& app_version);
  // One run report, bounded by `timeout`.
  Result<void> send_run(const nlohmann::ordered_json& report, std::chrono::milliseconds timeout);

 private:
  ServerClientOptions options_;
  mutable std::mutex mu_;
  std::string base_url_;
};

// 16 lower-case hex digits from the random source (the clock's nanoseconds
// when it fails).
std::string new_run_id();

}  // namespace tobrin::server
