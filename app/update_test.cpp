// The shell's update methods on the real server client: failures driven
// against the HTTPS stand-in reach the bound call as the catalogue's text,
// and the version information follows the loaded configuration.
#include <gtest/gtest.h>

#include "app/app_service.h"
#include "core/catalogue.h"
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
    (void)core::load_message_bundle();  // the test reads the texts it compares with from the same bundle
    EXPECT_TRUE(core::select_language("en-US"));
    core::reset_ui_context_ForTesting();
    fs::create_directories(rig_.dir() / "install");
    spit(rig_.dir() / "install" / "tobrin", "old exe");
    rig_.set_executable((rig_.dir() / "install" / "tobrin").string());
  }
  ~UpdateCallTest() override { (void)core::select_language("zh-CN"); }  // back to the default; the checks are done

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
  EXPECT_EQ(first.Data, core::localize("update_unavailable"));
  for (const auto& c : cases) {
    c.arrange();
    auto r = service_.start_update();
    EXPECT_EQ(r.Status, 1) << c.name;
    EXPECT_EQ(r.Data, core::localize(c.key)) << c.name << ": " << r.Error;
    EXPECT_NE(r.Data, c.key) << "the catalogue has no text for " << c.key;
  }
}

// An installer package is the Windows road, which this build does not have.
TEST_F(UpdateCallTest, AnInstallerPackageCannotBeApplied) {
  std::string bytes = "MZ installer";
  serve(bytes);
  std::string sha = server::testing::python(
      {"-c", "import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest())", bytes}).substr(0, 64);
  offer(package_url("setup.exe"), sha);
  auto r = service_.start_update();
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, core::localize("update_apply_failed"));
  EXPECT_NE(r.Error.find("installer packages cannot be run"), std::string::npos) << r.Error;
  EXPECT_EQ(server::testing::slurp(rig_.dir() / "install" / "tobrin"), "old exe");
}

TEST_F(UpdateCallTest, VersionInformationFollowsTheLoadedConfiguration) {
  offer(" " + package_url("a.zip") + " ", "AB");
  auto info = service_.build_version_info();
  EXPECT_EQ(info["loaded"], true);
  EXPECT_EQ(info["needUpdate"], true);
  EXPECT_EQ(info["forceUpdate"], false);
  EXPECT_EQ(info["canSelfUpdate"], true);
  EXPECT_EQ(info["pkgUrl"], package_url("a.zip"));
  EXPECT_EQ(info["url"], "https://site");
  rig_.set_executable("");
  EXPECT_EQ(service_.build_version_info()["canSelfUpdate"], false);
}

}  // namespace
}  // namespace tobrin::app
