/*
 * Runs GTK and WebKit on one UI thread and lets other threads reach the window through it. init
 * records that thread, connects to the display and creates the main loop; run_loop then dispatches
 * events until quit_loop's idle source stops it. Window's commands wrap their GTK calls in invoke,
 * which runs them directly on the UI thread or hands them to the loop and waits. Signal handlers
 * share the Window's State to report closing and loading, remember button presses and refuse
 * foreign navigations.
 */
#include "platform/gtk/gtk_ui.h"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <clocale>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/log.h"

namespace tobrin::platform::gtk {
namespace {

std::once_flag g_init_once;
bool g_display = false;
std::thread::id g_ui_thread;
GMainLoop* g_loop = nullptr;
std::atomic<bool> g_loop_ended{false};

struct Wake {
  std::function<void()> on_wake;
};

// The watch fires again for as long as the descriptor stays readable, so on_wake has to read what
// is pending.
gboolean on_wake_fd(gint, GIOCondition, gpointer data) {
  static_cast<Wake*>(data)->on_wake();
  return G_SOURCE_CONTINUE;
}

gboolean quit_idle(gpointer) {
  if (g_loop != nullptr) g_main_loop_quit(g_loop);
  return G_SOURCE_REMOVE;
}

struct Invocation {
  std::function<void()> fn;
  std::promise<void> done;
};

gboolean run_invocation(gpointer data) {
  auto* inv = static_cast<Invocation*>(data);
  inv->fn();
  // Fulfilled after fn returns, so the thread waiting in invoke sees everything fn wrote.
  inv->done.set_value();
  return G_SOURCE_REMOVE;
}

struct LogRoute {
  std::mutex mu;
  LogHandler handler;
  std::atomic<int> min{0};
};
LogRoute& log_route() {
  static LogRoute r;
  return r;
}

LogLevel level_of(GLogLevelFlags flags) {
  // The flags are a bit mask that may also carry modifiers such as FATAL, so bits are tested from
  // the most severe down.
  if (flags & G_LOG_LEVEL_ERROR) return LogLevel::kError;
  if (flags & G_LOG_LEVEL_CRITICAL) return LogLevel::kCritical;
  if (flags & G_LOG_LEVEL_WARNING) return LogLevel::kWarning;
  if (flags & G_LOG_LEVEL_MESSAGE) return LogLevel::kMessage;
  if (flags & G_LOG_LEVEL_INFO) return LogLevel::kInfo;
  return LogLevel::kDebug;
}

GLogWriterOutput write_log(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
  LogRoute& r = log_route();
  LogHandler handler;
  {
    // Copied under the lock and called after its release, so a handler may call set_log_handler
    // itself without deadlocking.
    std::lock_guard lock(r.mu);
    handler = r.handler;
  }
  if (!handler) return g_log_writer_default(flags, fields, n, nullptr);
  LogLevel level = level_of(flags);
  // With min at kWarning (3), kMessage (2) stops here and kCritical (4) goes on. Dropped records
  // are still reported as handled.
  if (static_cast<int>(level) < r.min.load()) return G_LOG_WRITER_HANDLED;
  std::string_view domain, message;
  for (gsize i = 0; i < n; ++i) {
    std::string_view key = fields[i].key;
    // A negative length marks a nul-terminated string; fields with an explicit length may be
    // binary.
    if (fields[i].length >= 0 || fields[i].value == nullptr) continue;  // only texts
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  handler(level, domain, message);
  return G_LOG_WRITER_HANDLED;
}

void install_log_writer() {
  // GLib accepts a writer function once per process, so later handler changes go through LogRoute
  // instead.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write_log, nullptr, nullptr); });
}

}  // namespace

void set_log_handler(LogHandler handler, LogLevel min) {
  install_log_writer();
  LogRoute& r = log_route();
  std::lock_guard lock(r.mu);
  r.handler = std::move(handler);
  r.min = static_cast<int>(min);
}

void set_log_threshold(LogLevel min) { log_route().min = static_cast<int>(min); }
LogLevel log_threshold() { return static_cast<LogLevel>(log_route().min.load()); }

bool init() {
  std::call_once(g_init_once, [] {
    g_ui_thread = std::this_thread::get_id();
    // gtk_init would apply the whole user locale; a decimal comma in
    // LC_NUMERIC would then change how the C library prints and parses
    // numbers everywhere in the process. Take only texts and characters.
    gtk_disable_setlocale();
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");
    g_display = gtk_init_check(nullptr, nullptr) != FALSE;
    if (g_display) g_loop = g_main_loop_new(nullptr, FALSE);
  });
  return g_display;
}

void run_loop(int wake_fd, std::function<void()> on_wake) {
  if (g_loop == nullptr) return;
  Wake wake{std::move(on_wake)};
  guint watch = 0;
  if (wake_fd >= 0) watch = g_unix_fd_add(wake_fd, G_IO_IN, on_wake_fd, &wake);
  g_loop_ended = false;
  g_main_loop_run(g_loop);
  // wake lives on this stack frame, so the watch pointing at it must go before the function
  // returns.
  if (watch != 0) g_source_remove(watch);
  g_loop_ended = true;
}

void quit_loop() {
  // An idle source cannot be lost the way a quit before g_main_loop_run is.
  if (g_loop != nullptr) g_idle_add(quit_idle, nullptr);
}

bool loop_ended() { return g_loop_ended; }

Result<void> invoke(std::function<void()> fn) {
  if (!g_display) return fail("window: no display", ErrorKind::kUnsupported);
  // Queueing here would block the very thread that has to run the queue.
  if (std::this_thread::get_id() == g_ui_thread) {
    fn();
    return {};
  }
  if (g_loop_ended) return fail("window: closed", ErrorKind::kUnsupported);
  // Owned by the source; a source that never runs (the loop ended first)
  // stays reachable from GLib's context and is never touched again.
  auto* inv = new Invocation{std::move(fn), {}};
  std::future<void> done = inv->done.get_future();
  // The destroy notify frees inv after run_invocation, so inv must not be touched from here on;
  // done is a separate handle that stays valid.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_invocation, inv,
                             [](gpointer p) { delete static_cast<Invocation*>(p); });
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (g_loop_ended) return fail("window: closed", ErrorKind::kUnsupported);
  }
  return {};
}

