#include "unback/common/resolve_inside.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tobrin::unback::common {
namespace {

TEST(ResolveInsideTest, TableOfRelativePaths) {
  struct Case {
    const char* relative;
    std::optional<std::string> want;
  } cases[] = {
      {"", "/r"},
      {"a/b", "/r/a/b"},
      {"a\\b", "/r/a/b"},
      {"a//b/", "/r/a/b"},
      {"..x", "/r/..x"},
      {"x..", "/r/x.."},
      {"Apps/com.example.app", "/r/Apps/com.example.app"},
      {"a/..", std::nullopt},  // any "." or ".." element is refused, not resolved
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"..\\..", std::nullopt},
      {"./a", std::nullopt},
      {"/etc", std::nullopt},
      {"\\etc", std::nullopt},
      {"C:\\x", std::nullopt},
      {"c:", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_inside("/r", c.relative), c.want) << c.relative;
    // Kept relative: the same elements, without the root.
    const auto rel = c.want ? std::optional<std::string>(c.want->size() > 2 ? c.want->substr(3) : "") : std::nullopt;
    EXPECT_EQ(relative_inside(c.relative), rel) << c.relative;
  }
}

TEST(ResolveInsideTest, RootIsCleanedAndMadeAbsolute) {
  EXPECT_EQ(resolve_inside("/r//s/../t/", "a"), std::optional<std::string>("/r/t/a"));
  EXPECT_EQ(resolve_inside("/", "a"), std::optional<std::string>("/a"));
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(resolve_inside("tree", "x"), std::optional<std::string>(cwd + "/tree/x"));
}

}  // namespace
}  // namespace tobrin::unback::common
