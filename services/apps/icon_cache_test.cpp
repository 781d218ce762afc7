// The content-named icon store and the device indexes, and icons served by
// the icon middleware, alone and over the bridge.
#include "services/apps/icon_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "http/https_client.h"
#include "core/config.h"
#include "platform/bridge.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::apps {
namespace {

namespace fs = std::filesystem;
using device::services::AppRecord;

class IconCacheTest : public ::testing::Test {
 protected:
  // The file behind an icon URL.
  static std::string file_of(const std::string& url) { return icon_file_path(url.substr(kIconPathPrefix.size())); }
  void SetUp() override {
    reset_icon_cache_ForTesting();
    auto store = std::make_shared<core::ConfigStore>(dir.file("config.yaml"));
    store->set(core::kDataPathKey, dir.file("data"));
    core::set_config_store(store);
    set_icon_clock_ForTesting([] { return std::int64_t{1700000000}; });
  }
  AppRecord app(std::string id, std::string short_v, std::string v) {
    AppRecord a;
    a.bundle_id = std::move(id);
    a.bundle_short_version = std::move(short_v);
    a.bundle_version = std::move(v);
    return a;
  }
  test_util::TempDir dir;
  const std::string udid = "00008110-000A1C2E3F40801E";
};

TEST_F(IconCacheTest, FileNamesAreTheContentDigest) {
  EXPECT_EQ(icon_file_name(as_bytes("abc")), "a9993e364706816a.png");
  std::string a = write_icon_file(as_bytes("image one"));
  EXPECT_EQ(a, icon_file_name(as_bytes("image one")));
  EXPECT_EQ(write_icon_file(as_bytes("image one")), a);  // stored once
  EXPECT_EQ(write_icon_file({}), "");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(icon_cache_dir() + "/files")) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{a});  // no temporary file left behind
}

TEST_F(IconCacheTest, FreshStaleAndMissing) {
  remember_app_versions(udid, {app("com.x.A", "1.0", "10"), app("com.x.b", "2.0", "20"), app("com.x.c", "1", "1")});
  auto stored = store_icons(udid, {{"com.x.A", Bytes{1, 2, 3}}, {"com.x.b", Bytes{4, 5}}, {"com.x.c", Bytes{}}});
  EXPECT_EQ(stored.size(), 2u);
  touch_icon_index(udid, {"com.x.c"});  // the device has none for c
  // The index file: lower-cased names in byte order, f/v/ts.
  std::ifstream in(icon_cache_dir() + "/devices/" + udid + ".json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\"com.x.a\":{\"f\":\"" + icon_file_name(ByteView(Bytes{1, 2, 3})) +
                      "\",\"v\":\"1.0/10\",\"ts\":1700000000},\"com.x.b\":{\"f\":\"" +
                      icon_file_name(ByteView(Bytes{4, 5})) +
                      "\",\"v\":\"2.0/20\",\"ts\":1700000000},\"com.x.c\":{\"f\":\"\",\"v\":\"1/1\",\"ts\":1700000000}}");

  remember_app_versions(udid, {app("com.x.b", "2.1", "21")});  // b was updated on the device
  auto c = cached_icons_for_apps(udid, {"com.x.A", "com.x.b", "com.x.c", "com.x.d"}, false);
  EXPECT_EQ(c.fresh.size(), 1u);
  EXPECT_EQ(c.fresh["com.x.A"], stored["com.x.A"]);  // keyed as asked, looked up lower-cased
  EXPECT_EQ(c.stale.size(), 1u);
  EXPECT_TRUE(c.stale.contains("com.x.b"));
  // Outdated, icon-less and unknown apps are all to be found again (icon-less
  // ones from other devices and the App Store).
  EXPECT_EQ(c.missing, (std::vector<std::string>{"com.x.b", "com.x.c", "com.x.d"}));

  // A stored file that vanished counts as missing, and its entry goes.
  fs::remove(file_of(stored["com.x.A"]));
  EXPECT_EQ(cached_icons_for_apps(udid, {"com.x.A"}, false).missing, std::vector<std::string>{"com.x.A"});
  reset_icon_cache_ForTesting();
  EXPECT_EQ(icons_to_ask_device(udid, {"com.x.A"}, false), std::vector<std::string>{"com.x.A"});
  std::ifstream after(icon_cache_dir() + "/devices/" + udid + ".json");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}).find("com.x.a"), std::string::npos);
  // Force asks for all and still offers the stored icon until a new one comes.
  auto forced = cached_icons_for_apps(udid, {"com.x.b", "com.x.c"}, true);
  EXPECT_EQ(forced.missing, (std::vector<std::string>{"com.x.b", "com.x.c"}));
  EXPECT_EQ(forced.stale["com.x.b"], stored["com.x.b"]);
  EXPECT_TRUE(forced.fresh.empty());

  // The index survives the process (read back from disk).
  reset_icon_cache_ForTesting();
  auto again = cached_icons_for_apps(udid, {"com.x.b"}, false);
  EXPECT_TRUE(again.fresh.contains("com.x.b"));  // no versions remembered: any stored icon is current
}

