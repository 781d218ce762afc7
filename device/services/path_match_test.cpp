#include "device/services/path_match.h"

#include <gtest/gtest.h>

namespace tobrin::device::services {
namespace {

TEST(PathMatch, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything.txt", true},
      {"*", "", true},
      {"*.log", "crash.log", true},
      {"*.log", "crash.log.gz", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"?", "a", true},
      {"?", "", false},
      {"?", "é", true},           // one character, two bytes
      {"*", "a/b", false},        // a star stays inside one element
      {"a?b", "a/b", false},
      {"[abc]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"[\\]]", "]", true},
      {"Crash-*-2024*.ips", "Crash-app-2024-01-01.ips", true},
  };
  for (const auto& c : cases) {
    auto m = path_match(c.pattern, c.name);
    ASSERT_TRUE(m) << c.pattern << ": " << m.error().text();
    EXPECT_EQ(*m, c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(PathMatch, MalformedPatternsAreReported) {
  for (const char* p : {"[", "[a", "[]", "a\\", "[z-a]", "[a-]", "x[^]"}) {
    auto m = path_match(p, "a");
    ASSERT_FALSE(m) << p;
    EXPECT_TRUE(m.error().has_kind(ErrorKind::kMalformed)) << p;
    // Malformed whatever the name, also one that fails before the bad part.
    EXPECT_FALSE(path_match(std::string("zz") + p, "a")) << p;
  }
}

}  // namespace
}  // namespace tobrin::device::services
