// The image-mounter client against the simulated device (usbmux, lockdown
// and the simulated image mounter), and the signing server on a local TLS
// server for the personalised mount.
#include "device/ddi/image_mounter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "http/testing/https_test_support.h"
#include "device/ddi/mounter_words.h"
#include "device/ddi/store.h"
#include "device/testing/sim_fixture.h"
#include "plist/message_codec.h"
#include "plist/plist.h"
#include "testing/devsim/ddi/mounter_sim.h"
#include "testing/devsim/device.h"
#include "testing/test_util/log_capture.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::ddi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devsim::ddi::MounterSim;
using test_util::TempDir;

// The same size and seed give the same bytes, so a test can rebuild the expected content and need
// not keep it.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}
// Creates the parent folders first, because an output stream does not make them and would write
// nothing.
void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}
Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

using test_util::LogCapture;

class MounterSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto devices = manager.list();
    ASSERT_TRUE(devices) << devices.error().text();
    // Guards the front() below, which is undefined on an empty list.
    ASSERT_FALSE(devices->empty());
    device = devices->front();
  }
  // Takes no lock. The simulated device works on the same fields while a client is talking to it,
  // so tests hold its mu around their changes.
  MounterSim& sim() { return fixture.sim().device(device->udid)->extension<MounterSim>(); }
  // Makes a new connection on each call. It uses EXPECT because the fatal ASSERT forms need a
  // function that returns void; a failure is recorded and gives null.
  std::unique_ptr<ImageMounterClient> open(MounterTimeouts t = {}) {
    auto c = ImageMounterClient::open(ctx, device.get(), t);
    EXPECT_TRUE(c) << c.error().text();
    return c ? std::move(*c) : nullptr;
  }
  // Writes the image with seed 7, which a test must repeat to rebuild the bytes, and puts the
  // signature beside it under the name that read_image_signature derives.
  fs::path classic_image(std::size_t size) {
    fs::path image = fs::path(dir.path()) / "16.7" / "DeveloperDiskImage.dmg";
    write_file(image, random_bytes(size, 7));
    write_file(image.string() + ".signature", "classic signature");
    return image;
  }

  device::testing::SimFixture fixture;
  // Built from the fixture, so it has to be declared after it; members are initialised in order of
  // declaration.
  DeviceManager manager = fixture.manager();
  DevicePtr device;
  Context ctx = Context().with_timeout(20s);
  TempDir dir;
};

TEST_F(MounterSimTest, DeveloperModeState) {
  EXPECT_EQ(open()->is_dev_mode_enabled().value(), true);
  {
    // The inner block releases the lock before the next client call, for which the simulator has
    // to answer.
    std::lock_guard lock(sim().mu);
    sim().developer_mode = false;
  }
  EXPECT_EQ(open()->is_dev_mode_enabled().value(), false);
}

TEST_F(MounterSimTest, ClassicMountUploadsEveryByteThenUnmounts) {
  // Three MiB and one byte, 3145729 in all: the last byte falls past a progress mark and checks
  // that the end is logged on its own.
  const std::size_t size = 3 * 1048576 + 1;
  fs::path image = classic_image(size);
  LogCapture logs;
  auto c = open();
  auto mounted = c->mount_developer_image(image);
  ASSERT_TRUE(mounted) << mounted.error().text();
  {
    std::lock_guard lock(sim().mu);
    EXPECT_EQ(sim().announced_size, size);
    EXPECT_EQ(sim().upload, as_bytes(random_bytes(size, 7)));
    EXPECT_EQ(sim().upload_signature, as_bytes("classic signature"));
    ASSERT_EQ(sim().mounted.size(), 1u);
    EXPECT_EQ(sim().mounted[0].type, mounter::kTypeDeveloper);
  }
  // The successful mount hung up (the device reads it after our return).
  auto last_command = [&] {
    std::lock_guard lock(sim().mu);
    return sim().requests.back().find(mounter::kCommand)->as<plist::String>().value;
  };
  // The hang-up has no reply, so the mount can return before the simulator has recorded it. The
  // poll waits at most 5 seconds, and each pass takes and releases the lock, leaving the simulator
  // room to add the request.
  for (auto until = Clock::now() + 5s; last_command() != mounter::kHangup && Clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(last_command(), mounter::kHangup);
  // One entry for each of the three MiB marks, then one for the full length.
  EXPECT_EQ(logs.values("sent"), (std::vector<std::string>{"1048576", "2097152", "3145728", "3145729"}));

  auto c2 = open();
  auto list = c2->list_images(mounter::kTypeDeveloper);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], as_bytes("classic signature"));
  ASSERT_TRUE(c2->unmount_developer_image());
  EXPECT_TRUE(sim().mounted.empty());
  // Nothing mounted any more: the device's "no matching entry" counts as done.
  EXPECT_TRUE(open()->unmount_developer_image());
}

