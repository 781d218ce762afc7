#include <gtest/gtest.h>

#include "core/api_result.h"
#include "i18n/catalogue.h"

namespace tobrin::core {
namespace {

class ErrorMapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    ASSERT_TRUE(i18n::select_language("en-US"));
  }
  void TearDown() override { ASSERT_TRUE(i18n::select_language("zh-CN")); }
};

std::size_t row_of(std::string_view fragment) {
  auto t = error_message_table();
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i].fragment == fragment) return i;
  return t.size();
}

TEST_F(ErrorMapperTest, TableShape) {
  auto t = error_message_table();
  // 92 rows, the two Linux daemon-socket rows, the power-log table-name row, the two WeChat account
  // rows, the missing app installer's row, the rows of a missing PC folder, a missing map key and
  // a package this build cannot install, the device's other backup codes, the two rows of a
  // damaged backup record, the page's-device row, and the three refusals of the monitor and the
  // screenshot tools, the nine rows of file copies, a missing profile, and three rows for
  // databases that cannot be read, and the row of backup data that cannot be read
  ASSERT_EQ(t.size(), 122u);
  EXPECT_EQ(t[62].message_id, "timeout");
  for (const auto& r : t) {
    EXPECT_FALSE(r.fragment.empty());
    EXPECT_NE(i18n::localize(r.message_id), r.message_id) << "no catalogue text for " << r.message_id;
  }
  // The Linux rows sit right after the Windows row they mirror.
  std::size_t win = row_of("127.0.0.1:27015");
  ASSERT_LT(win + 2, t.size());
  EXPECT_EQ(t[win + 1].message_id, t[win].message_id);
  EXPECT_EQ(t[win + 2].message_id, t[win].message_id);
}

TEST_F(ErrorMapperTest, FirstMatchingRowWins) {
  // "no device selected" (row 3) comes before "device not found" (row 5).
  ApiResult r = error_result(Error("lookup: device not found; no device selected"));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, i18n::localize("not_select_device"));
  EXPECT_EQ(r.Error, "lookup: device not found; no device selected");
  // A general row never shadows a specific one listed before it. The texts
  // are the device layer's own (services/apps/error_texts_test.cpp drives
  // each of them in the simulator).
  struct Produced {
    const char* text;
    const char* id;
  };
  const Produced produced[] = {
      {"installation proxy: open service com.apple.mobile.installation_proxy: device: pair record of "
       "00008110-000A1C2E3F40801E: usbmux: pair record not found (the device is not paired with this computer)",
       "pair_pending"},
      {"installation proxy: open service com.apple.mobile.installation_proxy: lockdown: start session: lockdown "
       "error: PasswordProtected",
       "unlocked"},
      {"lockdown: start session: lockdown error: InvalidHostID", "pair_stale"},
      {"lockdown: start session: lockdown error: SessionInactive", "Lockdown_connection_failed"},
      {"installation proxy: open service com.apple.mobile.installation_proxy: device: service not found: "
       "\"com.apple.mobile.installation_proxy\": lockdown: start service \"com.apple.mobile.installation_proxy\": "
       "lockdown error: InvalidService",
       "dev_service_fail"},
      {"device: service not found: \"com.apple.x\": InvalidService (not in the tunnel's service directory)",
       "dev_service_fail"},
      {"app installer: streaming installer service is missing on the device: app installer: open service "
       "com.apple.streaming_zip_conduit: device: service not found: \"com.apple.streaming_zip_conduit\": lockdown: "
       "start service \"com.apple.streaming_zip_conduit\": lockdown error: InvalidService",
       "app_installer_missing"},
      {"lockdown: start service \"com.apple.afc\": lockdown: device closed the connection", "ideviceService_fail"},
      {"installation proxy: open service com.apple.mobile.installation_proxy: lockdown: connect to the device: "
       "usbmux: connect refused (connect failed with result 3)",
       "connection_exception"},
      {"installation proxy: open service com.apple.mobile.installation_proxy: lockdown: connect to the device: "
       "usbmux: bad device (connect failed with result 2)",
       "device_select_fail"},
      {"device information: lockdown: start session: lockdown: switch session to tls: device tls: TLS handshake "
       "failed: device certificate rejected",
       "Lockdown_connection_failed"},
      {"device selection changed: the page shows no device, the selected device is 00008030-001A2C3E0C41802E",
       "device_selection_changed"},
      // Their own messages, not "deadline exceeded"'s time-out or "operation failed"'s default
      // (services/monitor/listener_sim_test.cpp and services/tools/system_sim_test.cpp drive them).
      {"monitor: earlier listeners are still running: deadline exceeded", "monitor_listeners_not_stopped"},
      {"operation failed: a screenshot series is already running", "screenshot_series_running"},
      {"not a picture of the screenshot folder: /home/u/tobrin/screenshots/00008110-000A1C2E3F40801E/a/b.png",
       "screenshot_outside_folder"},
  };
  for (const Produced& p : produced) EXPECT_EQ(error_result(Error(p.text)).Data, i18n::localize(p.id)) << p.text;
  EXPECT_EQ(error_result(Error("backup: MBErrorDomain_208_backup_password_missing")).Data,
            i18n::localize("MBErrorDomain_208_backup_password_missing"));
  EXPECT_EQ(error_result(Error("backup: device said MBErrorDomain_208")).Data, i18n::localize("MBErrorDomain_208"));
  // A code without a row of its own gets the general one; the named codes keep theirs.
  EXPECT_EQ(error_result(Error("device link: device error MBErrorDomain_1: refused")).Data,
            i18n::localize("backup_device_refused"));
  EXPECT_EQ(error_result(Error("device link: device error MBErrorDomain_207: wrong")).Data, i18n::localize("MBErrorDomain_207"));
}

