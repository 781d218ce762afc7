#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "app/application.h"
#include "app/testing/fakes.h"
#include "core/safe_task.h"
#include "core/testing/test_util.h"
#include "core/ui_context.h"
#include "services/devices/session.h"

namespace tobrin::app {
namespace {

class RecordingUi final : public platform::Ui {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mu);
    emitted.emplace_back(std::string(name), payload);
  }
  void emit_json_text(std::string_view name, std::string_view json_text) override {
    emit(name, nlohmann::ordered_json::parse(json_text));
  }
  platform::Dialogs& dialogs() override { return *dialogs_; }
  platform::Clipboard& clipboard() override { return *clipboard_; }
  Result<void> set_title(const std::string& t) override {
    std::lock_guard lock(mu);
    titles.push_back(t);
    return {};
  }
  Result<void> run_script(const std::string&) override { return fail("window: not available in serve mode"); }
  void quit() override {}
  bool has_window() const override { return false; }
  std::string start_url() const override { return "http://127.0.0.1:1/?token=x"; }

  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
  std::vector<std::string> titles;

 private:
  std::unique_ptr<platform::Dialogs> dialogs_ = platform::cancelling_dialogs();
  std::unique_ptr<platform::Clipboard> clipboard_ = platform::no_clipboard();
};

// Records the order of the clean-ups, together with the run report.
struct Journal {
  std::mutex mu;
  std::vector<std::string> steps;
  void add(std::string s) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return steps;
  }
};

class RecordingWorkArea final : public WorkArea {
 public:
  explicit RecordingWorkArea(Journal& j) : j_(j) {}
  void prune_monitor_records() override { j_.add("prune"); }
  void clear_voice_cache() override { j_.add("voice"); }
  void sweep_stale_monitor_dirs() override { j_.add("sweep"); }
  void shutdown_monitor() override { j_.add("monitor"); }

 private:
  Journal& j_;
};

// Clean-ups with nothing to do, for the tests of the other steps.
class NoCleanups final : public WorkArea {
 public:
  void prune_monitor_records() override {}
  void clear_voice_cache() override {}
  void sweep_stale_monitor_dirs() override {}
  void shutdown_monitor() override {}
};

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { core::reset_ui_context_ForTesting(); }
  void TearDown() override { core::reset_ui_context_ForTesting(); }
};

TEST_F(LifecycleTest, StartupPublishesTheContextAndStartsTheStartTasks) {
  Journal j;
  auto server = std::make_shared<testing::FakeServerClient>();
  auto hooks = make_shell_hooks(server, std::make_shared<RecordingWorkArea>(j),
                                std::make_shared<const services::devices::DeviceAccess>());
  auto ui = std::make_shared<RecordingUi>();
  EXPECT_EQ(core::ui_context(), nullptr);
  hooks.on_startup(ui);
  ASSERT_NE(core::ui_context(), nullptr);
  // Events and titles now reach the window.
  core::emit_event("dirveInstall", {{"key", "dirveInstall"}});
  ASSERT_TRUE(core::ui_context()->set_title("T"));
  ASSERT_TRUE(core::testing::eventually([&] {
    std::lock_guard lock(server->mu);
    return server->cleanups == 1 && j.get().size() == 2;
  }));
  auto steps = j.get();
  std::sort(steps.begin(), steps.end());
  EXPECT_EQ(steps, (std::vector<std::string>{"prune", "voice"}));
  std::lock_guard lock(ui->mu);
  ASSERT_EQ(ui->emitted.size(), 1u);
  EXPECT_EQ(ui->emitted[0].first, "dirveInstall");
  EXPECT_EQ(ui->titles, std::vector<std::string>{"T"});
}

TEST_F(LifecycleTest, DialogsWithoutADisplayAreCancelledNotFailed) {
  auto hooks = make_shell_hooks(std::make_shared<testing::FakeServerClient>(), std::make_shared<NoCleanups>(),
                                std::make_shared<const services::devices::DeviceAccess>());
  hooks.on_startup(std::make_shared<RecordingUi>());
  auto r = core::ui_context()->open_directory_dialog({"Select Folder", {}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
  EXPECT_FALSE(core::ui_context()->set_clipboard_text("x"));
}

TEST_F(LifecycleTest, ShutdownStopsTheMonitorBeforeTheRunReport) {
  Journal j;
  auto server = std::make_shared<testing::FakeServerClient>();
  auto hooks = make_shell_hooks(server, std::make_shared<RecordingWorkArea>(j),
                                std::make_shared<const services::devices::DeviceAccess>());
  auto ui = std::make_shared<RecordingUi>();
  hooks.on_dom_ready(ui);
  hooks.on_shutdown(ui);
  EXPECT_EQ(j.get(), std::vector<std::string>{"monitor"});
  std::lock_guard lock(server->mu);
  ASSERT_EQ(server->reports.size(), 1u);
  EXPECT_EQ(server->reports[0], "window closed");
}

TEST_F(LifecycleTest, APageThatOpensItsEventStreamHearsTheSelection) {
  auto hooks = make_shell_hooks(std::make_shared<testing::FakeServerClient>(), std::make_shared<NoCleanups>(),
                                std::make_shared<const services::devices::DeviceAccess>());
  auto ui = std::make_shared<RecordingUi>();
  hooks.on_startup(ui);
  hooks.on_dom_ready(ui);
  {
    std::lock_guard lock(ui->mu);
    auto it = std::find_if(ui->emitted.begin(), ui->emitted.end(),
                           [](const auto& e) { return e.first == "event_DeviceSelected"; });
    ASSERT_NE(it, ui->emitted.end());
    EXPECT_TRUE(it->second.is_null());  // nothing selected yet
  }
  core::background_tasks().stop_and_join(std::chrono::seconds(5));
}

TEST_F(LifecycleTest, AThrowingStartTaskDoesNotEndTheProgram) {
  struct Throwing final : WorkArea {
    void prune_monitor_records() override { throw std::runtime_error("prune broke"); }
    void clear_voice_cache() override {}
    void sweep_stale_monitor_dirs() override {}
    void shutdown_monitor() override {}
  };
  auto server = std::make_shared<testing::FakeServerClient>();
  auto hooks =
      make_shell_hooks(server, std::make_shared<Throwing>(), std::make_shared<const services::devices::DeviceAccess>());
  hooks.on_startup(std::make_shared<RecordingUi>());
  EXPECT_TRUE(core::testing::eventually([&] {
    std::lock_guard lock(server->mu);
    return server->cleanups == 1;
  }));
  core::background_tasks().stop_and_join(std::chrono::seconds(5));
}

}  // namespace
}  // namespace tobrin::app
