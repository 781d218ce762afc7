/*
 * Runs the application around one shared ShellUi, which owns the bridge, the dialogs, the
 * clipboard and the wake pipe. Signals, the page's quit, a closed window and Ui::quit() all meet
 * in that pipe: a byte in it wakes the main thread from poll or from the GTK loop, and the
 * shutdown begins. run_app() builds the parts in the order they depend on each other, as the
 * window needs the bridge's URL and the native dialogs take the window. Without a display,
 * fallbacks fill in for the dialogs and the clipboard.
 */
#include "platform/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "base/log.h"

#ifdef TOBRIN_HAVE_GTK
#include "platform/gtk/gtk_ui.h"
#endif

namespace tobrin::platform {
namespace {

// The write end of the running shell's wake pipe, for the signal handler.
std::atomic<int> g_signal_fd{-1};

// Does no more than an atomic load and a write, which are allowed inside a signal handler; logging
// or locking here could deadlock. The byte's value is not examined by the reader.
void on_signal(int) {
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    char c = 's';
    ssize_t n = ::write(fd, &c, 1);
    (void)n;
  }
}

// Routes SIGINT and SIGTERM to the wake pipe for its lifetime. The descriptor is published before
// the handlers go in and withdrawn after the old ones are back, so the pipe must stay open longer
// than this object.
class SignalGuard {
 public:
  explicit SignalGuard(int wake_fd) {
    g_signal_fd = wake_fd;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Restarts interrupted system calls on other threads where the system can. poll is not among
    // them and still ends with EINTR, which wait_for_wake() handles.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
  }
  ~SignalGuard() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    g_signal_fd = -1;
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

Error no_window_error() { return Error("window: not available in serve mode", ErrorKind::kUnsupported); }

class ShellUi final : public Ui {
 public:
  ShellUi() = default;
  ~ShellUi() override {
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }

  Result<void> open_wake_pipe() {
    // Non-blocking at both ends: the signal handler cannot hang on a full pipe, and
    // drain_wake_pipe() ends when the pipe is empty instead of waiting for more.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      return fail(std::string("shell: wake pipe: ") + std::strerror(errno), ErrorKind::kIo);
    }
    return {};
  }
  int wake_read_fd() const { return wake_[0]; }
  int wake_write_fd() const { return wake_[1]; }
  void drain_wake_pipe() {
    char buf[64];
    while (::read(wake_[0], buf, sizeof buf) > 0) {
    }
  }

  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    if (bridge_) bridge_->emit(name, payload);
  }
  void emit_json_text(std::string_view name, std::string_view json_text) override {
    if (bridge_) bridge_->emit_json_text(name, json_text);
  }
  Dialogs& dialogs() override { return *dialogs_; }
  Clipboard& clipboard() override { return *clipboard_; }

  Result<void> set_title(const std::string& title) override {
    std::lock_guard lk(mu_);
    title_ = title;
#ifdef TOBRIN_HAVE_GTK
    if (window_) return window_->set_title(title);
#endif
    // No window now but one earlier means it was closed, which is an error. In serve mode
    // had_window_ stays false and the call succeeds with the title stored.
    if (had_window_) return fail("window: closed", ErrorKind::kUnsupported);
    return {};
  }
  Result<void> run_script(const std::string& script) override {
    std::lock_guard lk(mu_);
#ifdef TOBRIN_HAVE_GTK
    if (window_) return window_->run_script(script);
#endif
    (void)script;
    if (had_window_) return fail("window: closed", ErrorKind::kUnsupported);
    return fail(no_window_error());
  }
  void quit() override {
    // The first call alone writes the byte, so a closed window followed by the page's quit wakes
    // the loop once.
    if (quit_.exchange(true)) return;
    char c = 'q';
    ssize_t n = ::write(wake_[1], &c, 1);
    (void)n;
  }

  bool has_window() const override {
    std::lock_guard lk(mu_);
    return had_window_;
  }
  std::string start_url() const override { return bridge_ ? bridge_->start_url() : std::string(); }

