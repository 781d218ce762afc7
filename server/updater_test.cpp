// The update road in a temporary installation: packages from the HTTPS
// stand-in, the checks before the download, attempts and their pauses, the
// events the window sees, the swap beside the executable and the clean-up
// at the next start.
#include "server/updater.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "core/testing/recording_ui.h"
#include "core/ui_context.h"
#include "server/testing/runtime_rig.h"

namespace tobrin::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::kNow;
using testing::entries;
using testing::slurp;
using testing::spit;
using namespace std::chrono_literals;

std::string python_sha256(const fs::path& file) {
  return testing::python({"-c", "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
                          file.string()})
      .substr(0, 64);
}

// The updateProgress payloads as "phase percent" texts.
std::vector<std::string> progress(core::testing::RecordingUi& ui) {
  std::vector<std::string> out;
  for (const auto& [name, p] : ui.named("updateProgress"))
    out.push_back(p["phase"].get<std::string>() + " " + std::to_string(p["percent"].get<int>()));
  return out;
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset_ui_context_ForTesting();
    core::set_ui_context(ui_);
    fs::create_directories(install_);
    spit(install_ / "tobrin", "old exe");
    spit(install_ / "lib.so", "old lib");
    spit(install_ / "keep.txt", "mine");
    rig_.set_executable((install_ / "tobrin").string());
  }
  void TearDown() override { core::reset_ui_context_ForTesting(); }

  // The archive, made by Python's zipfile; its bytes and their SHA-256 by hashlib.
  std::string package(const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path zip = rig_.dir() / "made.zip";
    testing::make_zip(zip, files);
    sha256_ = python_sha256(zip);
    return slurp(zip);
  }
  std::string standard_package() {
    std::string filler;
    for (int i = 0; i < 200000; ++i) filler += static_cast<char>('a' + (i * 7919 % 26));
    return package({{"tobrin", "new exe"}, {"lib.so", "new lib"}, {"extra/new.txt", "fresh"}, {"../evil.txt", "no"},
                    {"/abs.txt", "no"}, {"big.dat", filler}});
  }
  void serve(std::string bytes, bool declare_length = true) {
    rig_.server().on_get([bytes, declare_length](const httplib::Request& req, httplib::Response& res) {
      if (!req.path.starts_with("/pkg/")) {
        res.status = 404;
        return;
      }
      if (declare_length) {
        res.set_content(bytes, "application/zip");
      } else {
        res.set_chunked_content_provider("application/zip", [bytes](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= bytes.size()) {
            sink.done();
          } else {
            sink.write(bytes.data() + offset, std::min<std::size_t>(4096, bytes.size() - offset));
          }
          return true;
        });
      }
    });
  }
  // A refresh that loads a configuration naming this package.
  void offer(ServerRuntime& rt, const std::string& url, const std::string& sha, const std::string& latest = "20261027") {
    rig_.server().serve_envelope(rig_.envelope({{"latest", latest}, {"winUrl", " " + url + " "}, {"winSha256", sha}, {"iat", kNow}}));
    ASSERT_TRUE(rt.state().refresh_now(false));
  }
  std::string package_url(const std::string& name = "tobrin-20261027.zip") {
    return rig_.server().base() + "/pkg/" + name;
  }

  testing::RuntimeRig rig_;
  std::shared_ptr<core::testing::RecordingUi> ui_ = std::make_shared<core::testing::RecordingUi>();
  fs::path install_ = rig_.dir() / "install";
  std::string sha256_;
};

