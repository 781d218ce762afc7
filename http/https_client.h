// The program's one HTTP(S) client, on libcurl.
//
// HTTPS always verifies the server's certificate chain and host name; only
// the trust roots can be replaced (tests point them at a CA of their own).
// Every request is bounded by the client's total time limit (connection,
// TLS handshake, sending and the whole reply) and by a cap on the reply
// size. Nothing is retried here: retry rules belong to the callers.
//
// Blocking: every call blocks the calling thread until the reply, a failure
// or the time limit. A Client may be shared by threads; its requests then run
// one at a time (one connection cache per client). Idle connections are kept
// for reuse until close_idle_connections() or the client's end.
//
// Errors: a time-out has kind kTimeout, a refused connection kRefused, a
// connection that ended before a whole reply kEndOfStream or kUnexpectedEnd,
// a certificate that fails verification carries kErrCertificate; every
// transport error carries a TransportError detail.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace tobrin::http {

// The server's certificate could not be verified (unknown authority, wrong
// host name, expired or otherwise invalid).
extern const ErrorId kErrCertificate;
// A redirect pointed to an address the request's redirect rule refuses.
extern const ErrorId kErrRedirectRefused;

struct TransportError {
  int curl_code = 0;
  bool temporary = false;  // worth another try (reset, send/receive failure)
};

enum class HttpVersion { kDefault, kHttp11 };  // kDefault: HTTP/2 when the server offers it

struct ClientOptions {
  std::chrono::milliseconds total_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // PEM bundle of trusted roots; empty: the system's roots.
  std::string ca_file;
  // The same in memory; when set it replaces ca_file.
  std::string ca_pem;
  bool proxy_from_environment = true;  // false: never a proxy
  HttpVersion version = HttpVersion::kDefault;
  bool tls12_minimum = false;  // refuse servers that offer less than TLS 1.2
  // Largest reply body send() keeps in memory; what happens past it:
  // kRefuse fails the request, kCut keeps the first max_body bytes and reads
  // no further (the connection is then dropped).
  std::size_t max_body = 16u << 20;
  enum class LongBody { kRefuse, kCut } long_body = LongBody::kRefuse;
  // Largest file download() writes.
  std::uint64_t max_download = 8ull << 30;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // set, replacing curl's own
  Bytes body;                                                // sent with its length
  bool close_connection = false;                             // "Connection: close"
  // stream() only: when set, every redirect target must pass it (the
  // address as the server resolved it); a refused one fails with
  // kErrRedirectRefused. Unset: redirects are followed as send() does.
  std::function<bool(std::string_view url)> redirect_allowed;
};

struct Response {
  long status = 0;
  std::string status_text;  // "404 Not Found"
  std::optional<std::uint64_t> content_length;
  Bytes body;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
};

// Takes a reply body as it arrives (stream()). begin() sees the final reply's
// head once (after redirects), before any body byte, also when the body is
// empty; an error from either call stops the transfer and becomes its result.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Result<void> begin(long status, std::optional<std::uint64_t> content_length) = 0;
  virtual Result<void> write(ByteView chunk) = 0;
};

enum class DownloadOutcome {
  kWritten,      // the body was written to the target (through a temporary file)
  kKeptExisting  // the target already had the announced length; the body was not read
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Any status is a success here; the body is read whole (capped by max_body).
  Result<Response> send(const Request& request);

  // GET-style download into `target`. A status other than 200 fails before
  // the target is touched ("<url>: <status text>"). When the reply announces
  // a length and the target already has that size, it is kept unread.
  // Otherwise the body streams into a temporary file beside the target,
  // which replaces the target only when the whole body arrived (announced
  // length checked); on failure the temporary file is removed and the
  // target stays as it was. Created files get mode 0644.
  Result<DownloadOutcome> download(const Request& request, const std::filesystem::path& target);

  // The body goes to `sink` chunk by chunk, any status; no size cap of its
  // own. total_timeout bounds the whole exchange, redirects included. The
  // reply's status, or the sink's or the transport's error.
  Result<long> stream(const Request& request, BodySink& sink);

  // Drops the connections kept for reuse; never touches a request in flight.
  void close_idle_connections();

  const ClientOptions& options() const { return options_; }

 private:
  struct Handle;
  // The reused transfer handle, made on first use; called with mu_ held.
  [[nodiscard]] Result<Handle*> transfer_handle();
  Result<void> prepare(Handle& h, const Request& request, void* headers_out);

  ClientOptions options_;
  std::mutex mu_;
  std::unique_ptr<Handle> handle_;
};

// The status text of a reply line, such as "404 Not Found" (the reason
// phrase when the server sent one, else the code alone).
std::string status_text(long status, const std::string& reason);

// A query value in form encoding: letters, digits and "-_.~" as they are,
// space as "+", every other byte as %XX (upper-case hex).
std::string query_escape(std::string_view s);

}  // namespace tobrin::http
