// One HTTP request described as a plain record, sent with a given client,
// always answered by one result record: a transfer that fails becomes status
// 502 with the error's text as the body. Reply bodies are read whole (the
// client's reply cap also bounds what a gzip reply may inflate to). The
// requester logs through a logger of its own: key=value lines on standard
// error, Info and above.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "http/https_client.h"
#include "base/result.h"

namespace tobrin::services::tools::http {

// Form values: name -> values, sent as the form encoding (names sorted).
using FormValues = std::map<std::string, std::vector<std::string>>;
// Any other value: sent as its JSON text ("<", ">", "&" as \u escapes) and a line feed.
struct JsonBody {
  nlohmann::json value;
};
using RequestBody = std::variant<std::monostate, FormValues, std::string, Bytes, JsonBody>;

struct Cookie {
  std::string name;
  std::string value;
};

using HeaderMap = std::map<std::string, std::vector<std::string>>;

struct HTTPResult {
  int StatusCode = 0;
  Bytes Body;
  HeaderMap Header;
  std::optional<Error> Err;
  std::optional<tobrin::http::Response> Response;
};

struct HTTPRequester {
  std::function<void(const tobrin::http::Response&)> OnResponse;
  std::string URL;
  std::string Method;
  std::map<std::string, std::string> Headers;
  RequestBody Body;
  std::vector<Cookie> Cookies;

  // nullopt (logged) when the method or the URL is not valid.
  std::optional<tobrin::http::Request> BuildRequest() const;
  HTTPResult Request(tobrin::http::Client& client) const;
};

// content-type -> Content-Type.
std::string canonical_header_name(std::string_view name);
// The request body of each kind.
Bytes encode_body(const RequestBody& body);

// The value along `path` (member names at objects, decimal indices at arrays).
Result<nlohmann::json> lookup_json_path(const nlohmann::json& value, const std::vector<std::string>& path);

// The requester's logger writes here (tests capture it); nullptr: stderr.
void set_requester_log_ForTesting(std::function<void(const std::string& line)> sink);

}  // namespace tobrin::services::tools::http