  Result<void> window_action(WindowAction action) {
    // Handled before the lock and the window checks, because quitting must also work in serve mode
    // and after the window is gone.
    if (action == WindowAction::kQuit) {
      quit();
      return {};
    }
    std::lock_guard lk(mu_);
#ifdef TOBRIN_HAVE_GTK
    if (window_) {
      switch (action) {
        case WindowAction::kMinimise: return window_->minimise();
        case WindowAction::kMaximise: return window_->maximise();
        case WindowAction::kRestore: return window_->restore();
        case WindowAction::kStartDrag: return window_->begin_move_drag();
        // Already returned above; listed so that the switch names each action.
        case WindowAction::kQuit: break;
      }
    }
#endif
    if (had_window_) return fail("window: closed", ErrorKind::kUnsupported);
    return fail(no_window_error());
  }

  // Set by run_app before the first hook or call can run; read-only after.
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<Clipboard> clipboard_;
#ifdef TOBRIN_HAVE_GTK
  // Set and cleared by run_app on the UI thread, under mu_.
  void set_window(std::unique_ptr<gtk::Window> w) {
    std::lock_guard lk(mu_);
    window_ = std::move(w);
    // Never goes back to false, even when take_window() empties window_. That is how later calls
    // tell a closed window from serve mode.
    had_window_ = window_ != nullptr || had_window_;
  }
  std::unique_ptr<gtk::Window> take_window() {
    std::lock_guard lk(mu_);
    return std::move(window_);
  }
  const gtk::Window* window_for_dialogs() const { return window_.get(); }
#endif

 private:
#ifdef TOBRIN_HAVE_GTK
  std::unique_ptr<gtk::Window> window_;
#endif
  mutable std::mutex mu_;
  bool had_window_ = false;
  std::string title_;  // serve mode has no window to show it
  int wake_[2] = {-1, -1};
  std::atomic<bool> quit_{false};
};

void print_url(const std::string& url) {
  std::fprintf(stdout, "%s\n", url.c_str());
  std::fflush(stdout);
}

// Serve mode without GTK: wait on the wake pipe (signals and quit()).
void wait_for_wake(ShellUi& ui) {
  while (true) {
    pollfd p{ui.wake_read_fd(), POLLIN, 0};
    int rc = ::poll(&p, 1, -1);
    if (rc > 0) {
      ui.drain_wake_pipe();
      return;
    }
    // A signal can interrupt poll with EINTR; the loop then polls again and finds the byte its
    // handler wrote. Other errors end the wait, and so the run, after a log line.
    if (rc < 0 && errno != EINTR) {
      log::error("shell: waiting for shutdown failed", {{"error", std::strerror(errno)}});
      return;
    }
  }
}

}  // namespace

bool window_support_built() {
#ifdef TOBRIN_HAVE_GTK
  return true;
#else
  return false;
#endif
}

