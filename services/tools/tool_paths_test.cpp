// Tables of the device tools' path rules and crash-list rules.
#include <gtest/gtest.h>

#include "services/devices/afc_shares.h"
#include "services/tools/crash_reports.h"
#include "services/tools/paths.h"

namespace tobrin::services::tools {
namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(ToolsPaths, CleanDevicePath) {
  for (const auto& c : std::vector<Case>{{"", "."},
                                         {"   ", "."},
                                         {" . ", "."},
                                         {"/", "."},
                                         {"./", "."},
                                         {"/var/x", "./var/x"},
                                         {"a\\b", "./a/b"},
                                         {"./a", "./a"},
                                         {"../a", "./../a"},
                                         {"Downloads/a", "./Downloads/a"},
                                         {"//x//", ".//x//"},
                                         {"\\Downloads", "./Downloads"}}) {
    EXPECT_EQ(clean_device_path(c.in), c.out) << "[" << c.in << "]";
  }
}

TEST(ToolsPaths, CleanContainerPath) {
  for (const auto& c : std::vector<Case>{{"", "/"},
                                         {".", "/"},
                                         {"./", "/"},
                                         {" / ", "/"},
                                         {"./Documents", "/Documents"},
                                         {"./System", "/System"},
                                         {"Documents", "/Documents"},
                                         {"/tmp", "/tmp"},
                                         {"a\\b", "/a/b"},
                                         {"../x", "/../x"}}) {
    EXPECT_EQ(clean_container_path(c.in), c.out) << "[" << c.in << "]";
  }
}

TEST(ToolsPaths, WindowsLastElementAndChildPath) {
  for (const auto& c : std::vector<Case>{{"./DCIM/", "DCIM"},
                                         {"C:\\out\\a.txt", "a.txt"},
                                         {"a/b\\c", "c"},
                                         {"x", "x"},
                                         {"///", ""},
                                         {"", ""}}) {
    EXPECT_EQ(windows_last_element(c.in), c.out) << "[" << c.in << "]";
  }
  EXPECT_EQ(child_path(".", "a"), "./a");
  EXPECT_EQ(child_path("", "a"), "./a");
  EXPECT_EQ(child_path("/", "a"), "/a");
  EXPECT_EQ(child_path("./Books//", "a"), "./Books/a");
}

TEST(ToolsPaths, PcTargetsStayInsideTheFolder) {
  EXPECT_EQ(*pc_target_in("/tmp/out", "./DCIM/"), "/tmp/out/DCIM");
  EXPECT_EQ(*pc_target_in("/tmp/out", "a\\b.ips"), "/tmp/out/b.ips");
  for (std::string bad : std::initializer_list<std::string>{"", ".", "./..", "..", "x/..", "C:", "./c:evil", std::string("a\0b", 3)}) {
    auto t = pc_target_in("/tmp/out", bad);
    EXPECT_FALSE(t) << "[" << bad << "] gave " << t.value_or("");
  }
}

TEST(CrashRules, SyncedMarkers) {
  struct M {
    std::string path;
    bool marker;
  };
  for (const auto& c : std::vector<M>{{"./a/Foo.SYNCED", true},
                                      {".synced", true},
                                      {"synced", false},
                                      {"./a.synced/", true},
                                      {"a.synced.txt", false},
                                      {" x\\y.synced ", true},
                                      {"", false},
                                      {"/", false}}) {
    EXPECT_EQ(devices::is_synced_marker(c.path), c.marker) << c.path;
  }
}

TEST(CrashRules, HiddenListEntries) {
  using device::services::AfcFileInfo;
  auto entry = [](std::string name, std::string type, std::string target) {
    AfcFileInfo f;
    f.name = std::move(name);
    f.type = std::move(type);
    f.link_target = std::move(target);
    return f;
  };
  EXPECT_TRUE(devices::skip_crash_list_entry(entry("x", "S_IFLNK", "/private/var/x")));
  EXPECT_TRUE(devices::skip_crash_list_entry(entry("x", "S_IFLNK", " \\private\\x")));
  EXPECT_FALSE(devices::skip_crash_list_entry(entry("x", "S_IFLNK", "Retired/x.ips")));
  EXPECT_TRUE(devices::skip_crash_list_entry(entry("x.synced", "S_IFREG", "")));
  EXPECT_FALSE(devices::skip_crash_list_entry(entry("x.ips", "S_IFREG", "/abs")));
  EXPECT_FALSE(devices::skip_crash_list_entry(entry("x", "S_IFLNK", "  ")));
}

TEST(CrashRules, ViewableExtensionsAreExact) {
  for (std::string ok : {"./a.ips", "./a.log", "./a.txt", "./a.crash", "./a.panic", "./a.plist", "./a.synced",
                         "./dir.x/a.ips"}) {
    EXPECT_TRUE(is_viewable_report(ok)) << ok;
  }
  for (std::string no : {"./x.IPS", "./x", "./dir.ips/x", "./a.ips.gz", "./a.json", "./a\\b.ips\\x"}) {
    EXPECT_FALSE(is_viewable_report(no)) << no;
  }
}

}  // namespace
}  // namespace tobrin::services::tools
