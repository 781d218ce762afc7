/*
 * Checks and encodes a described HTTP request, sends it through the caller's client and turns the
 * outcome into a result holding status, headers, body and error. Request builds first, stops if
 * that fails, then sends, inflates a reply marked as gzip and hands over the body. Problems are
 * reported in the result and logged as errors, not judged by HTTP status. The log sink is the
 * state shared between calls, guarded by a mutex. The JSON path lookup stands apart and serves
 * callers that read replies.
 */
#include "services/tools/http/requester.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "base/strings.h"

namespace tobrin::services::tools::http {
namespace {

namespace bh = tobrin::http;

// Applies to raw byte bodies: 2047 bytes are shown, 2048 are replaced by the notice.
constexpr std::size_t kLoggedBodyLimit = 2048;
constexpr std::string_view kLargeBodyNotice = "(request body of 2048 bytes or more, not shown)";
constexpr std::string_view kImageBodyNotice = "(image reply, not shown) content type ";
constexpr std::string_view kEncodingHeader = "Content-Encoding";
constexpr std::string_view kTypeHeader = "Content-Type";

// Guards the sink and is held while the sink runs, so a sink must not log or replace itself: the
// mutex is not recursive and the thread would block on itself.
std::mutex g_log_mu;
std::function<void(const std::string&)> g_log_sink;

enum class Level { kDebug, kInfo, kError };
constexpr Level kMinLevel = Level::kInfo;

// Dumping as a JSON string escapes quotes and line breaks, which keeps each entry on one line;
// invalid UTF-8 is replaced instead of throwing.
std::string log_quoted(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void log_line(Level level, std::string_view message, std::vector<std::pair<std::string, std::string>> attrs = {}) {
  if (level < kMinLevel) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  std::string line = fmt::format("time={:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z level={} msg={}", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                 level == Level::kError ? "ERROR" : level == Level::kInfo ? "INFO" : "DEBUG",
                                 log_quoted(message));
  for (const auto& [k, v] : attrs) line += " " + k + "=" + log_quoted(v);
  std::lock_guard lock(g_log_mu);
  if (g_log_sink) {
    g_log_sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// Accepts the characters HTTP allows in a method name, so a blank or line break cannot split the
// request line.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

bool is_absolute_http_url(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string scheme = ascii_lower(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = url.substr(scheme_end + 3);
  std::size_t host_end = rest.find_first_of("/?#");
  if (rest.substr(0, host_end).empty()) return false;
  // The explicit length 5 makes the zero byte part of the searched set; a plain literal would end
  // before it.
  return url.find_first_of(std::string_view(" \r\n\t\0", 5)) == std::string_view::npos;
}

// In serialized JSON these three characters can occur only inside strings, so replacing them in
// the finished text leaves the value unchanged.
std::string json_text(const nlohmann::json& v) {
  std::string raw = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  for (char c : raw) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out + "\n";
}

// Inflates a gzip body; the output may not grow past `cap`.
Result<Bytes> gunzip(const Bytes& in, std::size_t cap) {
  z_stream z{};
  // Adding 16 makes zlib expect a gzip header and trailer. From here on each way out has to call
  // inflateEnd to release the decompressor.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot start the decompressor");
  Bytes out;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  std::uint8_t buf[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return fail(std::string("gzip: ") + (z.msg != nullptr ? z.msg : "corrupt data"), ErrorKind::kMalformed);
    }
    std::size_t n = sizeof buf - z.avail_out;
    // Checked before appending, so the output never exceeds the cap. With a cap of 1 MiB, 64 full
    // buffers of 16384 bytes fit and the next byte fails.
    if (out.size() + n > cap) {
      inflateEnd(&z);
      return fail("gzip: inflated reply larger than " + std::to_string(cap) + " bytes", ErrorKind::kMalformed);
    }
    out.insert(out.end(), buf, buf + n);
    if (rc == Z_OK && n == 0 && z.avail_in == 0) {
      inflateEnd(&z);
      return fail("gzip: unexpected end of data", ErrorKind::kUnexpectedEnd);
    }
  }
  inflateEnd(&z);
  return out;
}

// Looks for the exact spelling given; Request stores reply headers under canonical names, so the
// constants are written that way too.
std::optional<std::string> first_header(const HeaderMap& h, std::string_view name) {
  auto it = h.find(std::string(name));
  if (it == h.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

}  // namespace

// An empty function brings back output to stderr.
void set_requester_log_ForTesting(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(g_log_mu);
  g_log_sink = std::move(sink);
}

std::string canonical_header_name(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? ascii_upper(c) : ascii_lower(c);
    // The character after a hyphen starts a new part, so "X-API-KEY" becomes "X-Api-Key".
    upper = c == '-';
  }
  return out;
}

Bytes encode_body(const RequestBody& body) {
  struct Visit {
    Bytes operator()(std::monostate) const { return {}; }
    Bytes operator()(const FormValues& form) const {
      std::string s;
      for (const auto& [name, values] : form) {
        // A name is repeated for each of its values, and a name without values adds nothing, not
        // even a separator.
        for (const auto& v : values) {
          if (!s.empty()) s += '&';
          s += bh::query_escape(name) + "=" + bh::query_escape(v);
        }
      }
      return Bytes(s.begin(), s.end());
    }
    Bytes operator()(const std::string& text) const { return Bytes(text.begin(), text.end()); }
    Bytes operator()(const Bytes& b) const { return b; }
    Bytes operator()(const JsonBody& j) const {
      std::string s = json_text(j.value);
      return Bytes(s.begin(), s.end());
    }
  };
  return std::visit(Visit{}, body);
}

// Nothing is sent from here; an empty result means the method or URL was refused and the reason
// logged.
std::optional<bh::Request> HTTPRequester::BuildRequest() const {
  if (!is_token(Method)) {
    log_line(Level::kError, "http request: invalid method", {{"method", Method}});
    return std::nullopt;
  }
  if (!is_absolute_http_url(URL)) {
    log_line(Level::kError, "http request: invalid URL", {{"url", URL}});
    return std::nullopt;
  }
  bh::Request r;
  r.method = Method;
  r.url = URL;
  r.body = encode_body(Body);
  for (const auto& [name, value] : Headers) {
    r.headers.emplace_back(canonical_header_name(trim(name)), std::string(trim(value)));
  }
  if (!Cookies.empty()) {
    std::string cookie;
    // All cookies share one header: a=1 and b=2 become "a=1; b=2".
    for (const auto& c : Cookies) cookie += (cookie.empty() ? "" : "; ") + c.name + "=" + c.value;
    r.headers.emplace_back("Cookie", cookie);
  }
  return r;
}

// The status tells outcomes apart: 502 when nothing was sent or the transfer failed, 0 for a body
// marked gzip without a gzip header, otherwise the server's own. As 502 can also come from a
// server, Err is the reliable sign of failure.
HTTPResult HTTPRequester::Request(bh::Client& client) const {
  HTTPResult result;
  auto request = BuildRequest();
  if (!request) {
    result.StatusCode = 502;
    result.Err = Error("invalid URL or method: " + Method + " " + URL, ErrorKind::kMalformed);
    std::string text = result.Err->text();
    result.Body = Bytes(text.begin(), text.end());
    return result;
  }
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [k, v] : request->headers) headers[k] = v;
  log_line(Level::kDebug, "http request", {{"method", Method}, {"url", URL}, {"headers", headers.dump()}});
  if (const auto* b = std::get_if<Bytes>(&Body)) {
    log_line(Level::kDebug, "http request body",
             {{"body", b->size() < kLoggedBodyLimit ? std::string(b->begin(), b->end()) : std::string(kLargeBodyNotice)}});
  } else if (!std::holds_alternative<std::monostate>(Body)) {
    Bytes shown = encode_body(Body);
    log_line(Level::kDebug, "http request body", {{"body", std::string(shown.begin(), shown.end())}});
  }

  auto reply = client.send(*request);
  if (!reply) {
    const Error& e = reply.error();
    log_line(Level::kError, "http request failed", {{"url", URL}, {"error", e.text()}});
    result.StatusCode = 502;
    std::string text = e.text();
    result.Body = Bytes(text.begin(), text.end());
    // The client's error names the URL around the transport's own cause.
    result.Err = e.cause() != nullptr ? *e.cause() : e;
    return result;
  }
  result.StatusCode = static_cast<int>(reply->status);
  // Canonical names let the later header lookups match however the server spelled them; repeated
  // headers keep all their values in order.
  for (const auto& [k, v] : reply->headers) result.Header[canonical_header_name(k)].push_back(v);
  log_line(Level::kDebug, "http reply", {{"status", std::to_string(result.StatusCode)}});
  // The body is taken out before the reply is copied, so Response and the OnResponse hook see
  // status and headers with an empty body.
  Bytes body = std::move(reply->body);
  reply->body.clear();
  result.Response = *reply;
  // Leaves before the gzip check, so an empty reply marked as gzip is no error.
  if (body.empty()) {
    if (OnResponse) OnResponse(*result.Response);
    return result;
  }
  if (first_header(result.Header, kEncodingHeader) == "gzip") {
    // A body that does not even begin like gzip cannot start the decompressor.
    if (body.size() < 10 || body[0] != 0x1f || body[1] != 0x8b) {
      Error e("gzip: invalid header", ErrorKind::kMalformed);
      log_line(Level::kError, "http reply: gzip", {{"error", e.text()}});
      result.StatusCode = 0;
      result.Err = e;
      return result;
    }
    // The client's reply cap is used again for the inflated size, as the transfer limited just the
    // compressed bytes.
    auto inflated = gunzip(body, client.options().max_body);
    // Runs before the inflation result is examined, so the hook is also called for a body that
    // fails to inflate.
    if (OnResponse) OnResponse(*result.Response);
    if (!inflated) {
      log_line(Level::kError, "http reply: read", {{"error", inflated.error().text()}});
      result.Err = inflated.error();
      return result;
    }
    body = std::move(*inflated);
  } else if (OnResponse) {
    OnResponse(*result.Response);
  }
  auto type = first_header(result.Header, kTypeHeader);
  if (type && type->starts_with("image")) {
    log_line(Level::kDebug, "http reply body", {{"body", std::string(kImageBodyNotice) + *type}});
  } else {
    log_line(Level::kDebug, "http reply body", {{"body", std::string(body.begin(), body.end())}});
  }
  result.Body = std::move(body);
  return result;
}

Result<nlohmann::json> lookup_json_path(const nlohmann::json& value, const std::vector<std::string>& path) {
  // Walks by pointer inside the caller's value, so the levels passed are not copied, just the
  // element returned at the end.
  const nlohmann::json* at = &value;
  for (const auto& element : path) {
    if (at->is_object()) {
      auto it = at->find(element);
      if (it == at->end()) return fail("json path: no member \"" + element + "\"", ErrorKind::kNotFound);
      at = &*it;
    } else if (at->is_array()) {
      std::string_view digits = element;
      bool negative = false;
      if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
      }
      // At most 18 digits are accepted, which always fits 64 bits, so the conversion cannot throw
      // for range.
      bool numeric = !digits.empty() && digits.size() < 19 && digits.find_first_not_of("0123456789") == std::string_view::npos;
      std::uint64_t index = numeric ? std::stoull(std::string(digits)) : 0;
      // A sign is allowed: "+0" and "-0" mean the first element, while "-1" fails instead of
      // counting from the end.
      if (!numeric || (negative && index != 0) || index >= at->size()) {
        return fail("json path: index \"" + element + "\" is not an element of an array of " + std::to_string(at->size()),
                    ErrorKind::kNotFound);
      }
      at = &(*at)[static_cast<std::size_t>(index)];
    } else {
      return fail("json path: cannot look up \"" + element + "\" in " + at->dump(), ErrorKind::kMalformed);
    }
  }
  return *at;
}

}  // namespace tobrin::services::tools::http