TEST_F(UpdateTest, AnArchiveReplacesTheInstallationAndTheProcessQuits) {
  serve(standard_package());
  ServerRuntime& rt = rig_.runtime();
  offer(rt, package_url() + "?sig=a/b.exe", ascii_upper(sha256_));
  EXPECT_TRUE(rt.updater().self_update_possible(rt.state().current_remote_config().config));
  auto r = rt.updater().start_update();
  ASSERT_TRUE(r) << r.error().text();
  rig_.join_tasks();

  auto seen = progress(*ui_);
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), "downloading 0");
  EXPECT_EQ((std::vector<std::string>(seen.end() - 4, seen.end())),
            (std::vector<std::string>{"downloading 100", "verifying 100", "installing 100", "restarting 100"}));
  for (std::size_t i = 1; i + 3 < seen.size(); ++i) {
    EXPECT_LT(std::stoi(seen[i - 1].substr(12)), std::stoi(seen[i].substr(12))) << seen[i];
  }

  EXPECT_EQ(slurp(install_ / "tobrin"), "new exe");
  EXPECT_EQ(slurp(install_ / "tobrin.tobrin-old"), "old exe");
  EXPECT_EQ(slurp(install_ / "lib.so"), "new lib");
  EXPECT_EQ(slurp(install_ / "lib.so.tobrin-old"), "old lib");
  EXPECT_EQ(slurp(install_ / "keep.txt"), "mine");
  EXPECT_EQ(slurp(install_ / "extra" / "new.txt"), "fresh");
  EXPECT_FALSE(fs::exists(rig_.dir() / "evil.txt"));
  EXPECT_FALSE(fs::exists(install_ / "evil.txt"));
  EXPECT_FALSE(fs::exists(install_ / "abs.txt"));
  EXPECT_EQ(slurp(install_ / std::string(words::kLeftoverList)),
            (install_ / "tobrin.tobrin-old").string() + "\n" + (install_ / "lib.so.tobrin-old").string());
  EXPECT_EQ(entries(rig_.dir() / "tmp"), 0u);  // the download folder went with the staging folder
  for (const auto& e : fs::directory_iterator(install_)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(words::kStagingPrefix)) << e.path();
  }
  EXPECT_EQ(rig_.started(), (std::vector<std::pair<std::string, std::string>>{{(install_ / "tobrin").string(), install_.string()}}));

  auto gets = rig_.server().gets();
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].path, "/pkg/tobrin-20261027.zip");
  EXPECT_EQ(gets[0].user_agent, "tobrin/20261026");
  // 600 ms later: the run report with the reason "update", then the window quits.
  EXPECT_EQ(rig_.sleeps(), std::vector<std::chrono::milliseconds>{600ms});
  EXPECT_EQ(json::parse(rig_.server().run_bodies().at(0))["reason"], "update");
  EXPECT_EQ(ui_->quit_count(), 1);
  rt.reports().send_run_report("window closed");
  EXPECT_EQ(rig_.server().run_bodies().size(), 1u);

  // The next start removes the leftovers in one try.
  ServerRuntime& next = rig_.runtime();
  next.updater().post_update_cleanup({});
  EXPECT_FALSE(fs::exists(install_ / "tobrin.tobrin-old"));
  EXPECT_FALSE(fs::exists(install_ / "lib.so.tobrin-old"));
  EXPECT_FALSE(fs::exists(install_ / std::string(words::kLeftoverList)));
  EXPECT_EQ(slurp(install_ / "tobrin"), "new exe");
  EXPECT_EQ(rig_.sleeps().size(), 1u);
}

TEST_F(UpdateTest, ProgressOnlyWhenThePercentageChanges) {
  struct Case {
    std::int64_t total;
    std::vector<std::size_t> chunks;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {1000, {100, 5, 95, 300, 500, 100, 50},
       {"downloading 10", "downloading 20", "downloading 50", "downloading 100"}},
      {3, {1, 1, 1}, {"downloading 33", "downloading 66", "downloading 100"}},
      {-1, {10, 10}, {}},
      {0, {10}, {}},
  };
  for (const auto& c : cases) {
    auto ui = std::make_shared<core::testing::RecordingUi>();
    core::reset_ui_context_ForTesting();
    core::set_ui_context(ui);
    DownloadProgressWriter w(c.total);
    for (auto n : c.chunks) w.write(n);
    EXPECT_EQ(progress(*ui), c.want) << c.total;
  }
}

TEST_F(UpdateTest, WithoutADeclaredLengthOnlyTheStartOfTheDownloadIsShown) {
  serve(standard_package(), false);
  ServerRuntime& rt = rig_.runtime();
  offer(rt, package_url(), sha256_);
  ASSERT_TRUE(rt.updater().start_update());
  EXPECT_EQ(progress(*ui_),
            (std::vector<std::string>{"downloading 0", "verifying 100", "installing 100", "restarting 100"}));
}

TEST_F(UpdateTest, AChecksumMismatchDiscardsThePackageAndIsNotRetried) {
  serve(standard_package());
  ServerRuntime& rt = rig_.runtime();
  testing::LogCapture logs;
  std::string wrong(64, '0');
  offer(rt, package_url(), wrong);
  auto r = rt.updater().start_update();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with(words::kErrChecksum)) << r.error().text();
  EXPECT_EQ(rig_.server().gets().size(), 1u);
  EXPECT_EQ(entries(rig_.dir() / "tmp"), 0u);
  EXPECT_EQ(slurp(install_ / "tobrin"), "old exe");
  EXPECT_EQ(logs.attr("checksum mismatch", "want"), wrong);
  EXPECT_EQ(logs.attr("checksum mismatch", "got"), sha256_);
  EXPECT_EQ(progress(*ui_).back(), "verifying 100");
}