TEST_F(IconCacheTest, ARecordedIconIsNeverReplacedByNothing) {
  remember_app_versions(udid, {app("com.x.a", "1", "1"), app("com.x.b", "1", "1")});
  auto stored = store_icons(udid, {{"com.x.a", Bytes{1}}});
  // Empty bytes and a "no icon" record both leave the recorded icon alone.
  EXPECT_TRUE(store_icons(udid, {{"com.x.a", Bytes{}}}).empty());
  touch_icon_index(udid, {"com.x.a", "com.x.b"});
  auto c = cached_icons_for_apps(udid, {"com.x.a", "com.x.b"}, false);
  EXPECT_EQ(c.fresh["com.x.a"], stored["com.x.a"]);
  EXPECT_EQ(c.missing, std::vector<std::string>{"com.x.b"});
  // Which apps the device is asked for: not b (no icon at this version),
  // a only for its file to be checked again, everything when forced, and b
  // again once its version changed.
  EXPECT_EQ(icons_to_ask_device(udid, {"com.x.a", "com.x.b", "com.x.new"}, false),
            (std::vector<std::string>{"com.x.a", "com.x.new"}));
  EXPECT_EQ(icons_to_ask_device(udid, {"com.x.b"}, true), std::vector<std::string>{"com.x.b"});
  remember_app_versions(udid, {app("com.x.b", "2", "2")});
  EXPECT_EQ(icons_to_ask_device(udid, {"com.x.b"}, false), std::vector<std::string>{"com.x.b"});
}

TEST_F(IconCacheTest, ChangedNamesOnlyNewImages) {
  std::map<std::string, std::string> changed;
  (void)store_icons(udid, {{"com.x.a", Bytes{1}}, {"com.x.b", Bytes{2}}}, &changed);  // only `changed` counts here
  EXPECT_EQ(changed.size(), 2u);
  changed.clear();
  auto all = store_icons(udid, {{"com.x.a", Bytes{1}}, {"com.x.b", Bytes{3}}}, &changed);
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(changed, (std::map<std::string, std::string>{{"com.x.b", all["com.x.b"]}}));
  fs::remove(file_of(all["com.x.a"]));  // the recorded file has gone: storing it again is a change
  changed.clear();
  (void)store_icons(udid, {{"com.x.a", Bytes{1}}}, &changed);  // only `changed` counts here
  EXPECT_TRUE(changed.contains("com.x.a"));
}

TEST_F(IconCacheTest, IconsFromOtherDevicesNeverTheDevicesOwn) {
  const std::string other = "00008030-001122334455667E";
  auto mine = store_icons(udid, {{"com.x.mine", Bytes{7}}});
  auto theirs = store_icons(other, {{"com.x.a", Bytes{8}}});
  touch_icon_index(other, {"com.x.none"});
  // Read back from disk by a fresh process: the other index is found by listing the folder.
  reset_icon_cache_ForTesting();
  std::vector<std::string> ids = {"COM.X.A", "com.x.mine", "com.x.none", "com.x.unknown"};
  EXPECT_EQ(icons_from_other_devices(udid, ids), (std::map<std::string, std::string>{{"COM.X.A", theirs["com.x.a"]}}));
  EXPECT_EQ(icons_from_other_devices(other, ids),
            (std::map<std::string, std::string>{{"com.x.mine", mine["com.x.mine"]}}));
  EXPECT_EQ(icons_from_other_devices("", ids).size(), 2u);  // no device selected: every device is another
  // A folder entry with an unsafe or foreign name is not an index.
  std::ofstream(icon_cache_dir() + "/devices/bad name.json") << R"({"com.x.u":{"f":")" << theirs["com.x.a"] << R"(","v":"","ts":1}})";
  reset_icon_cache_ForTesting();
  EXPECT_FALSE(icons_from_other_devices(udid, {"com.x.u"}).contains("com.x.u"));
}

