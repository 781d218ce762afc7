// Version order and the package the configuration names.
#include "server/versions.h"

#include <gtest/gtest.h>

namespace tobrin::server {
namespace {

TEST(Versions, Compare) {
  struct Case {
    std::string_view a, b;
    int want;
  };
  // Parts count as numbers, so 2 is below 10 in the first row, where plain text order would say
  // the opposite.
  const Case cases[] = {
      {"1.2", "1.10", -1},
      {"1.2.0", "1.2", 0},
      {"20261027", "20261026", 1},
      {"2.0", "10", -1},  // split path: 2 against 10
      {"1..2", "1.0.2", 0},
      {"abc", "0", 0},
      {" 5", "5", 0},
      {"-3", "2", -1},
      {"+7", "7", 0},
      {"1.99999999999999999999", "1.9223372036854775807", 0},  // beyond range: the limit
      {"1.-99999999999999999999", "1.-9223372036854775808", 0},
      {"1.x", "1", 0},
      {"", "", 0},
      {"2026.10.27", "20261026", -1},
      {"9223372036854775807", "9223372036854775806", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the two texts must turn the sign round, so each row also checks the order from the
    // other side.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(Versions, NewerThanTheApplication) {
  EXPECT_FALSE(is_newer_version(""));
  EXPECT_FALSE(is_newer_version("20261026"));
  EXPECT_TRUE(is_newer_version("20261027"));
  EXPECT_FALSE(is_newer_version("2026.10.27"));  // 2026 against 20261026
  EXPECT_TRUE(is_newer_version(" 20261027"));  // no whole number: the split path trims the part
  // The first parts are equal, and the second part that the application's version lacks counts as
  // 0, which is below 1.
  EXPECT_TRUE(is_newer_version("20261026.1"));
}

TEST(Versions, PackageInfoAndPrefix) {
  RemoteConfig c;
  c.win_url = "  https://dl.tobrin.app/pkg.zip \n";
  // Blanks and line ends go from both values, but only the checksum is lower-cased, as case can
  // matter in an address.
  c.win_sha256 = " ABCdef01 ";
  PackageInfo p = windows_package_info(c);
  EXPECT_EQ(p.url, "https://dl.tobrin.app/pkg.zip");
  EXPECT_EQ(p.sha256, "abcdef01");
  const std::string prefix = "https://dl.tobrin.app/";
  EXPECT_TRUE(has_package_prefix(p.url, prefix));
  // Each address leaves the prefix at a different point: a longer host, an "@" behind the host,
  // another scheme, an upper-case scheme and a missing "/" at the end.
  for (const char* url : {"https://dl.tobrin.app.other.example/pkg.zip", "https://dl.tobrin.app@other/pkg.zip",
                          "http://dl.tobrin.app/pkg.zip", "HTTPS://dl.tobrin.app/pkg.zip", "https://dl.tobrin.app"}) {
    EXPECT_FALSE(has_package_prefix(url, prefix)) << url;
  }
  EXPECT_FALSE(has_package_prefix(p.url, ""));
}

}  // namespace
}  // namespace tobrin::server