TEST_F(UpdateTest, FailedAttemptsAreRetriedTwiceAfterTwoAndFourSeconds) {
  int n = 0;
  rig_.server().on_get([&](const httplib::Request&, httplib::Response& res) {
    res.status = ++n == 2 ? 206 : 404;
    res.set_content("partial", "application/zip");
  });
  ServerRuntime& rt = rig_.runtime();
  testing::LogCapture logs;
  offer(rt, package_url(), "ab");
  auto r = rt.updater().start_update();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), std::string(words::kErrDownload) + ": " + package_url() + ": server answered status 404");
  EXPECT_EQ(n, 3);
  EXPECT_EQ(rig_.sleeps(), (std::vector<std::chrono::milliseconds>{2000ms, 4000ms}));
  EXPECT_EQ(logs.count("update: download failed"), 3);
  EXPECT_EQ(entries(rig_.dir() / "tmp"), 0u);
  EXPECT_TRUE(progress(*ui_).empty());  // no answer was ever a package

  // The flag is free again: the next call runs (and fails the same way).
  auto again = rt.updater().start_update();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().text().starts_with(words::kErrDownload));
}

TEST_F(UpdateTest, AnAttemptOfFifteenSecondsOrMoreIsNotRetried) {
  rig_.server().on_get([&](const httplib::Request&, httplib::Response& res) {
    rig_.advance_steady(20s);
    res.status = 500;
  });
  ServerRuntime& rt = rig_.runtime();
  offer(rt, package_url(), "ab");
  ASSERT_FALSE(rt.updater().start_update());
  EXPECT_EQ(rig_.server().gets().size(), 1u);
  EXPECT_TRUE(rig_.sleeps().empty());
}

TEST_F(UpdateTest, ASecondUpdateIsRefusedWhileTheFirstRuns) {
  std::string bytes = standard_package();
  rig_.server().on_get(rig_.server().held([bytes](const httplib::Request&, httplib::Response& res) {
    res.set_content(bytes, "application/zip");
  }));
  ServerRuntime& rt = rig_.runtime();
  offer(rt, package_url(), sha256_);
  Result<void> first = fail("not run");
  std::thread a([&] { first = rt.updater().start_update(); });
  rig_.server().wait_held(1);
  auto second = rt.updater().start_update();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), words::kErrUpdateRunning);
  rig_.server().release();
  a.join();
  ASSERT_TRUE(first) << first.error().text();
  auto third = rt.updater().start_update();
  EXPECT_TRUE(third) << third.error().text();
}

TEST_F(UpdateTest, ChecksBeforeTheDownload) {
  struct Case {
    const char* name;
    std::string url, sha, latest, exe;
    std::string_view want;
  };
  std::string inside = package_url();
  std::string base = rig_.server().base();
  const Case cases[] = {
      {"no package", "", "ab", "20261027", (install_ / "tobrin").string(), words::kErrUpdateUnavailable},
      {"no checksum", inside, " ", "20261027", (install_ / "tobrin").string(), words::kErrUpdateUnavailable},
      {"outside the site", base + "/other/x.zip", "ab", "20261027", (install_ / "tobrin").string(),
       words::kErrUpdateUnavailable},
      {"another host behind the site's name", base + ".evil.example/pkg/x.zip", "ab", "20261027",
       (install_ / "tobrin").string(), words::kErrUpdateUnavailable},
      {"an installer package", base + "/pkg/setup.exe", "ab", "20261027", (install_ / "tobrin").string(),
       words::kErrPackageKind},
      {"an installer behind a zip-looking query", base + "/pkg/setup.EXE?name=x.zip", "ab", "20261027",
       (install_ / "tobrin").string(), words::kErrPackageKind},
      {"folder not writable", inside, "ab", "20261027", (rig_.dir() / "gone" / "tobrin").string(),
       words::kErrNotWritable},
      {"not newer", inside, "ab", "20261026", (install_ / "tobrin").string(), words::kErrNotNewer},
      {"no version", inside, "ab", "", (install_ / "tobrin").string(), words::kErrNotNewer},
  };
  ServerRuntime& rt = rig_.runtime();
  auto none = rt.updater().start_update();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().text().starts_with(words::kErrUpdateUnavailable)) << none.error().text();
  for (const auto& c : cases) {
    rig_.set_executable(c.exe);
    testing::LogCapture logs;
    rig_.server().serve_envelope(rig_.envelope({{"latest", c.latest}, {"winUrl", c.url}, {"winSha256", c.sha}, {"iat", kNow}}));
    ASSERT_TRUE(rt.state().refresh_now(false));
    auto r = rt.updater().start_update();
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().text().starts_with(c.want)) << c.name << ": " << r.error().text();
    EXPECT_FALSE(rt.updater().self_update_possible(rt.state().current_remote_config().config) &&
                 c.want != words::kErrNotNewer)
        << c.name;
    if (std::string(c.name).starts_with("outside")) {
      EXPECT_EQ(logs.attr("outside the update site", "url"), c.url);
    }
    if (c.want == words::kErrPackageKind) {
      EXPECT_EQ(logs.attr("not a zip archive", "url"), c.url);
    }
    if (std::string(c.name) == "not newer") {
      EXPECT_EQ(logs.attr("not newer", "latest"), "20261026");
      EXPECT_EQ(logs.attr("not newer", "current"), "20261026");
    }
  }
  EXPECT_TRUE(rig_.server().gets().empty());
  EXPECT_EQ(slurp(install_ / "tobrin"), "old exe");
}