TEST_F(MounterSimTest, RefusalsReachTheCaller) {
  fs::path image = classic_image(50000);
  {
    std::lock_guard lock(sim().mu);
    sim().refuse_mount = "ImageMountFailed";
  }
  auto r = open()->mount_developer_image(image);
  ASSERT_FALSE(r);
  // The reply's error entry and its detailed text are both expected in the message. The second
  // phrase is not among the client's own words, so finding it shows that the device's detail got
  // through.
  EXPECT_NE(r.error().text().find("ImageMountFailed"), std::string::npos) << r.error().text();
  EXPECT_NE(r.error().text().find("the device refused the image"), std::string::npos);

  // This file does not exist either, but the ending is checked first, so the error speaks of
  // ".dmg" and not of a missing file.
  auto bad = open()->mount_developer_image(fs::path(dir.path()) / "image.img");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find(".dmg"), std::string::npos);
}

TEST_F(MounterSimTest, AStalledReaderGivesTheTimeLimitError) {
  // The 8388608 bytes must exceed what the buffers between both ends can hold; otherwise every
  // write would succeed and nothing would time out.
  fs::path image = classic_image(8 << 20);
  {
    std::lock_guard lock(sim().mu);
    sim().stall_after = 100000;
    sim().stall_reply_detail = "storage is full";
  }
  auto start = Clock::now();
  // The reply limit keeps its default of two minutes. Only the stalled write and the fetch of the
  // device's reason are shortened.
  auto r = open({.write = 300ms, .upload_reply = 500ms})->mount_developer_image(image);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text();
  // The number of bytes sent depends on buffering, so the match begins after it.
  EXPECT_NE(r.error().text().find("of 8388608 bytes: storage is full"), std::string::npos) << r.error().text();
  // Far below the default write limit of 30 seconds, so this also shows that the shortened limits
  // were used.
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(MounterSimTest, ASlowReaderStillReceivesEverything) {
  fs::path image = classic_image(600000);
  {
    std::lock_guard lock(sim().mu);
    sim().read_delay = 2ms;
  }
  // The 2 seconds apply to the progress of single chunks and not to the whole upload; the limit is
  // renewed at steps of 200 ms.
  ASSERT_TRUE(open({.write = 2s})->mount_developer_image(image));
  std::lock_guard lock(sim().mu);
  EXPECT_EQ(sim().received, 600000u);
}

TEST_F(MounterSimTest, AnUnmountEndedByTheDeviceCountsAsDone) {
  {
    std::lock_guard lock(sim().mu);
    sim().drop_on_unmount = true;
  }
  // The closed connection arrives as an end of stream in place of a reply, which the unmount
  // accepts.
  EXPECT_TRUE(open()->unmount_developer_image());
}

TEST_F(MounterSimTest, WithoutADeviceNothingIsOpened) {
  auto c = ImageMounterClient::open(ctx, nullptr);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is(kErrNoDevice));
}

// ---- exchanges on a scripted peer

TEST(MounterPeerTest, ASilentDeviceGivesTheTimeLimitError) {
  // The peer must stay connected after reading the request. If it closed, the client would see an
  // end of stream and not a time-out.
  device::testing::ScriptedPeer peer([](net::FdStream& far) {
    (void)plist::MessageCodec().decode(far);  // the request, never answered
    Bytes b(1);
    (void)far.read(b);  // until the client closes
  });
  ImageMounterClient c(peer.take(), {.reply = 200ms});
  auto r = c.is_dev_mode_enabled();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout());
  // 200 ms is no whole number of seconds, so the limit is printed in milliseconds.
  EXPECT_NE(r.error().text().find("no reply within 200ms"), std::string::npos) << r.error().text();
  c.close();
}