TEST_F(ErrorMapperTest, MatchesAcrossTheWrappedChain) {
  Error e = Error::wrap("device info", Error::wrap("read", Error("socket: i/o timeout")));
  ApiResult r = error_result(e);
  EXPECT_EQ(r.Data, "Connection timed out, please restart tobrin");
  EXPECT_EQ(r.Error, "device info: read: socket: i/o timeout");
}

TEST_F(ErrorMapperTest, DaemonSocketTexts) {
  for (std::string_view text :
       {"device: connect to the usbmux daemon: usbmux: cannot reach the daemon (tried unix:///var/run/usbmuxd): dial "
        "unix /var/run/usbmuxd: Connection refused",
        "device: connect to the usbmux daemon: usbmux: cannot reach the daemon (tried unix:///var/run/usbmuxd): dial "
        "unix /var/run/usbmuxd: No such file or directory",
        "device: connect to the usbmux daemon: usbmux: cannot reach the daemon (tried unix:///tmp/sim.sock): dial "
        "unix /tmp/sim.sock: Connection refused",
        "usbmux: cannot reach the daemon (tried tcp://127.0.0.1:27015)",
        "dial tcp 127.0.0.1:27015: connectex: No connection could be made because the target machine actively refused it."}) {
    EXPECT_EQ(error_result_text(text).Data, i18n::localize("get_device_list_fail")) << text;
  }
  // The Windows text alone is a catalogue key of its own.
  constexpr std::string_view kRefused =
      "connectex: No connection could be made because the target machine actively refused it.";
  ApiResult r = error_result_text(kRefused);
  EXPECT_EQ(r.Data, "Server refused connect,please contact us");
  EXPECT_EQ(r.Error, kRefused);
}

TEST_F(ErrorMapperTest, CaseMatters) {
  ApiResult r = error_result(Error("I/O TIMEOUT"));
  EXPECT_EQ(r.Data, "I/O TIMEOUT");
}

TEST_F(ErrorMapperTest, AKeyAsTextIsTranslatedAndKept) {
  ApiResult r = error_result(Error("dev_mode"));
  EXPECT_EQ(r.Data, "Please go to Settings → Privacy & Security → turn on Developer Mode");
  EXPECT_EQ(r.Error, "dev_mode");
}

TEST_F(ErrorMapperTest, UnknownTextIsShownAsItIs) {
  ApiResult r = error_result(Error("something odd happened"));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, "something odd happened");
  EXPECT_EQ(r.Error, "something odd happened");
}

TEST_F(ErrorMapperTest, NoErrorGivesTheDefaultMessage) {
  for (ApiResult r : {error_result_none(), error_result_text("")}) {
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Data, i18n::localize("operation_fail"));
    EXPECT_NE(r.Data, "");
    EXPECT_EQ(r.Error, "");
  }
}

TEST_F(ErrorMapperTest, LanguageOfTheMomentDecides) {
  Error e("config is incomplete: \"dataPath\" is empty");
  EXPECT_EQ(error_result(e).Data, "Config file is incomplete. Delete ~/tobrin/config.yaml and restart");
  ASSERT_TRUE(i18n::select_language("zh-CN"));
  ApiResult r = error_result(e);
  EXPECT_EQ(r.Data, "配置文件不完整，请删除 ~/tobrin/config.yaml 后重新启动");
  EXPECT_EQ(r.Error, "config is incomplete: \"dataPath\" is empty");
}

TEST_F(ErrorMapperTest, EnvelopeJsonKeepsItsKeyOrder) {
  EXPECT_EQ(ok().to_json().dump(), R"({"Status":0,"Data":null,"Error":""})");
  EXPECT_EQ(ok(nlohmann::json{{"b", 1}}).to_json().dump(), R"({"Status":0,"Data":{"b":1},"Error":""})");
  // The payload's own order survives the envelope.
  EXPECT_EQ(ok(nlohmann::ordered_json{{"b", 1}, {"a", 2}}).to_json().dump(),
            R"({"Status":0,"Data":{"b":1,"a":2},"Error":""})");
  EXPECT_EQ(error_result_text("x").to_json().dump(), R"({"Status":1,"Data":"x","Error":"x"})");
}

}  // namespace
}  // namespace tobrin::core