struct Window::State {
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The last primary-button press on the page (UI thread only).
  struct Press {
    int x_root, y_root;
    guint32 time;
  };
  std::optional<Press> press;
};

namespace {

// Seen before the page gets it; the page still handles every press.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<Window::State*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    // Root coordinates and the timestamp are what gtk_window_begin_move_drag needs later; each new
    // press overwrites the last.
    s->press = Window::State::Press{static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time};
  }
  return FALSE;
}

// Closing is just reported: returning TRUE stops GTK from destroying the widget, so the window
// pointer in State stays valid until ~Window.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* s = static_cast<Window::State*>(data);
  if (s->options.on_closed) s->options.on_closed();
  return TRUE;  // the owner destroys the window
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* s = static_cast<Window::State*>(data);
  if (event == WEBKIT_LOAD_FINISHED && s->options.on_load_finished) s->options.on_load_finished();
}

std::string origin_of(const std::string& url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  std::size_t path = url.find('/', scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

bool within_origin(const std::string& uri, const std::string& origin) {
  return uri == origin || uri.starts_with(origin + "/");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* s = static_cast<Window::State*>(data);
  // Response decisions are a different type, so they must leave before the navigation cast. FALSE
  // lets WebKit apply its default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* req = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
  const char* uri = webkit_uri_request_get_uri(req);
  // Requests for a new window fail the type test and are refused even within the origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && within_origin(uri, s->options.origin)) {
    return FALSE;
  }
  log::warn("window: navigation away from the app ignored", {{"uri", uri != nullptr ? uri : ""}});
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void apply_black_background(GtkWidget* window, WebKitWebView* view) {
  GdkRGBA black{0.0, 0.0, 0.0, 1.0};
  webkit_web_view_set_background_color(view, &black);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #000000; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace

Result<std::unique_ptr<Window>> Window::open(WindowOptions options) {
  if (!g_display) return fail("window: no display", ErrorKind::kUnsupported);
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  // The heap address stays the same when state moves into the Window, so handlers can keep s.
  State* s = state.get();

  s->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s->window), s->options.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(s->window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(s->window), s->options.width, s->options.height);
  GdkGeometry geometry{};
  geometry.min_width = s->options.min_width;
  // Zero sets no minimum height: with min_width 960, a resize to 500 by 300 ends at 960 by 300.
  geometry.min_height = 0;
  gtk_window_set_geometry_hints(GTK_WINDOW(s->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);

  s->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  apply_black_background(s->window, s->view);
  gtk_container_add(GTK_CONTAINER(s->window), GTK_WIDGET(s->view));
  g_signal_connect(s->window, "delete-event", G_CALLBACK(on_delete), s);
  g_signal_connect(s->view, "load-changed", G_CALLBACK(on_load_changed), s);
  g_signal_connect(s->view, "button-press-event", G_CALLBACK(on_button_press), s);
  // The origin and the policy handler must be in place before loading starts, or the first
  // navigation would be judged against an empty origin or not at all.
  if (s->options.origin.empty()) s->options.origin = origin_of(s->options.url);
  g_signal_connect(s->view, "decide-policy", G_CALLBACK(on_decide_policy), s);

  webkit_web_view_load_uri(s->view, s->options.url.c_str());
  gtk_widget_show_all(s->window);
  return std::unique_ptr<Window>(new Window(std::move(state)));
}

Window::Window(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Destroying the window takes the contained web view with it. state_ is released after this body,
// so handlers that fire during destruction still find their State.
Window::~Window() {
  if (state_->window != nullptr) gtk_widget_destroy(state_->window);
}

Result<void> Window::set_title(const std::string& title) {
  return invoke([&] { gtk_window_set_title(GTK_WINDOW(state_->window), title.c_str()); });
}

// Returns once the script is handed to WebKit, not when it has run; with no callback, its result
// and errors are dropped.
Result<void> Window::run_script(const std::string& script) {
  return invoke([&] {
    webkit_web_view_evaluate_javascript(state_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

Result<void> Window::minimise() { return invoke([&] { gtk_window_iconify(GTK_WINDOW(state_->window)); }); }

Result<void> Window::maximise() { return invoke([&] { gtk_window_maximize(GTK_WINDOW(state_->window)); }); }

Result<void> Window::restore() {
  return invoke([&] {
    gtk_window_unmaximize(GTK_WINDOW(state_->window));
    gtk_window_deiconify(GTK_WINDOW(state_->window));
    gtk_window_present(GTK_WINDOW(state_->window));
  });
}

// The stored press is not cleared by a drag, so a later call starts from the same one until
// another press arrives.
Result<void> Window::begin_move_drag() {
  bool pressed = false;
  TRY(invoke([&] {
    if (!state_->press) return;
    pressed = true;
    const State::Press& p = *state_->press;
    gtk_window_begin_move_drag(GTK_WINDOW(state_->window), GDK_BUTTON_PRIMARY, p.x_root, p.y_root, p.time);
  }));
  if (!pressed) return fail("window: no button press to drag from", ErrorKind::kUnsupported);
  return {};
}

Result<void> Window::save_screenshot(const std::string& png_path) {
  std::string error;
  TRY(invoke([&] {
    GdkWindow* w = gtk_widget_get_window(state_->window);
    if (w == nullptr) {
      error = "window: not realised";
      return;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    if (pixbuf == nullptr) {
      error = "window: cannot read its pixels";
      return;
    }
    GError* err = nullptr;
    if (!gdk_pixbuf_save(pixbuf, png_path.c_str(), "png", &err, nullptr)) {
      error = std::string("window: save screenshot: ") + (err != nullptr ? err->message : "unknown error");
      if (err != nullptr) g_error_free(err);
    }
    g_object_unref(pixbuf);
  }));
  if (!error.empty()) return fail(error, ErrorKind::kIo);
  return {};
}

std::string Window::uri() const {
  // Reads the view without invoke, which is why it is bound to the UI thread. An unset address
  // becomes an empty string.
  const char* u = webkit_web_view_get_uri(state_->view);
  return u != nullptr ? u : "";
}

void* Window::native() const { return state_->window; }

}  // namespace tobrin::platform::gtk
