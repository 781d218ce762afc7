// The application shell: the bridge, the window (when there is a display and
// the GTK target was built) or serve mode, the lifecycle hooks, and the
// operations the rest of the program performs on the running window (Ui).
//
// run_app() runs on the process's main thread and blocks:
//   1. starts the bridge (platform/bridge.h);
//   2. window mode: opens the frameless window (1280x800, minimum width 960,
//      black background, options.title) on the start URL;
//      serve mode: hands the start URL to options.on_serving;
//   3. runs on_startup once on a thread of its own;
//   4. runs on_dom_ready (a thread of its own) each time a page opens the
//      event stream, i.e. at every page load;
//   5. waits until the window is closed, the page asks to quit, Ui::quit() is
//      called, or SIGINT/SIGTERM arrives;
//   6. runs on_shutdown on the calling thread, waits for on_startup to return,
//      stops the bridge, restores the previous SIGINT/SIGTERM handlers and
//      returns.
// The hooks and the call handler receive the Ui as a shared pointer; keep it
// as long as needed (it stays usable after run_app returns, its window
// operations then fail with "window: closed").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/bridge.h"
#include "platform/dialogs.h"
#include "platform/system.h"

namespace tobrin::platform {

// What the rest of the program may do with the running window. Every method
// is thread-safe.
class Ui {
 public:
  virtual ~Ui() = default;

  // Sends an event to every open page (Bridge::emit).
  virtual void emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
  // The same with the payload already encoded (Bridge::emit_json_text).
  virtual void emit_json_text(std::string_view name, std::string_view json_text) = 0;
  // GTK's native dialogs when a display is present (window and serve mode),
  // the scripted provider when TOBRIN_DIALOG_SCRIPT is set (it wins over the
  // display), otherwise dialogs that answer "cancelled". Calls block until
  // answered; call them from a bridge thread, never from a hook that the
  // window waits for.
  virtual Dialogs& dialogs() = 0;
  // The system clipboard; without a display every call fails with
  // "clipboard: no display".
  virtual Clipboard& clipboard() = 0;
  // Window title. Serve mode has no window: the title is kept and this succeeds.
  virtual Result<void> set_title(const std::string& title) = 0;
  // Runs JavaScript in the window's page, not waiting for its result. Fails
  // with "window: not available in serve mode" without a window.
  virtual Result<void> run_script(const std::string& script) = 0;
  // Ends the run: run_app proceeds to on_shutdown and returns. Idempotent.
  virtual void quit() = 0;

  virtual bool has_window() const = 0;
  // The bridge's start URL (http://127.0.0.1:<port>/?token=<token>).
  virtual std::string start_url() const = 0;
};

using UiHook = std::function<void(const std::shared_ptr<Ui>& ui)>;

enum class ShellMode {
  kAuto,    // the window when a display is present and the window was built, else serve
  kWindow,  // the window; run_app fails when it cannot be opened
  kServe,   // no window; any browser opens the start URL
};

// The UI toolkit's own log lines (GTK, WebKit, GLib).
enum class ToolkitLogLevel { kDebug, kInfo, kWarning, kError, kFatal };

struct ShellOptions {
  ShellMode mode = ShellMode::kAuto;
  std::string title;  // the window title (the localised application title)
  // Required: the bound calls and the embedded front end (see bridge.h).
  // The handler gets the Ui that run_app created.
  std::function<Result<JsonText>(const std::shared_ptr<Ui>& ui, int id, const nlohmann::json& args)> on_call;
  AssetLookup assets;
  Middleware middleware;  // optional, see bridge.h
  UiHook on_startup;
  UiHook on_dom_ready;
  UiHook on_shutdown;
  // Serve mode: receives the start URL once the server is up. Default: prints
  // it as one line to stdout and flushes.
  std::function<void(const std::string& url)> on_serving;
  // Optional, any thread: the toolkit's log lines ("<domain>: <message>"),
  // every level until on_startup has run, then kError and kFatal only.
  std::function<void(ToolkitLogLevel level, std::string_view message)> on_toolkit_log;
  // Reads TOBRIN_DIALOG_SCRIPT (and nothing else).
  EnvLookup env = process_env();
};

// Blocks as described above. Fails (before on_startup) when the bridge cannot
// start, or in kWindow mode when there is no display or the window was not
// built; an error after start-up is logged and run_app still returns
// normally after on_shutdown.
Result<void> run_app(ShellOptions options);

// True when this build contains the GTK window and dialogs.
bool window_support_built();

}  // namespace tobrin::platform
