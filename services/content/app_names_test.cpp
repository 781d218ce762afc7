#include "services/content/app_names.h"

#include "device/services/installation_proxy_words.h"
#include "plist/plist.h"
#include "services/backup/testing/service_sim_fixture.h"
#include "testing/devsim/services/device_services.h"

namespace tobrin::services::content {
namespace {

namespace attr = device::services::installation_proxy::attr;

class AppNamesSim : public backup::testing::SelectedDeviceSim {
 protected:
  devsim::services::InstallationProxySim& proxy() {
    return device().extension<devsim::services::DeviceServicesSim>().installation_proxy;
  }
  void add_app(const std::string& id, const std::string& display, const std::string& name, const std::string& type) {
    std::lock_guard lock(proxy().mu);
    plist::Dictionary a;
    a.add(std::string(attr::kBundleIdentifier), plist::make_string(id));
    if (!display.empty()) a.add(std::string(attr::kBundleDisplayName), plist::make_string(display));
    if (!name.empty()) a.add(std::string(attr::kBundleName), plist::make_string(name));
    a.add(std::string(attr::kApplicationType), plist::make_string(type));
    proxy().apps.push_back(std::move(a));
  }
};

TEST_F(AppNamesSim, NoSelectedDeviceGivesNoNames) {
  const auto loaded = load_installed_app_names(*access_);
  EXPECT_TRUE(loaded.names->empty());
  EXPECT_TRUE(loaded.user_apps->empty());
}

TEST_F(AppNamesSim, NamesComeFromTheDevicesUserAndSystemApps) {
  select();
  add_app("  com.example.pad  ", "  Pad  ", "PadName", "User");
  add_app("com.example.bare", "   ", "", "System");
  add_app("com.example.named", "", "Only Name", "System");
  add_app("   ", "Blank", "", "User");
  const auto loaded = load_installed_app_names(*access_);
  const AppNames& names = *loaded.names;
  EXPECT_EQ(names.at("com.example.notes"), "Notes Plus");
  EXPECT_EQ(names.at("com.apple.Preferences"), "Settings");
  EXPECT_EQ(names.at("com.example.pad"), "Pad");
  EXPECT_EQ(names.at("com.example.bare"), "com.example.bare");
  EXPECT_EQ(names.at("com.example.named"), "Only Name");
  EXPECT_EQ(names.count(""), 0u);
  EXPECT_EQ(*loaded.user_apps,
            (std::set<std::string>{"com.example.chat", "com.example.maps", "com.example.notes", "com.example.pad"}));
}

TEST_F(AppNamesSim, EmptyStoredNamesAreLoadedForEachCallAndNotKept) {
  select();
  AppNameStore store;
  EXPECT_EQ(store.names_for_call(*access_)->at("com.example.chat"), "Chatter");
  add_app("com.example.late", "Late", "", "User");
  EXPECT_EQ(store.names_for_call(*access_)->at("com.example.late"), "Late");  // asked again

  ASSERT_EQ(store.PreloadInstalledAppNameMap(*access_).Status, 0);
  add_app("com.example.later", "Later", "", "User");
  const auto stored = store.names_for_call(*access_);
  EXPECT_EQ(stored->count("com.example.later"), 0u);  // the preloaded map serves
  EXPECT_EQ(stored->at("com.example.late"), "Late");
}

TEST_F(AppNamesSim, AStalledDeviceGivesNoNamesWithinTheLimit) {
  select();
  proxy().control.faults.set(devsim::services::FaultMode::kStall);
  const auto loaded = load_installed_app_names(*access_, std::chrono::milliseconds(1500));
  EXPECT_TRUE(loaded.names->empty());
}

}  // namespace
}  // namespace tobrin::services::content
