// The personalised mount on the iOS 17 road: the image mounter opened
// through the device's tunnel (simulator as its own process), the ticket
// from a local signing server.
#include <gtest/gtest.h>

#include <fstream>

#include "http/testing/https_test_support.h"
#include "device/ddi/image_mounter.h"
#include "device/ddi/mounter_words.h"
#include "device/ddi/store.h"
#include "device/tunnel/testing/sim_process.h"
#include "device/tunnel/tunnel.h"
#include "device/tunnel/words.h"
#include "plist/plist.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::ddi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUdid = "00008120-000000000000D017";

std::string scenario() {
  return std::string("devices:\n  - udid: ") + kUdid +
         "\n    values:\n      \"\": {DeviceName: Tunnel iPhone, ProductVersion: \"17.4\", ProductType: \"iPhone15,2\"}\n"
         "    services:\n      " + std::string(tunnel::words::kTunnelService) + ": {}\n      " +
         std::string(mounter::kServiceName) + ": {}\n";
}

void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

TEST(TunnelMountTest, PersonalizedImageThroughTheTunnel) {
  tunnel::testing::SimProcess sim(scenario());
  ASSERT_TRUE(sim.running());
  DevicePtr dev = sim.device(kUdid);
  ASSERT_TRUE(dev);
  Context ctx = Context().with_timeout(20s);
  auto t = tunnel::start_tunnel(ctx, *dev);
  ASSERT_TRUE(t) << t.error().text();
  dev->set_tunnel(*t);

  test_util::TempDir dir;
  http::testing::TestPki pki(dir.path());
  http::testing::HttpsServer tss_server(pki.server_cert.c_str(), pki.server_key.c_str());
  const Bytes ticket = {0x30, 0x82, 0x11};
  tss_server.server().Post("/TSS/controller", [&](const httplib::Request&, httplib::Response& res) {
    plist::Dictionary d;
    d.add(std::string(tss::kTicketKey), plist::make_data(ticket));
    Bytes xml = plist::encode_plist(plist::Value(std::move(d)), plist::Encoding::kXml).value();
    res.set_content("STATUS=0&MESSAGE=SUCCESS&REQUEST_STRING=" + std::string(xml.begin(), xml.end()), "text/plain");
  });
  tss_server.start();

  fs::path folder = fs::path(dir.path()) / "ddi27";
  write_file(folder / kBuildManifestName,
             R"(<plist version="1.0"><dict><key>BuildIdentities</key><array><dict>
             <key>ApBoardID</key><string>0x0C</string><key>ApChipID</key><string>0x8110</string>
             <key>Manifest</key><dict><key>PersonalizedDMG</key><dict><key>Digest</key><data>AQ==</data>
             <key>Info</key><dict><key>Path</key><string>Image.dmg</string></dict></dict></dict>
             </dict></array></dict></plist>)");
  write_file(folder / "Image.dmg", std::string(300000, 'd'));
  write_file(folder / "Image.dmg.trustcache", "tc");

  {
    auto client = ImageMounterClient::open(ctx, dev.get());
    ASSERT_TRUE(client) << client.error().text();
    EXPECT_EQ((*client)->is_dev_mode_enabled().value(), true);
  }
  {
    auto client = ImageMounterClient::open(ctx, dev.get());
    ASSERT_TRUE(client) << client.error().text();
    auto r = (*client)->mount_personalized_image(folder, 7, [&] {
      TSSClient c;
      c.url = tss_server.base("https") + "/TSS/controller?action=2";
      c.http = std::make_shared<http::Client>(http::ClientOptions{.ca_file = pki.ca_file.string()});
      return c;
    });
    ASSERT_TRUE(r) << r.error().text();
  }
  {
    auto client = ImageMounterClient::open(ctx, dev.get());
    ASSERT_TRUE(client);
    auto list = (*client)->list_images(mounter::kTypePersonalized);
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front(), ticket);
    EXPECT_TRUE((*client)->unmount_developer_image());
  }
  dev->set_tunnel(nullptr);
  (*t)->close();
}

}  // namespace
}  // namespace tobrin::device::ddi
