// The installation proxy client against the simulated service.
#include "device/services/installation_proxy.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "device/services/installation_proxy_words.h"
#include "plist/plist.h"
#include "testing/devsim/services/plist_services.h"
#include "testing/devsim/services/serve_loop.h"
#include "testing/devsim/services/sim_connection.h"

namespace tobrin::device::services {
namespace {

using devsim::services::FaultMode;
using devsim::services::frame;
using devsim::services::frame_raw;
using devsim::services::InstallationProxySim;
using devsim::services::SimConnection;
using devsim::services::read_service_message;
namespace ip = installation_proxy;
using plist::Dictionary;
using plist::Value;

Value page(std::string_view status, std::vector<std::string> ids, std::string_view error = {}) {
  Dictionary d;
  if (!status.empty()) d.add(std::string(ip::kStatus), plist::make_string(std::string(status)));
  plist::Array list;
  for (auto& id : ids) {
    Dictionary app;
    app.add(std::string(ip::attr::kBundleIdentifier), plist::make_string(id));
    list.items.emplace_back(std::move(app));
  }
  d.add(std::string(ip::kCurrentList), Value(std::move(list)));
  if (!error.empty()) d.add(std::string(ip::kError), plist::make_string(std::string(error)));
  return Value(std::move(d));
}

std::vector<std::string> ids(const std::vector<AppRecord>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.bundle_id);
  return out;
}

class InstallationProxyTest : public ::testing::Test {
 protected:
  InstallationProxyTest() { devsim::services::fill_default(sim, sb_unused, dg_unused); }
  InstallationProxySim sim;
  devsim::services::SpringboardSim sb_unused;
  devsim::services::DiagnosticsSim dg_unused;
  Context ctx;
  SimConnection<InstallationProxyClient> conn{
      [this](Stream& s) { devsim::services::serve_installation_proxy(s, sim); }};
  InstallationProxyClient& c() { return *conn.client; }
};

TEST_F(InstallationProxyTest, BrowseFollowsThePagesOfTheDevice) {
  auto user = c().browse(ctx, "User");
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(ids(*user), (std::vector<std::string>{"com.example.notes", "com.example.chat", "com.example.maps"}));
  const AppRecord& notes = (*user)[0];
  EXPECT_EQ(notes.bundle_name, "Notes Plus");
  EXPECT_EQ(notes.display_name(), "Notes Plus");
  EXPECT_EQ(notes.version(), "1.0");
  EXPECT_TRUE(notes.debuggable());
  EXPECT_TRUE(notes.file_sharing_enabled);
  EXPECT_EQ(notes.dynamic_disk_usage, 52428800u);
  EXPECT_EQ(notes.device_family, (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(notes.application_sinf.empty());
  EXPECT_NE(notes.raw.find(ip::attr::kPackageType), nullptr);  // unmapped attribute kept in raw

  auto system = c().browse(ctx, "System");
  ASSERT_TRUE(system);
  EXPECT_EQ(system->size(), 3u);
  const AppRecord& webapp = system->back();
  ASSERT_NE(webapp.raw.find(ip::attr::kAppTags), nullptr);  // the tags the system page reads
  EXPECT_FALSE(webapp.debuggable());

  auto all = c().browse(ctx, "");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 6u);
  auto sharing = c().browse(ctx, "", BrowseFilter::kFileSharingOnly);
  EXPECT_EQ(ids(*sharing), (std::vector<std::string>{"com.example.notes", "com.example.maps"}));

  auto usage = c().browse_disk_usage(ctx, "User");
  ASSERT_TRUE(usage);
  EXPECT_EQ((*usage)[1].bundle_id, "com.example.chat");
  EXPECT_EQ((*usage)[1].dynamic_disk_usage, 157286400u);
  EXPECT_TRUE((*usage)[1].bundle_name.empty());  // only two attributes asked for
  EXPECT_EQ((*usage)[1].raw.size(), 2u);
}

TEST_F(InstallationProxyTest, BrowseRequestCarriesTheOptions) {
  ASSERT_TRUE(c().browse(ctx, ""));
  ASSERT_TRUE(c().browse(ctx, "System"));
  auto reqs = sim.control.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    const auto& opts = r.find(ip::kClientOptions)->as<Dictionary>();
    EXPECT_TRUE(opts.find(ip::kShowLaunchProhibitedApps)->as<plist::Boolean>().value);
    const auto& attrs = opts.find(ip::kReturnAttributes)->as<plist::Array>().items;
    ASSERT_EQ(attrs.size(), 21u);
    EXPECT_EQ(attrs[12].as<plist::String>().value, "Path");
  }
  EXPECT_EQ(reqs[0].find(ip::kClientOptions)->as<Dictionary>().find(ip::kApplicationType), nullptr);
  EXPECT_EQ(reqs[1].find(ip::kClientOptions)->as<Dictionary>().find(ip::kApplicationType)->as<plist::String>().value,
            "System");
}

TEST_F(InstallationProxyTest, BrowsePagingTable) {
  struct Case {
    const char* name;
    std::vector<Value> replies;
    std::vector<std::string> want;
    std::string error;  // non-empty: expected failure text
  };
  std::vector<Case> cases = {
      {"first reply completes", {page("Complete", {"a", "b"})}, {"a", "b"}, ""},
      {"two pages of 3 and 2",
       {page("BrowsingApplications", {"a", "b", "c"}), page("Complete", {"d", "e"})},
       {"a", "b", "c", "d", "e"}, ""},
      {"empty pages and an empty status are read on",
       {page("BrowsingApplications", {}), page("", {"a"}), page("BrowsingApplications", {}), page("Complete", {})},
       {"a"}, ""},
      {"no apps at all", {page("Complete", {})}, {}, ""},
      {"completion in another letter case is not completion",
       {page("COMPLETE", {"a"}), page("complete", {"b"}), page("Complete", {"c"})}, {"a", "b", "c"}, ""},
      {"error wins over completion", {page("Complete", {"a"}, "DeviceLocked")}, {},
       "installation proxy: device refused the request: DeviceLocked"},
  };
  for (const auto& cs : cases) {
    std::vector<Bytes> writes;
    // Replies alternate between the XML and the binary form: any form is read.
    for (std::size_t i = 0; i < cs.replies.size(); ++i) {
      writes.push_back(i % 2 == 0 ? frame(cs.replies[i])
                                  : frame_raw(*plist::encode_plist(cs.replies[i], plist::Encoding::kBinary)));
    }
    sim.control.script(std::move(writes));
    auto apps = c().browse(ctx, "User");
    if (cs.error.empty()) {
      ASSERT_TRUE(apps) << cs.name << ": " << apps.error().text();
      EXPECT_EQ(ids(*apps), cs.want) << cs.name;
    } else {
      ASSERT_FALSE(apps) << cs.name;
      EXPECT_EQ(apps.error().text(), cs.error) << cs.name;
    }
    EXPECT_FALSE(c().broken()) << cs.name;
  }
}

TEST_F(InstallationProxyTest, UnmappableAppFailsTheWholeBrowseAndBreaksTheClient) {
  Dictionary bad;
  bad.add(std::string(ip::attr::kBundleIdentifier), plist::make_uint(7));  // not a string
  plist::Array list;
  list.items.emplace_back(bad);
  Dictionary first;
  first.add(std::string(ip::kStatus), plist::make_string("BrowsingApplications"));
  first.add(std::string(ip::kCurrentList), Value(std::move(list)));
  sim.control.script({frame(Value(first)), frame(page("Complete", {"x"}))});
  auto apps = c().browse(ctx, "User");
  ASSERT_FALSE(apps);
  EXPECT_TRUE(apps.error().text().starts_with("installation proxy: convert app record")) << apps.error().text();
  // A page of the abandoned exchange may still be on the wire.
  EXPECT_TRUE(c().broken());
  EXPECT_TRUE(c().browse(ctx, "").error().is(kBrokenClient));
}

TEST_F(InstallationProxyTest, BadFramesAreClearErrors) {
  struct Case {
    const char* name;
    Bytes raw;
    const char* prefix;
  };
  Bytes array_body = *plist::encode_plist(plist::Value(plist::Array{}), plist::Encoding::kXml);
  Bytes truncated = frame(page("Complete", {"a"}));
  truncated.resize(truncated.size() / 2);
  Bytes huge = {0x7f, 0xff, 0xff, 0xff};
  std::vector<Case> cases = {
      {"not a dictionary", frame_raw(array_body), "installation proxy: decode reply"},
      {"not a plist", frame_raw(as_bytes("hello")), "installation proxy: decode reply"},
      {"truncated frame", truncated, "installation proxy: read reply"},
      {"announced length too large", huge, "installation proxy: read reply"},
  };
  for (const auto& cs : cases) {
    // The peer reads the whole request, answers with the bad bytes and hangs up.
    SimConnection<InstallationProxyClient> one([&](Stream& s) {
      if (read_service_message(s)) (void)s.write(cs.raw);  // the client's reading is under test
    });
    auto apps = one.client->browse(ctx, "User");
    ASSERT_FALSE(apps) << cs.name;
    EXPECT_TRUE(apps.error().text().starts_with(cs.prefix)) << cs.name << ": " << apps.error().text();
    EXPECT_TRUE(one.client->broken()) << cs.name;
  }
}

TEST_F(InstallationProxyTest, LookupHitsAndMisses) {
  auto rec = c().lookup(ctx, "com.example.chat");
  ASSERT_TRUE(rec) << rec.error().text();
  EXPECT_EQ(rec->bundle_executable, "Chatter");
  EXPECT_EQ(rec->raw.size(), sim.apps[1].size());  // every attribute, none asked for

  struct Miss {
    const char* name;
    std::function<void()> setup;
    std::string id;
  };
  Dictionary no_id;
  no_id.add(std::string(ip::attr::kBundleName), plist::make_string("Nameless"));
  Dictionary result;
  result.add("com.x.noid", Value(no_id));
  Dictionary reply;
  reply.add(std::string(ip::kLookupResult), Value(result));
  reply.add(std::string(ip::kStatus), plist::make_string("Complete"));
  std::vector<Miss> misses = {
      {"not installed", [] {}, "com.example.absent"},
      {"differs in letter case", [] {}, "com.example.CHAT"},
      {"entry without identifier", [&] { sim.control.script({frame(Value(reply))}); }, "com.x.noid"},
  };
  for (const auto& m : misses) {
    m.setup();
    auto r = c().lookup(ctx, m.id);
    ASSERT_FALSE(r) << m.name;
    EXPECT_TRUE(r.error().is(kAppNotFound)) << m.name << ": " << r.error().text();
    EXPECT_EQ(r.error().text(), "installation proxy: app not found");
  }
  // Misses leave the client usable for the next lookup.
  EXPECT_TRUE(c().lookup(ctx, "com.example.notes"));
}

TEST_F(InstallationProxyTest, UninstallReadsProgressUntilCompletion) {
  sim.uninstall_steps = 5;
  ASSERT_TRUE(c().uninstall(ctx, "com.example.maps"));
  EXPECT_FALSE(c().lookup(ctx, "com.example.maps"));
  auto again = c().uninstall(ctx, "com.example.maps");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "installation proxy: device refused the request: APIInternalError");
  auto reqs = sim.control.requests();
  const Dictionary& u = reqs[0];
  EXPECT_EQ(u.find(ip::kApplicationIdentifier)->as<plist::String>().value, "com.example.maps");
  EXPECT_EQ(u.find(ip::kClientOptions)->as<Dictionary>().size(), 0u);
}

