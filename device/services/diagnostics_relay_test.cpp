// Diagnostics relay and springboard clients against their simulated services.
#include "device/services/diagnostics_relay.h"

#include <gtest/gtest.h>

#include "device/services/diagnostics_relay_words.h"
#include "device/services/springboard.h"
#include "device/services/springboard_words.h"
#include "testing/devsim/services/plist_services.h"
#include "testing/devsim/services/sim_connection.h"

namespace tobrin::device::services {
namespace {

using devsim::services::DiagnosticsSim;
using devsim::services::FaultMode;
using devsim::services::frame;
using devsim::services::SimConnection;
using devsim::services::SpringboardSim;
using plist::Dictionary;
using plist::Value;
namespace dg = diagnostics;

Value d(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  Dictionary out;
  for (const auto& [k, v] : entries) out.add(std::string(k), v);
  return Value(std::move(out));
}
Value s(std::string_view v) { return plist::make_string(std::string(v)); }

class DiagnosticsTest : public ::testing::Test {
 protected:
  DiagnosticsTest() { devsim::services::fill_default(ip_unused, sb_unused, sim); }
  devsim::services::InstallationProxySim ip_unused;
  SpringboardSim sb_unused;
  DiagnosticsSim sim;
  Context ctx;
  SimConnection<DiagnosticsRelayClient> conn{[this](Stream& st) { devsim::services::serve_diagnostics_relay(st, sim); }};
  DiagnosticsRelayClient& c() { return *conn.client; }
};

TEST_F(DiagnosticsTest, RegistryByClassAndByName) {
  auto battery = c().ioreg_entry_query(ctx, "IOPMPowerSource");
  ASSERT_TRUE(battery) << battery.error().text();
  const auto& props = battery->find(dg::kIORegistry)->as<Dictionary>();
  EXPECT_EQ(props.find("CycleCount")->as<plist::Integer>().value, 312u);
  auto root = c().ioreg_entry_query_name(ctx, "*");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->find(dg::kIORegistry)->as<Dictionary>().find("model-number")->as<plist::String>().value, "MQ9T3");
  auto cams = c().ioreg_entry_query(ctx, "AppleH13CamIn");
  ASSERT_TRUE(cams);
  auto storage = c().ioreg_entry_query(ctx, "AppleANS3NVMeController");
  ASSERT_TRUE(storage);

  auto reqs = sim.control.requests();
  EXPECT_EQ(reqs[0].find(dg::kEntryClass)->as<plist::String>().value, "IOPMPowerSource");
  EXPECT_EQ(reqs[1].find(dg::kEntryName)->as<plist::String>().value, "*");
  EXPECT_EQ(reqs[1].find(dg::kEntryClass), nullptr);

  auto missing = c().ioreg_entry_query(ctx, "NoSuchClass");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "diagnostics relay: request failed with status: Failure");
  EXPECT_FALSE(c().broken());

  // No status and no result: success with an empty dictionary.
  sim.control.script({frame(Value(Dictionary{}))});
  auto empty = c().ioreg_entry_query(ctx, "X");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
}

TEST_F(DiagnosticsTest, GestaltValuesAndTheUnavailableMarker) {
  auto v = c().mobile_gestalt(ctx, {"ProductType", "ChipID", "NotAKey"});
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->find("ProductType")->as<plist::String>().value, "iPhone15,2");
  EXPECT_EQ(v->find("NotAKey"), nullptr);
  EXPECT_NE(v->find(dg::kStatus), nullptr);  // the values' own status stays

  sim.gestalt_unavailable = true;
  auto un = c().mobile_gestalt(ctx, {"ProductType"});
  ASSERT_FALSE(un);
  EXPECT_TRUE(un.error().is(kGestaltUnavailable));
  sim.gestalt_unavailable = false;

  struct Case {
    const char* name;
    Value reply;
    std::string error;  // empty: success
    std::size_t size;
  };
  std::vector<Case> cases = {
      {"marker beside values",
       d({{dg::kDiagnostics, d({{dg::kMobileGestalt, d({{dg::kStatus, s(dg::kGestaltUnavailable)}, {"A", s("1")}})}})}}),
       "diagnostics relay: MobileGestalt values are unavailable", 0},
      {"no container", d({{dg::kStatus, s(dg::kSuccess)}}),
       "diagnostics relay: reply holds no diagnostics: {Status: \"Success\"}", 0},
      {"container without values dictionary",
       d({{dg::kDiagnostics, d({{dg::kStatus, s("Success")}, {"A", s("1")}, {"B", s("2")}})}}), "", 2},
      {"container holding only a status", d({{dg::kDiagnostics, d({{dg::kStatus, s("Success")}})}}),
       "diagnostics relay: reply holds no MobileGestalt values: {Diagnostics: {Status: \"Success\"}}", 0},
      {"empty values", d({{dg::kDiagnostics, d({{dg::kMobileGestalt, Value(Dictionary{})}})}}), "", 0},
      {"refused", d({{dg::kStatus, s("Failure")}}), "diagnostics relay: request failed with status: Failure", 0},
  };
  for (const auto& cs : cases) {
    sim.control.script({frame(cs.reply)});
    auto r = c().mobile_gestalt(ctx, {"A"});
    if (cs.error.empty()) {
      ASSERT_TRUE(r) << cs.name << ": " << r.error().text();
      EXPECT_EQ(r->size(), cs.size) << cs.name;
      EXPECT_EQ(r->find(dg::kStatus), nullptr) << cs.name;
    } else {
      ASSERT_FALSE(r) << cs.name;
      EXPECT_EQ(r.error().text(), cs.error) << cs.name;
    }
  }

  std::size_t before = sim.control.requests().size();
  auto none = c().mobile_gestalt(ctx, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(sim.control.requests().size(), before);  // nothing sent
}