TEST(MounterPeerTest, AnUnmountThatCannotBeSentFails) {
  device::testing::ScriptedPeer peer([](net::FdStream& far) { far.close(); });
  // Waits until the far end is closed. Otherwise the request could still be written into a buffer,
  // and the end of stream that followed would count as a finished unmount.
  peer.join();
  ImageMounterClient c(peer.take());
  // The listing inside the unmount fails too, but that is passed over; the error expected here
  // comes from writing the unmount request itself.
  auto r = c.unmount_developer_image();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("send UnmountImage"), std::string::npos) << r.error().text();
}

TEST(FindImageFileTest, PreferredBaseNameThenCandidates) {
  TempDir dir;
  fs::path d = dir.path();
  write_file(d / "Image.dmg", "i");
  write_file(d / "empty.trustcache", "");
  fs::create_directories(d / "Image.dmg.trustcache");  // a folder is skipped
  // There is no "Restore" folder here, so the match comes from the base name of the preferred
  // path.
  EXPECT_EQ(find_image_file(d, "Restore/Image.dmg", kImageCandidates), d / "Image.dmg");
  // Neither the path nor its base name exists, so the first candidate is found.
  EXPECT_EQ(find_image_file(d, "x/none.dmg", kImageCandidates), d / "Image.dmg");
  std::array<std::string_view, 2> cands = {"Image.dmg.trustcache", "empty.trustcache"};
  // With no preferred name the candidates decide: the first is a folder and is passed over, the
  // second is empty and still counts.
  EXPECT_EQ(find_image_file(d, "", cands), d / "empty.trustcache");
  EXPECT_EQ(find_image_file(d, "", std::array<std::string_view, 1>{"none"}), d.lexically_normal());
  // With nothing found, the preferred path comes back under the folder even though it does not
  // exist, so a later error can name it.
  EXPECT_EQ(find_image_file(d, "a/b", std::array<std::string_view, 0>{}), d / "a/b");
}

// ---- the personalised mount

const char* kManifest = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>BuildIdentities</key><array>
 <dict><key>ApBoardID</key><string>0x0C</string><key>ApChipID</key><string>0x8110</string>
  <key>Manifest</key><dict>
   <key>LoadableTrustCache</key><dict><key>Digest</key><data>AQID</data>
     <key>Info</key><dict><key>Path</key><string>Firmware/Image.dmg.trustcache</string></dict></dict>
   <key>PersonalizedDMG</key><dict><key>Digest</key><data>BAUG</data>
     <key>Info</key><dict><key>Path</key><string>Image.dmg</string></dict></dict>
  </dict></dict>
</array></dict></plist>)";

