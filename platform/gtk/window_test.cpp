// The window under a real X server (ctest runs this under xvfb-run): it loads
// the bridge's start URL, the page's script reaches the bound calls with the
// cookie it was given, a screenshot is saved under the build tree, and the
// shell's window mode runs its hooks and ends when the page asks to quit.
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/bridge.h"
#include "platform/gtk/gtk_ui.h"
#include "platform/shell.h"

namespace tobrin::platform {
namespace {

using Json = nlohmann::json;

constexpr char kPage[] = R"(<!doctype html>
<html><head><title>window test</title></head>
<body style="margin:0;background:#1e90ff;color:#ffffff;font:48px sans-serif">
<h1 style="margin:40px">Tobrin window test</h1>
<script>
fetch('/api/call/1', {method: 'POST', body: '["loaded"]'})
  .then(r => r.json())
  .then(j => fetch('/api/call/2', {method: 'POST', body: JSON.stringify([j.Data[0]])}));
const events = new EventSource('/api/events');
events.addEventListener('bye', () => fetch('/api/window/quit', {method: 'POST'}));
</script>
</body></html>)";

std::optional<frontend::Asset> page_assets(std::string_view path) {
  if (path == "/") {
    return frontend::Asset{reinterpret_cast<const unsigned char*>(kPage), sizeof kPage - 1, "text/html"};
  }
  return std::nullopt;
}

std::string screenshot_dir() {
  const char* dir = std::getenv("TOBRIN_SCREENSHOT_DIR");
  std::string d = dir != nullptr ? dir : "screenshots";
  std::filesystem::create_directories(d);
  return d;
}

// Runs `tick` every 50 ms on the UI thread until it returns false or the time is up.
void run_until(const std::function<bool()>& tick, std::chrono::seconds limit) {
  struct Ctx {
    std::function<bool()> tick;
    std::chrono::steady_clock::time_point until;
  } ctx{tick, std::chrono::steady_clock::now() + limit};
  g_timeout_add(
      50,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Ctx*>(p);
        if (!c->tick() || std::chrono::steady_clock::now() > c->until) {
          gtk::quit_loop();
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      &ctx);
  gtk::run_loop(-1, nullptr);
}

TEST(Window, LoadsTheStartUrlAndShowsThePage) {
  ASSERT_TRUE(gtk::init()) << "no display; run under xvfb-run";
  std::atomic<bool> second_call{false};
  std::string echoed;
  std::mutex mu;
  BridgeOptions bo;
  bo.assets = page_assets;
  bo.on_call = [&](int id, const Json& args) -> Result<Json> {
    if (id == 2) {
      std::lock_guard lk(mu);
      echoed = args.dump();
      second_call = true;
    }
    return Json{{"Status", 0}, {"Data", args}, {"Error", ""}};
  };
  auto bridge = MUST(Bridge::start(std::move(bo)));

  std::atomic<int> loads{0};
  gtk::WindowOptions wo;
  wo.title = "Tobrin Dev Tools";
  wo.url = bridge->start_url();
  wo.on_load_finished = [&] { ++loads; };
  auto window = MUST(gtk::Window::open(std::move(wo)));
  GtkWindow* native = GTK_WINDOW(window->native());
  EXPECT_FALSE(gtk_window_get_decorated(native));
  EXPECT_STREQ(gtk_window_get_title(native), "Tobrin Dev Tools");

  // Once everything the page does has happened, wait until it has painted:
  // the page's own background, far from the text, shows in a screenshot.
  // The toolkit reports no paint, so the pixel is the event; the limit only
  // bounds a page that never paints (a loaded machine takes over a minute).
  const std::string png = screenshot_dir() + "/window.png";
  auto background_at = [&](const std::string& file) -> std::array<int, 3> {
    GdkPixbuf* shot = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (shot == nullptr) return {-1, -1, -1};
    const guchar* px = gdk_pixbuf_get_pixels(shot) + 700 * gdk_pixbuf_get_rowstride(shot) +
                       1200 * gdk_pixbuf_get_n_channels(shot);
    std::array<int, 3> rgb{px[0], px[1], px[2]};
    g_object_unref(shot);
    return rgb;
  };
  run_until(
      [&] {
        if (loads == 0 || !second_call) return true;
        if (!window->save_screenshot(png)) return true;
        auto rgb = background_at(png);
        return std::abs(rgb[0] - 0x1e) > 8 || std::abs(rgb[1] - 0x90) > 8 || std::abs(rgb[2] - 0xff) > 8;
      },
      std::chrono::seconds(180));
  ASSERT_GE(loads, 1) << "load-changed never reported the load finished";
  ASSERT_TRUE(second_call) << "the page's script did not reach the bound calls";
  EXPECT_EQ(echoed, R"(["loaded"])");
  EXPECT_EQ(bridge->open_pages(), 1u);

  int w = 0, h = 0;
  gtk_window_get_size(native, &w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 800);

  ASSERT_TRUE(window->save_screenshot(png));
  GError* err = nullptr;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(png.c_str(), &err);
  ASSERT_NE(shot, nullptr) << (err ? err->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(shot), 1280);
  EXPECT_EQ(gdk_pixbuf_get_height(shot), 800);
  // The page's own background, far from the text: the page was painted.
  const guchar* px = gdk_pixbuf_get_pixels(shot) + 700 * gdk_pixbuf_get_rowstride(shot) +
                     1200 * gdk_pixbuf_get_n_channels(shot);
  EXPECT_NEAR(px[0], 0x1e, 8);
  EXPECT_NEAR(px[1], 0x90, 8);
  EXPECT_NEAR(px[2], 0xff, 8);
  g_object_unref(shot);

  // The title bar's drag moves the window from the page's last button press.
  EXPECT_FALSE(window->begin_move_drag()) << "no press seen yet";
  {
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(native));
    GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
    press->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    press->button.button = GDK_BUTTON_PRIMARY;
    press->button.x = press->button.y = 10;
    press->button.x_root = press->button.y_root = 10;
    press->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(press, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(view, press);
    gdk_event_free(press);
  }
  EXPECT_TRUE(window->begin_move_drag());

  // The minimum width holds; the height has no minimum.
  gtk_window_resize(native, 500, 300);
  run_until(
      [&] {
        gtk_window_get_size(native, &w, &h);
        return h != 300;
      },
      std::chrono::seconds(20));
  gtk_window_get_size(native, &w, &h);
  EXPECT_EQ(w, 960);
  EXPECT_EQ(h, 300);

  // Navigations away from the app (a link, a dropped file) are ignored.
  const int loads_before = loads;
  for (const char* target : {"file:///etc/hostname", "http://example.invalid/"}) {
    ASSERT_TRUE(window->run_script(std::string("location.href = '") + target + "'"));
  }
  auto t0 = std::chrono::steady_clock::now();
  run_until([&] { return std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(800); },
            std::chrono::seconds(5));
  EXPECT_TRUE(window->uri().starts_with(bridge->origin() + "/")) << window->uri();
  EXPECT_EQ(loads, loads_before);

  window.reset();
  bridge->stop();
}

TEST(Window, ShellWindowModeRunsTheHooksAndQuitsFromThePage) {
  ASSERT_TRUE(gtk::init());
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](std::string s) {
    std::lock_guard lk(mu);
    order.push_back(std::move(s));
  };
  std::string clipboard_seen;
  std::vector<std::pair<ToolkitLogLevel, std::string>> toolkit_lines;
  ShellOptions o;
  o.on_toolkit_log = [&](ToolkitLogLevel level, std::string_view message) {
    std::lock_guard lk(mu);
    toolkit_lines.emplace_back(level, std::string(message));
  };
  o.mode = ShellMode::kWindow;
  o.title = "Tobrin Dev Tools";
  o.assets = page_assets;
  o.env = [](const char*) { return std::optional<std::string>(); };
  o.on_call = [](const std::shared_ptr<Ui>&, int, const Json& args) -> Result<Json> {
    return Json{{"Status", 0}, {"Data", args}, {"Error", ""}};
  };
  o.on_startup = [&](const std::shared_ptr<Ui>& ui) {
    note(ui->has_window() ? "startup with window" : "startup without window");
  };
  o.on_dom_ready = [&](const std::shared_ptr<Ui>& ui) {
    note("dom-ready");
    EXPECT_TRUE(ui->set_title("Retitled"));
    EXPECT_TRUE(ui->clipboard().set_text("copied text"));
    EXPECT_TRUE(ui->run_script("document.body.dataset.seen = '1'"));
    // The page's title-bar buttons reach the window.
    const std::string url = ui->start_url();
    httplib::Client c("127.0.0.1", std::stoi(url.substr(17)));
    httplib::Headers h{{"X-Tobrin-Token", url.substr(url.find("?token=") + 7)}};
    for (const char* action : {"maximise", "restore", "minimise", "restore"}) {
      auto r = c.Post((std::string("/api/window/") + action).c_str(), h, "", "text/plain");
      EXPECT_TRUE(r && r->status == 204) << action;
    }
    // After the start (on_startup runs beside the page) only the toolkit's
    // errors reach the log.
    for (int i = 0; i < 1000 && gtk::log_threshold() != gtk::LogLevel::kCritical; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    g_log("Gtk", G_LOG_LEVEL_WARNING, "late warning %d", 1);
    g_log("Gtk", G_LOG_LEVEL_CRITICAL, "late critical %d", 2);
    ui->emit("bye", Json(nullptr));
  };
  o.on_shutdown = [&](const std::shared_ptr<Ui>&) {
    note("shutdown");
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (text != nullptr) {
      clipboard_seen = text;
      g_free(text);
    }
  };
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_app(std::move(o)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  // on_startup runs beside the page load, so only the last place is fixed.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order.back(), "shutdown");
  EXPECT_EQ(std::count(order.begin(), order.end(), "startup with window"), 1);
  EXPECT_EQ(std::count(order.begin(), order.end(), "dom-ready"), 1);
  EXPECT_EQ(clipboard_seen, "copied text");
  std::lock_guard lk(mu);
  bool critical = false;
  for (const auto& [level, text] : toolkit_lines) {
    EXPECT_NE(text, "Gtk: late warning 1");
    critical = critical || (level == ToolkitLogLevel::kError && text == "Gtk: late critical 2");
  }
  EXPECT_TRUE(critical) << "the toolkit's error did not reach the log";
}

// The real front end in the real web view: it boots, opens its event stream
// and is painted.
TEST(Window, ShowsTheEmbeddedFrontEnd) {
  ASSERT_TRUE(gtk::init());
  std::atomic<int> calls{0};
  BridgeOptions bo;
  bo.assets = frontend::find_asset;
  bo.on_call = [&](int, const Json&) -> Result<Json> {
    ++calls;
    return Json{{"Status", 0}, {"Data", nullptr}, {"Error", ""}};
  };
  auto bridge = MUST(Bridge::start(std::move(bo)));
  std::atomic<int> loads{0};
  gtk::WindowOptions wo;
  wo.title = "Tobrin Dev Tools";
  wo.url = bridge->start_url();
  wo.on_load_finished = [&] { ++loads; };
  auto window = MUST(gtk::Window::open(std::move(wo)));
  std::chrono::steady_clock::time_point ready{};
  run_until(
      [&] {
        // Booted: loaded, its event stream open and its first bound call made
        // (late on a loaded machine); then a moment for the paint.
        if (loads == 0 || bridge->open_pages() == 0 || calls == 0) return true;
        if (ready == std::chrono::steady_clock::time_point{}) ready = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - ready < std::chrono::milliseconds(1500);
      },
      std::chrono::seconds(60));
  EXPECT_GE(loads, 1);
  EXPECT_EQ(bridge->open_pages(), 1u) << "the front end did not open its event stream";
  EXPECT_GT(calls, 0) << "the front end made no bound call at start";
  ASSERT_TRUE(window->save_screenshot(screenshot_dir() + "/frontend.png"));
  window.reset();
  bridge->stop();
}

GtkWidget* find_file_chooser() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
      found = GTK_WIDGET(it->data);
    }
  }
  g_list_free(all);
  return found;
}

