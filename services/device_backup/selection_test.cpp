// The partial backup's selection helpers: tables of selections, the
// description list and the stored selection read back by Python's plistlib
// and sqlite3, and the presence test and container lookup against the
// simulated device.
#include "services/device_backup/selection.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/file_util.h"
#include "device/backup/testing/backup_test_util.h"
#include "testing/devsim/services/device_services.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::device_backup {

// Records, their files and the operation slot are the record layer's.
using namespace backup;
namespace {

namespace fs = std::filesystem;
using Items = std::vector<BackupSelectionItem>;
using Strings = std::vector<std::string>;
const std::string kContainer36 = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";

std::string python(const std::string& code, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = test_util::run_program(argv);
  EXPECT_EQ(r.exit_code, 0) << code;
  return r.out;
}

TEST(SelectedCategories, KnownOnceInFirstOrderAppsIgnored) {
  Items sel{{"sysdata:notes", ""}, {"com.a", "x"}, {"sysdata: sms ", ""}, {"sysdata:notes", ""},
            {"sysdata:nosuch", ""}, {"sysdata:", ""}};
  EXPECT_EQ(collect_selected_categories(sel), (Strings{"notes", "sms"}));
  EXPECT_EQ(collect_selected_categories({{"com.a", "x"}}), Strings{});
}

TEST(CompleteSelection, PullsInIdsThatExtendASelectedIdWithADot) {
  std::vector<device::services::AppRecord> apps(5);
  apps[0].bundle_id = "com.a.widget";
  apps[0].container = "/c/widget";
  apps[1].bundle_id = "com.ab";  // continues the letters, not the id
  apps[2].bundle_id = " com.a ";
  apps[3].bundle_id = "com.a.widget";  // twice: taken once
  apps[4].bundle_id = "com.b.x.y";
  Items sel{{" com.a", "/c/a"}, {"com.b", ""}, {"", ""}};
  Items want = sel;
  want.push_back({"com.a.widget", "/c/widget"});
  want.push_back({"com.b.x.y", ""});
  EXPECT_EQ(complete_selection(sel, apps), want);
  EXPECT_EQ(complete_selection({}, apps), Items{});
  EXPECT_EQ(complete_selection(sel, {}), sel);
}

TEST(ContainerFolderName, LastPartOfAtLeastTenCharacters) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/private/var/mobile/Containers/Shared/AppGroup/0123456789/", "0123456789"},
      {"/x/012345678", ""},
      {"  /x/0123456789ab  ", "0123456789ab"},
      {"0123456789", "0123456789"},
      {"///", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(container_folder_name(c.path), c.want) << c.path;
}

TEST(UploadFilter, EntriesAndWhetherAFilterApplies) {
  struct Case {
    const char* name;
    Items sel;
    Strings entries;
    bool applies;
  } cases[] = {
      {"app without a container id", {{" com.a ", "/var/x/short"}}, {"com.a"}, false},
      {"app with a container id",
       {{"com.a", "/var/mobile/Containers/Data/Application/" + kContainer36 + "/"}},
       {"com.a", kContainer36},
       true},
      {"unknown category", {{"sysdata:nosuch", ""}}, {}, false},
      {"known category", {{"sysdata:sms", ""}}, {"HomeDomain-Library/SMS", "MediaDomain-Library/SMS"}, true},
      {"repeats once",
       {{"com.a", kContainer36}, {"com.a", kContainer36}, {"sysdata:tcc", ""}, {"sysdata:tcc", ""}},
       {"com.a", kContainer36, "HomeDomain-Library/TCC"},
       true},
      {"blank id", {{"  ", ""}}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadFilter f = build_upload_filter(c.sel);
    EXPECT_EQ(f.entries, c.entries);
    EXPECT_EQ(f.applies, c.applies);
  }
}

TEST(PartialBackupPlist, ReadBackByPlistlib) {
  test_util::TempDir dir;
  device::Device d;
  d.udid = "00008110-000a1c2e3f40801e";
  d.properties.name = "Test iPhone";
  d.properties.product_version = "17.5.1";
  d.properties.serial_number = "F2LXK0ABCDEF";
  fs::path staging = dir.path() / "work" / "udid";
  auto before = std::chrono::system_clock::now().time_since_epoch();
  MUST(write_partial_backup_plist(staging, {{"com.a", "x"}, {" com.a", ""}, {"sysdata:sms", ""}, {"com.b", ""}}, d));
  auto after = std::chrono::system_clock::now().time_since_epoch();
  std::string out = python(
      "import plistlib,sys\n"
      "raw=open(sys.argv[1],'rb').read()\n"
      "assert raw.startswith(b'bplist00')\n"
      "p=plistlib.loads(raw)\n"
      "print(p['DeviceName'],p['ProductVersion'],p['SerialNumber'],p['UniqueDeviceID'],','.join(p['BundleIDs']),"
      "p['Data'],p['GUID']==p['GUID'].upper(),int(p['GUID'],16))",
      {(staging / "PartialBackup.plist").string()});
  auto ns = [](auto d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); };
  std::string prefix = "Test iPhone 17.5.1 F2LXK0ABCDEF 00008110-000A1C2E3F40801E com.a,com.b {} True ";
  ASSERT_TRUE(out.starts_with(prefix)) << out;
  long long guid = std::stoll(out.substr(prefix.size()));
  EXPECT_GE(guid, ns(before));
  EXPECT_LE(guid, ns(after));
}

TEST(FinalizeRecordSelection, AppItemsThenTheirOtherDomainsNeverCategories) {
  test_util::TempDir dir;
  Items sel{{"com.a", "/c/a"}, {"sysdata:sms", ""}, {" ", ""}, {"com.c", ""}};
  // Without a manifest database: the app items as given.
  EXPECT_EQ(finalize_record_selection(dir.path(), sel), (Items{{"com.a", "/c/a"}, {"com.c", ""}}));
  python(
      "import sqlite3,sys\n"
      "c=sqlite3.connect(sys.argv[1])\n"
      "c.execute('create table Files(fileID text, domain text, relativePath text, flags integer, file blob)')\n"
      "for d in ['HomeDomain','AppDomain-com.a','AppDomainPlugin-com.a.widget','AppDomainGroup-group.com.a.shared',"
      "'AppDomain-com.b','AppDomainPlugin-com.a.widget','AppDomain-com.c']:\n"
      "  c.execute('insert into Files values(?,?,?,?,?)',('00',d,'x',1,None))\n"
      "c.commit()",
      {(dir.path() / "Manifest.db").string()});
  EXPECT_EQ(finalize_record_selection(dir.path(), sel),
            (Items{{"com.a", "/c/a"}, {"com.c", ""}, {"com.a.widget", ""}, {"group.com.a.shared", ""}}));
  EXPECT_EQ(finalize_record_selection("", sel), sel);
  EXPECT_EQ(finalize_record_selection(dir.path(), {}), Items{});
}

using device::backup::testing::BackupSimFixture;

TEST(DeviceStillAttached, TrueWhileListedFalseOnceGone) {
  BackupSimFixture t;
  PresenceTiming fast{3, std::chrono::milliseconds(5), std::chrono::seconds(3)};
  // The presence test makes its own registry, which reads the process environment.
  ::setenv("TOBRIN_USBMUXD_SOCKET", t.fx.sim().socket_path().c_str(), 1);
  EXPECT_TRUE(device_still_attached(*t.device, fast));
  MUST(t.fx.sim().detach(t.udid()));
  EXPECT_FALSE(device_still_attached(*t.device, fast));
  ::setenv("TOBRIN_USBMUXD_SOCKET", (t.fx.dir().file("nobody-listens")).c_str(), 1);
  EXPECT_TRUE(device_still_attached(*t.device, fast));  // no evidence that it is gone
  ::unsetenv("TOBRIN_USBMUXD_SOCKET");
}

TEST(CategoryAppContainer, GroupContainerByKeyThenByFragment) {
  BackupSimFixture t;
  auto& ip = t.services().installation_proxy;
  auto app = [](const std::string& id, std::vector<std::pair<std::string, std::string>> groups) {
    plist::Dictionary g;
    for (auto& [k, v] : groups) g.add(k, plist::make_string(v));
    plist::Dictionary d;
    d.add("CFBundleIdentifier", plist::make_string(id));
    d.add("GroupContainers", plist::Value(std::move(g)));
    return d;
  };
  {
    std::lock_guard lock(ip.mu);
    ip.apps.push_back(app("com.apple.mobilenotes", {{"group.other", "/g/AAAAAAAAAAAA"},
                                                    {"group.com.apple.notes", "/g/NOTES-0123456789/"}}));
    ip.apps.push_back(app("com.by.fragment", {{"group.x", "/g/short"}, {"group.y.notes.z", "/g/FRAGMENT-123"}}));
    ip.apps.push_back(app("com.short", {{"group.com.apple.notes", "/g/123456789"}}));
  }
  auto client = MUST(device::services::InstallationProxyClient::open(device::backup::testing::soon(), t.device.get()));
  auto ctx = device::backup::testing::soon();
  EXPECT_EQ(lookup_category_app_container(ctx, *client, "com.apple.mobilenotes", "group.com.apple.notes", "notes"),
            "NOTES-0123456789");
  EXPECT_EQ(lookup_category_app_container(ctx, *client, "com.by.fragment", "group.com.apple.notes", "notes"),
            "FRAGMENT-123");
  EXPECT_EQ(lookup_category_app_container(ctx, *client, "com.short", "group.com.apple.notes", "notes"), "");
  EXPECT_EQ(lookup_category_app_container(ctx, *client, "com.not.installed", "k", "f"), "");
}

}  // namespace
}  // namespace tobrin::services::device_backup