TEST_F(DiagnosticsTest, ActionsCarryTheirOptions) {
  for (auto a : {dg::kRestart, dg::kShutdown, dg::kSleep}) ASSERT_TRUE(c().send_action(ctx, a));
  EXPECT_EQ(sim.actions, (std::vector<std::string>{"Restart", "Shutdown", "Sleep"}));
  for (const auto& r : sim.control.requests()) {
    for (auto k : {dg::kWaitForDisconnect, dg::kDisplayPass, dg::kDisplayFail})
      EXPECT_TRUE(r.find(k)->as<plist::Boolean>().value);
  }
  auto unknown = c().send_action(ctx, "Dance");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "diagnostics relay: action Dance refused: {Status: \"UnknownRequest\"}");
  sim.control.script({frame(d({{dg::kStatus, s("success")}}))});
  EXPECT_FALSE(c().send_action(ctx, dg::kRestart));  // letter case matters
}

TEST_F(DiagnosticsTest, StallAndDropBreakTheClient) {
  sim.control.faults.set(FaultMode::kStall);
  auto r = c().ioreg_entry_query(ctx.with_timeout(std::chrono::milliseconds(50)), "IOPMPowerSource");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout());
  EXPECT_TRUE(c().broken());

  DiagnosticsSim dropping;
  dropping.control.faults.set(FaultMode::kDrop);
  SimConnection<DiagnosticsRelayClient> other([&](Stream& st) { devsim::services::serve_diagnostics_relay(st, dropping); });
  auto a = other.client->send_action(ctx, dg::kRestart);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().text().starts_with("diagnostics relay: action Restart: read reply")) << a.error().text();
}

TEST(SpringboardTest, IconsAndTheirFailures) {
  devsim::services::InstallationProxySim ip;
  SpringboardSim sim;
  DiagnosticsSim dgs;
  devsim::services::fill_default(ip, sim, dgs);
  Context ctx;
  SimConnection<SpringboardClient> conn([&](Stream& st) { devsim::services::serve_springboard(st, sim); });
  auto& c = *conn.client;
  auto png = c.get_icon_png_data(ctx, "com.example.notes");
  ASSERT_TRUE(png) << png.error().text();
  EXPECT_EQ((*png)[1], 'P');
  auto second = c.get_icon_png_data(ctx, "com.apple.mobilesafari");
  ASSERT_TRUE(second);
  EXPECT_NE(*png, *second);

  auto reqs = sim.control.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].find(springboard::kCommand)->as<plist::String>().value, "getIconPNGData");
  EXPECT_EQ(reqs[0].find(springboard::kBundleId)->as<plist::String>().value, "com.example.notes");

  sim.control.script({frame(d({{springboard::kPngData, plist::make_data({})}}))});
  auto empty = c.get_icon_png_data(ctx, "x");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  sim.control.script({frame(d({{springboard::kPngData, s("not data")}}))});
  auto wrong = c.get_icon_png_data(ctx, "x");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "springboard: reply holds no icon data: {pngData: \"not data\"}");
  auto missing = c.get_icon_png_data(ctx, " com.example.notes ");  // verbatim: no trimming
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "springboard: reply holds no icon data: {}");

  sim.control.faults.set(FaultMode::kDrop);
  auto dropped = c.get_icon_png_data(ctx, "com.example.notes");
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().text().starts_with("springboard: read reply"));
  EXPECT_TRUE(c.broken());
}

}  // namespace
}  // namespace tobrin::device::services