class PersonalizedMountTest : public MounterSimTest {
 protected:
  void SetUp() override {
    // The base set-up chooses the device that sim() needs further down.
    MounterSimTest::SetUp();
    // The handler runs on a thread of the server, so it takes mu before it records the request. It
    // is registered before the server starts.
    tss_server.server().Post("/TSS/controller", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      tss_bodies.push_back(req.body);
      plist::Dictionary d;
      d.add(std::string(tss::kTicketKey), plist::make_data(ticket));
      Bytes xml = plist::encode_plist(plist::Value(std::move(d)), plist::Encoding::kXml).value();
      res.set_content("STATUS=0&MESSAGE=SUCCESS&REQUEST_STRING=" + std::string(xml.begin(), xml.end()), "text/plain");
    });
    tss_server.start();
    folder = fs::path(dir.path()) / "ddi27";
    write_file(folder / kBuildManifestName, kManifest);
    write_file(folder / "Image.dmg", random_bytes(1048576 + 5000, 3));
    write_file(folder / "Image.dmg.trustcache", "trust cache bytes");
    std::lock_guard lock(sim().mu);
    sim().ap_entries.add("Ap,ProductType", plist::make_string("iPhone14,2"));
    // The simulator expects the same ticket that the server hands out, so a mount succeeds unless
    // a test changes one side.
    sim().expected_ticket = ticket;
  }
  TSSClientFactory tss() {
    // The factory keeps a pointer to the fixture and must not outlive it. Each call builds a new
    // client aimed at the local server.
    return [this] {
      TSSClient c;
      c.url = tss_server.base("https") + "/TSS/controller?action=2";
      // The local server's certificate comes from the test's own authority, so the client has to
      // be given that authority's file.
      c.http = std::make_shared<http::Client>(http::ClientOptions{.ca_file = pki.ca_file.string()});
      // Returns at once, so a wait requested by the client does not slow the test.
      c.wait = [](int) {};
      return c;
    };
  }

  TempDir certs;
  // The order of these members matters: the certificates go into the folder above, and the server
  // below is built from their file names.
  http::testing::TestPki pki{certs.path()};
  http::testing::HttpsServer tss_server{pki.server_cert.c_str(), pki.server_key.c_str()};
  std::mutex mu;
  std::vector<std::string> tss_bodies;
  Bytes ticket = Bytes{0x30, 0x82, 0x01, 0x02, 0x99};
  fs::path folder;
};

TEST_F(PersonalizedMountTest, MountsWithTheTicketAndTheTrustCache) {
  auto r = open()->mount_personalized_image(folder, 0xABCDEF, tss());
  ASSERT_TRUE(r) << r.error().text();
  {
    std::lock_guard lock(sim().mu);
    EXPECT_EQ(sim().upload_signature, ticket);
    EXPECT_EQ(sim().upload, as_bytes(random_bytes(1048576 + 5000, 3)));
    EXPECT_EQ(sim().trust_cache, as_bytes("trust cache bytes"));
    ASSERT_EQ(sim().mounted.size(), 1u);
    EXPECT_EQ(sim().mounted[0].type, mounter::kTypePersonalized);
  }
  ASSERT_EQ(tss_bodies.size(), 1u);
  const std::string& body = tss_bodies[0];
  // The request carries the ids in decimal: 0xABCDEF from the mount call is 11259375, and chip id
  // 0x8110 is 33040.
  for (const char* part : {"<key>Ap,ProductType</key><string>iPhone14,2</string>", "<key>ApECID</key><integer>11259375</integer>",
                           "<key>ApChipID</key><integer>33040</integer>", "<key>ApSecurityDomain</key><integer>1</integer>"})
    EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;
  // The personalised image unmounts from its own mount point.
  ASSERT_TRUE(open()->unmount_developer_image());
  EXPECT_TRUE(sim().mounted.empty());
}

TEST_F(PersonalizedMountTest, ADeviceRefusalIsNoSuccess) {
  {
    std::lock_guard lock(sim().mu);
    // Only the device's expectation changes. The server still issues its usual ticket, so the
    // refusal must come from the mount and not from the signing.
    sim().expected_ticket = Bytes{1};
  }
  auto r = open()->mount_personalized_image(folder, 1, tss());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("the ticket does not personalize this image"), std::string::npos) << r.error().text();
}

TEST_F(PersonalizedMountTest, MissingDeviceIdsFailTheIdentityChoice) {
  {
    std::lock_guard lock(sim().mu);
    sim().board_id.reset();
  }
  auto r = open()->mount_personalized_image(folder, 1, tss());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("board id missing"), std::string::npos) << r.error().text();
  // No request reached the signing server, which shows that the identity is chosen before a ticket
  // is asked for.
  EXPECT_TRUE(tss_bodies.empty());
}

TEST_F(PersonalizedMountTest, AMissingImageFailsAfterTheTicket) {
  fs::remove(folder / "Image.dmg");
  auto r = open()->mount_personalized_image(folder, 1, tss());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("no such file"), std::string::npos) << r.error().text();
  // The single request fixes the order of steps: the ticket is fetched first, and the missing
  // image is noticed after that.
  EXPECT_EQ(tss_bodies.size(), 1u);
}

}  // namespace
}  // namespace tobrin::device::ddi