TEST(Window, NativeDialogsAnswerFromTheUiThread) {
  ASSERT_TRUE(gtk::init());
  const std::string folder = screenshot_dir();
  auto dialogs = gtk::native_dialogs(nullptr);
  // Each dialog is asked for once the loop runs: a call made between two
  // loops would meet the ended one and fail as "closed".
  std::future<Result<std::string>> picked;
  bool shot = false;
  std::chrono::steady_clock::time_point shown{};
  run_until(
      [&] {
        if (!picked.valid()) picked = std::async(std::launch::async, [&] { return dialogs->open_directory("Select Folder"); });
        if (picked.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return false;
        GtkWidget* d = find_file_chooser();
        if (d == nullptr) return true;
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Select Folder");
        // The chooser loads folders in the background: point it at the folder,
        // then accept a little later, as a user would.
        if (shown == std::chrono::steady_clock::time_point{}) {
          shown = std::chrono::steady_clock::now();
          gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), folder.c_str());
        } else if (std::chrono::steady_clock::now() - shown > std::chrono::milliseconds(700)) {
          if (!shot) {
            shot = true;
            GdkWindow* w = gtk_widget_get_window(d);
            GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
            if (pixbuf != nullptr) {
              gdk_pixbuf_save(pixbuf, (folder + "/folder-dialog.png").c_str(), "png", nullptr, nullptr);
              g_object_unref(pixbuf);
            }
          }
          gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
        }
        return true;
      },
      std::chrono::seconds(30));
  ASSERT_EQ(picked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto r = picked.get();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, std::filesystem::canonical(folder).string());

  // A dialog still open when the loop ends answers "cancelled".
  std::future<Result<std::string>> pending;
  // Wait for this dialog itself: the folder chooser just answered may still be mapped for a moment.
  run_until(
      [&] {
        if (!pending.valid()) {
          pending = std::async(std::launch::async, [&] { return dialogs->open_file({"Open File", {{"", "*.ipa"}}}); });
        }
        GtkWidget* d = find_file_chooser();
        const char* title = d != nullptr ? gtk_window_get_title(GTK_WINDOW(d)) : nullptr;
        return title == nullptr || std::string_view(title) != "Open File";
      },
      std::chrono::seconds(30));
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto cancelled = pending.get();
  ASSERT_TRUE(cancelled) << cancelled.error().text();
  EXPECT_EQ(*cancelled, "");
}

}  // namespace
}  // namespace tobrin::platform
