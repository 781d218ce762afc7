// The loopback HTTP bridge between the page and the back end.
//
// One server on 127.0.0.1 with a random free port, a random per-launch API
// token and a second random per-launch session value (32 random bytes each,
// hex). Routes:
//   GET  /?token=<token>    sets the cookie `tobrin_<port>=<session>; HttpOnly;
//                           SameSite=Strict; Path=/` and redirects (302) to "/".
//                           The cookie never holds the token: browsers send a
//                           host's cookies to all of its ports
//   POST /api/call/<id>     body: JSON array of arguments, at most
//                           max_body_bytes -> on_call(id, args);
//                           200 + the returned JSON (the ApiResult envelope), or a
//                           non-200 text/plain answer when the call cannot be
//                           dispatched (see CallHandler); 413 for a longer body.
//                           What the page says of the call in its headers
//                           (X-Tobrin-Device: the UDID of the device it shows as
//                           a JSON string, "" for none; X-Tobrin-Automatic: 1 for
//                           a call the page made on its own) is the call's scope
//                           while on_call runs (base/call_scope.h); each at most
//                           once and the device a JSON string, else 400
//   POST /api/window/<action>  minimise | maximise | restore | quit, from the
//                           page's own title bar -> on_window; 204 on success,
//                           404 for another action or without on_window, 500
//                           with the error text when on_window fails
//   GET  /api/events        Server-Sent Events (`event: <name>\ndata: <json>\n\n`)
//                           to every open page; opening it runs on_dom_ready
//   GET  <anything else>    the embedded front end (index.html for "/"), else the
//                           local-file handler (platform/local_files.h): the URL
//                           path is the absolute file path; a regular file is
//                           streamed (200, or 206 for a Range) with Content-Length,
//                           a type from its extension, nosniff and
//                           `Content-Security-Policy: sandbox`; anything else
//                           answers 400, text/plain with nosniff, naming the path.
//                           A browser navigation to a path that names no file gets
//                           index.html, so client-side routes load the app
// Every request must carry `Host: 127.0.0.1:<port>` and must not carry a
// foreign `Origin`. Except for the start URL itself it must carry either the
// header `X-Tobrin-Token: <token>`, or the cookie together with
// `Sec-Fetch-Site: same-origin` or `none` (the browser's word that this
// origin or the user made the request, not a page of another port or site).
// Token and session are compared in constant time. Refusals answer 403.
//
// Threads: every connection is served on a thread of its own (never a bounded
// pool), so a call that blocks (dialog, long device work) holds up only its
// own connection. on_call and on_dom_ready therefore run concurrently with
// each other and with emit(); they must be thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/result.h"
#include "frontend/assets.h"

namespace tobrin::platform {

// Answers one bound call. `args` is always a JSON array. Return the envelope
// JSON text (sent with status 200, as it is). Return an error when the call cannot be
// dispatched: ErrorKind::kNotFound (unknown id) -> 404, ErrorKind::kMalformed
// (arguments that do not decode into the method's parameters) -> 400, any other
// error -> 500; the body is the error text. The bridge itself answers 404 for an
// id that is not a decimal number in [0, 1000000) and 400 for a body that is not
// a JSON array, without calling the handler.
using CallHandler = std::function<Result<JsonText>(int id, const nlohmann::json& args)>;

inline constexpr const char* kShownDeviceHeader = "X-Tobrin-Device";
inline constexpr const char* kAutomaticCallHeader = "X-Tobrin-Automatic";

// Looks up an embedded front-end file by URL path ("/" means index.html).
// Pass tobrin::frontend::find_asset (library tobrin_frontend) in the program.
using AssetLookup = std::function<std::optional<frontend::Asset>(std::string_view path)>;

// What a middleware answers in place of the embedded front end and the
// local-file handler.
struct HttpAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Sees every GET outside /api first (after the token, Host and Origin checks);
// nullopt passes the request on unchanged. Runs on the request's thread.
using Middleware = std::function<std::optional<HttpAnswer>(std::string_view path)>;

// The largest call body. The page's largest argument is the selection of
// rows it sends back for an export (ExportUnbackData): the message list
// leads at about 300 bytes a message, so this holds some 850,000 messages;
// a picture archive (ExportFile) stays far below.
inline constexpr std::size_t kMaxCallBodyBytes = std::size_t{256} << 20;

// kStartDrag: the page's title bar is being dragged; the window follows the
// pointer from the button press that started it.
enum class WindowAction { kMinimise, kMaximise, kRestore, kQuit, kStartDrag };

// The action's URL word ("minimise", ...).
std::string_view window_action_name(WindowAction action);

struct BridgeOptions {
  CallHandler on_call;                  // required
  AssetLookup assets;                   // required
  Middleware middleware;                // optional
  // Runs each time a page opens the event stream, on a thread of its own,
  // after that page is subscribed (so events it emits reach the page).
  std::function<void()> on_dom_ready;   // optional
  // Carries out a window control from the page; runs on the request's thread.
  std::function<Result<void>(WindowAction)> on_window;  // optional
  // Largest accepted request body (a call's argument array).
  std::size_t max_body_bytes = kMaxCallBodyBytes;
};

class Bridge {
 public:
  // Binds 127.0.0.1 on a free port and starts serving on background threads.
  // Fails when the socket cannot be bound or an option is missing.
  static Result<std::unique_ptr<Bridge>> start(BridgeOptions options);

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  // Calls stop().
  ~Bridge();

  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>" — the only accepted Origin.
  std::string origin() const;
  // "http://127.0.0.1:<port>/?token=<token>" — what the window or browser opens.
  std::string start_url() const;
  // "tobrin_<port>"
  std::string cookie_name() const;

  // Sends one event to every open page, in emit order per page. Never blocks on
  // a page; a page whose unread backlog passes 64 MiB is disconnected (its
  // EventSource reconnects). Thread-safe. `name` must not contain CR or LF
  // (such an event is dropped and logged).
  void emit(std::string_view name, const nlohmann::ordered_json& payload);
  // The same with the payload already encoded: one JSON value whose text
  // holds no CR or LF (JSON's escapes spell them); other text is dropped and
  // logged.
  void emit_json_text(std::string_view name, std::string_view json_text);

  // Number of event streams open right now.
  std::size_t open_pages() const;

  // Stops accepting, ends the event streams and waits up to 5 s for running
  // requests to end; requests still running after that (a call blocked in
  // device work) finish on their own threads, which keep the bridge's internals
  // alive, and their answers are dropped. Idempotent; thread-safe.
  void stop();

  struct Shared;

 private:
  explicit Bridge(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace tobrin::platform
