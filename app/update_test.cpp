// The shell's update methods on the real server client: failures driven
// against the HTTPS stand-in reach the bound call as the catalogue's text,
// and the version information follows the loaded configuration.
#include <gtest/gtest.h>

#include "app/app_service.h"
#include "i18n/catalogue.h"
#include "core/ui_context.h"
#include "server/testing/runtime_rig.h"

namespace tobrin::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server::testing::kNow;
using server::testing::spit;

class UpdateCallTest : public ::testing::Test {
 protected:
  UpdateCallTest() {
    (void)i18n::load_message_bundle();  // the test reads the texts it compares with from the same bundle
    EXPECT_TRUE(i18n::select_language("en-US"));
    core::reset_ui_context_ForTesting();
    fs::create_directories(rig_.dir() / "install");
    spit(rig_.dir() / "install" / "tobrin", "old exe");
    rig_.set_executable((rig_.dir() / "install" / "tobrin").string());
  }
  ~UpdateCallTest() override { (void)i18n::select_language("zh-CN"); }  // back to the default; the checks are done

  void offer(const std::string& url, const std::string& sha, const std::string& latest = "20261027") {
    rig_.server().serve_envelope(rig_.envelope(
        {{"latest", latest}, {"min", "20261026"}, {"url", "https://site"}, {"winUrl", url}, {"winSha256", sha}, {"iat", kNow}}));
    ASSERT_EQ(service_.check_update().Data["online"], true);
  }
  std::string package_url(const std::string& name) { return rig_.server().base() + "/pkg/" + name; }
  void serve(const std::string& bytes) {
    rig_.server().on_get([bytes](const httplib::Request&, httplib::Response& res) { res.set_content(bytes, "application/zip"); });
  }

  server::testing::RuntimeRig rig_;
  std::shared_ptr<ServerClient> client_ = runtime_server_client(rig_.options());
  AppService service_{client_};
};

TEST_F(UpdateCallTest, EachFailureReadsAsItsMessage) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* key;
  };
  const Case cases[] = {
      {"checksum", [&] { serve("zip bytes"); offer(package_url("a.zip"), std::string(64, 'f')); }, "update_checksum_mismatch"},
      {"download", [&] { rig_.server().on_get([](const httplib::Request&, httplib::Response& r) { r.status = 404; });
                         offer(package_url("a.zip"), "ab"); }, "update_download_failed"},
      {"not newer", [&] { offer(package_url("a.zip"), "ab", "20261026"); }, "update_not_newer"},
      {"outside the site", [&] { offer("https://elsewhere.example/a.zip", "ab"); }, "update_unavailable"},
      {"unwritable", [&] { offer(package_url("a.zip"), "ab"); rig_.set_executable((rig_.dir() / "gone" / "tobrin").string()); },
       "update_unsupported_here"},
  };
  auto first = service_.start_update();  // nothing loaded yet
  EXPECT_EQ(first.Status, 1);
  EXPECT_EQ(first.Data, i18n::localize("update_unavailable"));
  for (const auto& c : cases) {
    c.arrange();
    auto r = service_.start_update();
    EXPECT_EQ(r.Status, 1) << c.name;
    EXPECT_EQ(r.Data, i18n::localize(c.key)) << c.name << ": " << r.Error;
    EXPECT_NE(r.Data, c.key) << "the catalogue has no text for " << c.key;
  }
}

// An installer package is the Windows road, which this build does not have:
// the version information does not offer it and says why, and an update
// asked for anyway is refused with the same message before any download.
TEST_F(UpdateCallTest, AnInstallerPackageIsNeitherOfferedNorDownloaded) {
  serve("MZ installer");
  for (const char* name : {"setup.exe", "Setup.EXE", "tobrin.msi?v=a.zip"}) {
    offer(package_url(name), std::string(64, 'a'));
    const std::string want = i18n::localize("update_needs_zip");
    ASSERT_NE(want, "update_needs_zip") << "the catalogue has no text for update_needs_zip";
    auto info = service_.check_update().Data;
    EXPECT_EQ(info["canSelfUpdate"], false) << name;
    EXPECT_EQ(info["needUpdate"], true) << name;
    EXPECT_EQ(info["selfUpdateNote"], want) << name;
    auto r = service_.start_update();
    EXPECT_EQ(r.Status, 1) << name;
    EXPECT_EQ(r.Data, want) << name << ": " << r.Error;
  }
  ASSERT_TRUE(i18n::select_language("zh-CN"));
  EXPECT_EQ(service_.build_version_info()["selfUpdateNote"],
            "此版本只能通过 .zip 更新包自动更新，而该版本以安装程序提供，请前往官网下载。");
  EXPECT_EQ(service_.start_update().Data, "此版本只能通过 .zip 更新包自动更新，而该版本以安装程序提供，请前往官网下载。");
  ASSERT_TRUE(i18n::select_language("en-US"));
  for (const auto& g : rig_.server().gets()) EXPECT_FALSE(g.path.starts_with("/pkg/")) << g.path;
  EXPECT_EQ(server::testing::slurp(rig_.dir() / "install" / "tobrin"), "old exe");
}

TEST_F(UpdateCallTest, VersionInformationFollowsTheLoadedConfiguration) {
  offer(" " + package_url("a.zip") + " ", "AB");
  auto info = service_.build_version_info();
  EXPECT_EQ(info["loaded"], true);
  EXPECT_EQ(info["needUpdate"], true);
  EXPECT_EQ(info["forceUpdate"], false);
  EXPECT_EQ(info["canSelfUpdate"], true);
  EXPECT_EQ(info["selfUpdateNote"], "");
  EXPECT_EQ(info["pkgUrl"], package_url("a.zip"));
  EXPECT_EQ(info["url"], "https://site");
  rig_.set_executable("");
  EXPECT_EQ(service_.build_version_info()["canSelfUpdate"], false);
  EXPECT_EQ(service_.build_version_info()["selfUpdateNote"], i18n::localize("update_unsupported_here"));
}

}  // namespace
}  // namespace tobrin::app