TEST_F(UpdateTest, ARedirectMayOnlyStayOnTheUpdateSite) {
  std::string bytes = standard_package();
  rig_.server().on_get([bytes](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/pkg/moved.zip") return res.set_redirect("/pkg/tobrin-20261027.zip");
    if (req.path == "/pkg/away.zip") return res.set_redirect("/other/tobrin.zip");
    res.set_content(bytes, "application/zip");
  });
  ServerRuntime& rt = rig_.runtime();
  offer(rt, package_url("away.zip"), sha256_);
  auto away = rt.updater().start_update();
  ASSERT_FALSE(away);
  EXPECT_NE(away.error().text().find(words::kFinalDownloadMark), std::string::npos) << away.error().text();
  EXPECT_EQ(rig_.server().gets().size(), 1u);  // not followed, not retried
  offer(rt, package_url("moved.zip"), sha256_, "20261028");
  auto moved = rt.updater().start_update();
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(slurp(install_ / "tobrin"), "new exe");
}

TEST_F(UpdateTest, TheDownloadDeadlineEndsAStalledServer) {
  rig_.server().on_get(rig_.server().held([](const httplib::Request&, httplib::Response& res) { res.status = 200; }));
  auto o = rig_.options();
  o.download_deadline = 300ms;
  ServerRuntime& rt = rig_.runtime(o);
  offer(rt, package_url(), "ab");
  auto r = rt.updater().download_update_package(package_url(), "ab");
  rig_.server().release();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text();
  EXPECT_TRUE(r.error().text().starts_with(words::kErrDownload));
}

TEST_F(UpdateTest, ThePackageIsNamedFromTheAddressBeforeItsQuery) {
  std::string bytes = standard_package();
  serve(bytes);
  ServerRuntime& rt = rig_.runtime();
  auto path = rt.updater().download_update_package(package_url("pkg.zip") + "?x=a/b.exe", sha256_);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(fs::path(*path).filename(), "pkg.zip");
  EXPECT_TRUE(fs::path(*path).parent_path().filename().string().starts_with("tobrin-update-"));
  EXPECT_EQ(fs::path(*path).parent_path().parent_path(), rig_.dir() / "tmp");
  EXPECT_EQ(slurp(*path), bytes);
}

TEST_F(UpdateTest, WithoutAWindowTheUpdateRunsSilently) {
  core::reset_ui_context_ForTesting();
  serve(standard_package());
  ServerRuntime& rt = rig_.runtime();
  offer(rt, package_url(), sha256_);
  ASSERT_TRUE(rt.updater().start_update());
  rig_.join_tasks();
  EXPECT_TRUE(ui_->event_count() == 0);
  EXPECT_EQ(ui_->quit_count(), 0);
  EXPECT_EQ(slurp(install_ / "tobrin"), "new exe");
}

TEST_F(UpdateTest, AFailedInstallationDeletesThePackageAndKeepsTheVersion) {
  serve(package({{"readme.txt", "no executable here"}}));
  ServerRuntime& rt = rig_.runtime();
  testing::LogCapture logs;
  offer(rt, package_url(), sha256_);
  auto r = rt.updater().start_update();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with(words::kErrApply)) << r.error().text();
  EXPECT_EQ(entries(rig_.dir() / "tmp"), 0u);
  EXPECT_EQ(slurp(install_ / "tobrin"), "old exe");
  EXPECT_NE(logs.attr("installation failed", "pkg"), "<none>");
  EXPECT_EQ(progress(*ui_).back(), "installing 100");
}

TEST_F(UpdateTest, TheCleanUpTriesFiveTimesWhileSomethingStaysBehind) {
  fs::create_directories(install_ / "stuck.tobrin-old" / "inside");  // cannot be deleted as a file
  spit(install_ / std::string(words::kLeftoverList), (install_ / "stuck.tobrin-old").string());
  ServerRuntime& rt = rig_.runtime();
  rt.updater().post_update_cleanup({});
  EXPECT_EQ(rig_.sleeps(), (std::vector<std::chrono::milliseconds>(4, 2000ms)));
  EXPECT_TRUE(fs::exists(install_ / std::string(words::kLeftoverList)));

  rig_.set_executable("");  // the system cannot tell: nothing to do
  ServerRuntime& none = rig_.runtime();
  none.updater().post_update_cleanup({});
  EXPECT_EQ(rig_.sleeps().size(), 4u);
}

}  // namespace
}  // namespace tobrin::server