TEST_F(IconCacheTest, WantedAppsAreMissingOutdatedOrLost) {
  remember_app_versions(udid, {app("com.x.a", "1", "1"), app("com.x.b", "1", "1"), app("com.x.c", "1", "1")});
  auto stored = store_icons(udid, {{"com.x.a", Bytes{1}}, {"com.x.b", Bytes{2}}});
  touch_icon_index(udid, {"com.x.c"});
  std::vector<AppRecord> apps = {app("com.x.a", "1", "1"), app("com.x.b", "1", "2"), app("com.x.c", "1", "1"),
                                 app("com.x.d", "1", "1"), app("", "1", "1")};
  EXPECT_EQ(icons_wanted_for_apps(udid, apps), (std::vector<std::string>{"com.x.b", "com.x.d"}));
  fs::remove(file_of(stored["com.x.a"]));
  EXPECT_EQ(icons_wanted_for_apps(udid, apps), (std::vector<std::string>{"com.x.a", "com.x.b", "com.x.d"}));
  EXPECT_TRUE(icons_wanted_for_apps("../evil", apps).empty());
}

TEST_F(IconCacheTest, UnsafeDeviceNamesAndBadIndexesStoreNothing) {
  EXPECT_TRUE(store_icons("../evil", {{"a", Bytes{1}}}).empty());
  EXPECT_EQ(cached_icons_for_apps("../evil", {"a"}, false).missing, std::vector<std::string>{"a"});
  fs::create_directories(icon_cache_dir() + "/devices");
  std::ofstream(icon_cache_dir() + "/devices/" + udid + ".json") << "{not json";
  EXPECT_EQ(cached_icons_for_apps(udid, {"a"}, false).missing, std::vector<std::string>{"a"});
}

TEST_F(IconCacheTest, IconMiddlewareServesStoredPngFilesOnly) {
  auto urls = store_icons(udid, {{"com.x.a", Bytes{0x89, 'P', 'N', 'G'}}});
  const std::string url = urls["com.x.a"];
  ASSERT_TRUE(url.starts_with(kIconPathPrefix)) << url;
  const std::string name = url.substr(kIconPathPrefix.size());
  std::ofstream(icon_file_path("notes.txt")) << "text";

  EXPECT_FALSE(icon_http_answer("/assets/app.js"));  // not ours: the asset server goes on
  EXPECT_FALSE(icon_http_answer("/appicons/x.png"));
  auto ok = icon_http_answer(url);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->content_type, "image/png");
  EXPECT_EQ(ok->body, std::string("\x89PNG"));
  struct Case {
    std::string path;
  } refused[] = {
      {std::string(kIconPathPrefix) + "missing.png"},  // no such file
      {std::string(kIconPathPrefix) + "notes.txt"},    // not a .png
      {std::string(kIconPathPrefix) + "x.PNG"},        // letter case counts
      {std::string(kIconPathPrefix) + "../files/" + name},
      {std::string(kIconPathPrefix) + "sub/" + name},
      {std::string(kIconPathPrefix)},
      {std::string(kIconRoutePrefix) + "files"},
  };
  for (const auto& c : refused) {
    auto a = icon_http_answer(c.path);
    ASSERT_TRUE(a) << c.path;
    EXPECT_EQ(a->status, 404) << c.path;
    EXPECT_EQ(a->body, "404 page not found\n") << c.path;
  }
}

TEST_F(IconCacheTest, IconIsServedOverTheBridge) {
  auto urls = store_icons(udid, {{"com.x.a", Bytes{0x89, 'P', 'N', 'G', 1, 2, 3}}});
  ASSERT_EQ(urls.size(), 1u);
  platform::BridgeOptions o;
  o.middleware = [](std::string_view path) -> std::optional<platform::HttpAnswer> {
    auto a = icon_http_answer(path);
    if (!a) return std::nullopt;
    return platform::HttpAnswer{a->status, a->content_type, a->body, a->headers};
  };
  o.on_call = [](int, const nlohmann::json&) -> Result<nlohmann::ordered_json> { return nlohmann::ordered_json(nullptr); };
  o.assets = [](std::string_view) -> std::optional<frontend::Asset> { return std::nullopt; };
  auto bridge = platform::Bridge::start(std::move(o));
  ASSERT_TRUE(bridge) << bridge.error().text();
  http::Client client(http::ClientOptions{.proxy_from_environment = false});
  http::Request req;
  req.url = (*bridge)->origin() + urls["com.x.a"];
  req.headers = {{"X-Tobrin-Token", (*bridge)->token()}};
  auto r = client.send(req);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, (Bytes{0x89, 'P', 'N', 'G', 1, 2, 3}));
}

}  // namespace
}  // namespace tobrin::services::apps
