// GTK 3 / WebKit2GTK pieces of the shell: the UI thread's main loop, the
// frameless window and the native dialogs and clipboard. Built into
// tobrin_platform only when the packages are found (TOBRIN_WINDOW);
// platform/shell.cpp is the only user besides the window test.
//
// Threading: init(), run_loop() and Window::open() run on the UI thread (the
// thread that called init()). Everything else is safe from any thread: it is
// carried out on the UI thread and waited for.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/dialogs.h"

namespace tobrin::platform::gtk {

// Initialises GTK on the calling thread, which becomes the UI thread. False
// when there is no display to connect to. Later calls return the first answer.
bool init();

// Runs the main loop until quit_loop(). `wake_fd` (may be -1) is watched for
// input; on_wake then runs on the UI thread (the shell's signal pipe).
void run_loop(int wake_fd, std::function<void()> on_wake);
// Ends run_loop(); safe from any thread, also before run_loop started (the
// next run_loop then returns at once).
void quit_loop();
// True once run_loop has returned (until it runs again).
bool loop_ended();

// GLib's log records (GTK's, WebKit's, GIO's) go to `handler`, from whatever
// thread wrote them, when their level is at least `min` (more severe); the
// others are dropped. Without a handler GLib's own writer prints them.
// Callable any time, from any thread, also before init().
enum class LogLevel { kDebug, kInfo, kMessage, kWarning, kCritical, kError };
using LogHandler = std::function<void(LogLevel level, std::string_view domain, std::string_view message)>;
void set_log_handler(LogHandler handler, LogLevel min = LogLevel::kDebug);
void set_log_threshold(LogLevel min);
LogLevel log_threshold();

// Runs `fn` on the UI thread and waits for it: directly when called on the UI
// thread, else through the main loop. Fails with "window: closed" once the
// loop has ended (and fn did not run).
Result<void> invoke(std::function<void()> fn);

struct WindowOptions {
  std::string title;
  std::string url;
  int width = 1280;
  int height = 800;
  int min_width = 960;
  // The page may navigate only within this origin ("http://127.0.0.1:<port>");
  // other navigations (a link, a dropped file) are ignored, so the window
  // always shows the app. Empty: the origin of `url`.
  std::string origin;
  // UI thread; the user closed the window.
  std::function<void()> on_closed;
  // UI thread; the main frame finished loading (each load).
  std::function<void()> on_load_finished;
};

class Window {
 public:
  // UI thread only. Creates, shows and starts loading the window.
  static Result<std::unique_ptr<Window>> open(WindowOptions options);
  ~Window();  // UI thread only; destroys the window

  Result<void> set_title(const std::string& title);
  Result<void> run_script(const std::string& script);
  Result<void> minimise();
  Result<void> maximise();
  Result<void> restore();
  // Moves the window with the pointer, from the last primary-button press on
  // the page (the press that started the title bar's drag); fails when the
  // page has seen none.
  Result<void> begin_move_drag();
  // The address the web view shows now. UI thread only.
  std::string uri() const;
  // Saves what the window shows as a PNG file (gdk_pixbuf_get_from_window).
  Result<void> save_screenshot(const std::string& png_path);
  // The GtkWindow*, for dialogs' transient parent.
  void* native() const;

  struct State;

 private:
  explicit Window(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// GtkFileChooserNative dialogs, transient for `parent` when given (which must
// outlive the dialogs object). A dialog still open when the loop ends answers
// "cancelled".
std::unique_ptr<Dialogs> native_dialogs(const Window* parent);
// GtkClipboard (the CLIPBOARD selection).
std::unique_ptr<Clipboard> native_clipboard();

}  // namespace tobrin::platform::gtk