TEST_F(InstallationProxyTest, ContextBoundsEveryExchange) {
  std::stop_source stop;
  stop.request_stop();
  Context cancelled(stop.get_token(), Clock::time_point::max());
  auto r = c().browse(cancelled, "User");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(r.error().text(), "operation cancelled");  // the context's own error
  EXPECT_TRUE(sim.control.requests().empty());          // nothing was sent
  EXPECT_FALSE(c().broken());

  sim.control.faults.set(FaultMode::kStall);
  auto slow = c().uninstall(ctx.with_timeout(std::chrono::milliseconds(50)), "com.example.notes");
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().is_timeout());
  EXPECT_EQ(slow.error().text(), "deadline exceeded");
  EXPECT_TRUE(c().broken());
}

TEST_F(InstallationProxyTest, DeadlineBetweenPagesDropsTheRecordsAndBreaks) {
  sim.control.script({frame(page("BrowsingApplications", {"a", "b"}))});  // and never the rest
  auto r = c().browse(ctx.with_timeout(std::chrono::milliseconds(80)), "User");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "deadline exceeded");
  EXPECT_TRUE(c().broken());
}

TEST_F(InstallationProxyTest, DroppedConnectionIsAReadFailure) {
  sim.control.faults.set(FaultMode::kDrop);
  auto r = c().lookup(ctx, "com.example.notes");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("installation proxy: read reply")) << r.error().text();
  EXPECT_TRUE(r.error().is_end_of_stream());
}