Result<void> run_app(ShellOptions options) {
  if (!options.on_call) return fail("shell: no call handler");
  if (!options.assets) return fail("shell: no front-end files");

  bool display = false;
#ifdef TOBRIN_HAVE_GTK
  if (options.on_toolkit_log) {
    gtk::set_log_handler([log = options.on_toolkit_log](gtk::LogLevel level, std::string_view domain,
                                                        std::string_view message) {
      ToolkitLogLevel l = ToolkitLogLevel::kDebug;
      switch (level) {
        case gtk::LogLevel::kDebug: l = ToolkitLogLevel::kDebug; break;
        case gtk::LogLevel::kInfo:
        case gtk::LogLevel::kMessage: l = ToolkitLogLevel::kInfo; break;
        case gtk::LogLevel::kWarning: l = ToolkitLogLevel::kWarning; break;
        case gtk::LogLevel::kCritical: l = ToolkitLogLevel::kError; break;
        case gtk::LogLevel::kError: l = ToolkitLogLevel::kFatal; break;
      }
      log(l, domain.empty() ? std::string(message) : std::string(domain) + ": " + std::string(message));
    });
  }
  display = gtk::init();
#endif
  // With a display, kAuto gives a window and kServe does not; without one, both serve. kWindow
  // without a display is refused just below, before anything is started.
  bool windowed = options.mode != ShellMode::kServe && display;
  if (options.mode == ShellMode::kWindow && !windowed) {
    return fail(window_support_built() ? "window: no display" : "window: this build has no window support",
                ErrorKind::kUnsupported);
  }

  auto ui = std::make_shared<ShellUi>();
  TRY(ui->open_wake_pipe());
  // The script is applied first, and the later choices fill dialogs_ only while it is empty, so a
  // non-empty script variable wins over the native dialogs.
  if (auto script = options.env(kDialogScriptEnv); script && !script->empty()) {
    ui->dialogs_ = scripted_dialogs(*script);
  }
#ifdef TOBRIN_HAVE_GTK
  if (display) ui->clipboard_ = gtk::native_clipboard();
#endif
  if (!ui->clipboard_) ui->clipboard_ = no_clipboard();

  // The callbacks go into the bridge, which the ShellUi owns. Shared pointers in them would form a
  // cycle that keeps both alive, so each call locks a weak one and fails or does nothing once the
  // Ui is gone.
  std::weak_ptr<ShellUi> weak = ui;
  BridgeOptions bo;
  bo.assets = options.assets;
  bo.middleware = options.middleware;
  bo.on_call = [weak, on_call = options.on_call](int id, const nlohmann::json& args) -> Result<JsonText> {
    auto u = weak.lock();
    if (!u) return fail("shell: shutting down");
    return on_call(u, id, args);
  };
  if (options.on_dom_ready) {
    bo.on_dom_ready = [weak, hook = options.on_dom_ready] {
      if (auto u = weak.lock()) hook(u);
    };
  }
  bo.on_window = [weak](WindowAction a) -> Result<void> {
    auto u = weak.lock();
    if (!u) return fail("shell: shutting down");
    return u->window_action(a);
  };
  ui->bridge_ = TRY(Bridge::start(std::move(bo)));

#ifdef TOBRIN_HAVE_GTK
  if (windowed) {
    gtk::WindowOptions wo;
    wo.title = options.title;
    wo.url = ui->bridge_->start_url();
    wo.on_closed = [weak] {
      if (auto u = weak.lock()) u->quit();
    };
    auto window = gtk::Window::open(std::move(wo));
    if (!window) {
      // No hook has started yet, so stopping the bridge is the cleanup needed before the error is
      // returned.
      ui->bridge_->stop();
      return fail(window.error());
    }
    ui->set_window(*std::move(window));
  }
  if (!ui->dialogs_ && display) ui->dialogs_ = gtk::native_dialogs(ui->window_for_dialogs());
#endif
  if (!ui->dialogs_) ui->dialogs_ = cancelling_dialogs();

  {
    // Stays in force until the bridge has stopped: a second Ctrl-C during on_shutdown just adds a
    // byte to the pipe and does not kill the process halfway.
    SignalGuard signals(ui->wake_write_fd());
    if (!windowed) {
      if (options.on_serving) {
        options.on_serving(ui->start_url());
      } else {
        print_url(ui->start_url());
      }
    }
    std::jthread startup([ui, hook = options.on_startup] {
      if (hook) hook(ui);
#ifdef TOBRIN_HAVE_GTK
      // Started: from now on only the toolkit's errors reach the log.
      gtk::set_log_threshold(gtk::LogLevel::kCritical);
#endif
    });

#ifdef TOBRIN_HAVE_GTK
    if (display) {
      ShellUi* raw = ui.get();
      gtk::run_loop(ui->wake_read_fd(), [raw] {
        raw->drain_wake_pipe();
        gtk::quit_loop();
      });
    } else {
      wait_for_wake(*ui);
    }
#else
    wait_for_wake(*ui);
#endif
    log::info("shell: shutting down");
    // Runs while on_startup may still be busy and the bridge is still up, so the hook can still
    // emit events. The join then waits as long as on_startup takes.
    if (options.on_shutdown) options.on_shutdown(ui);
    if (startup.joinable()) startup.join();
    // Stopped explicitly, because a hook may have kept the shared Ui and its destructor would then
    // come much later.
    ui->bridge_->stop();
  }
#ifdef TOBRIN_HAVE_GTK
  // Destroyed on the UI thread, after which window operations fail.
  auto window = ui->take_window();
  // The window is destroyed here, after take_window() has released mu_, so its teardown does not
  // run under the lock.
  window.reset();
#endif
  return {};
}

}  // namespace tobrin::platform