// The browse request as bytes: field order, nesting and terminators are
// pinned here, and Python's plistlib parses the same body independently.
TEST(InstallationProxyGolden, BrowseRequestBytes) {
  auto [a, b] = MUST(net::socket_pair());
  InstallationProxyClient client(std::move(a));
  std::thread peer([&] {
    std::uint8_t len[4];
    ASSERT_TRUE(read_full(*b, len));
    std::uint32_t n = load_be<std::uint32_t>(len);
    Bytes body(n);
    ASSERT_TRUE(read_full(*b, body));
    std::string xml(body.begin(), body.end());
    std::string want =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
        "<plist version=\"1.0\">\n"
        "\t<dict>\n"
        "\t\t<key>ClientOptions</key>\n"
        "\t\t<dict>\n"
        "\t\t\t<key>ApplicationType</key>\n"
        "\t\t\t<string>User</string>\n"
        "\t\t\t<key>ReturnAttributes</key>\n"
        "\t\t\t<array>\n"
        "\t\t\t\t<string>CFBundleIdentifier</string>\n"
        "\t\t\t\t<string>DynamicDiskUsage</string>\n"
        "\t\t\t</array>\n"
        "\t\t\t<key>ShowLaunchProhibitedApps</key>\n"
        "\t\t\t<true/>\n"
        "\t\t</dict>\n"
        "\t\t<key>Command</key>\n"
        "\t\t<string>Browse</string>\n"
        "\t</dict>\n"
        "</plist>";
    EXPECT_EQ(xml, want);
    EXPECT_EQ(n, want.size());
    // An independent reader of the same body.
    char path[] = "/tmp/ip-browse-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    ::close(fd);
    std::string cmd = std::string("/usr/bin/python3 -c 'import plistlib,sys,json; "
                                  "print(json.dumps(plistlib.load(open(sys.argv[1],\"rb\")), sort_keys=True))' ") +
                      path;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[1024] = {};
    std::size_t got = std::fread(out, 1, sizeof out - 1, p);
    ::pclose(p);
    ::unlink(path);
    EXPECT_EQ(std::string(out, got),
              "{\"ClientOptions\": {\"ApplicationType\": \"User\", \"ReturnAttributes\": "
              "[\"CFBundleIdentifier\", \"DynamicDiskUsage\"], \"ShowLaunchProhibitedApps\": true}, "
              "\"Command\": \"Browse\"}\n");
    Bytes done = frame(page("Complete", {}));
    ASSERT_TRUE(b->write(done));
  });
  auto r = client.browse_disk_usage(Context(), "User");
  peer.join();
  EXPECT_TRUE(r);
}

}  // namespace
}  // namespace tobrin::device::services
