#include "unback/common/resolve_inside.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/test_util/temp_dir.h"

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
  for (const auto& c : cases) EXPECT_EQ(resolve_inside("/r", c.relative), c.want) << c.relative;
}

TEST(ResolveInsideTest, RootIsCleanedAndMadeAbsolute) {
  EXPECT_EQ(resolve_inside("/r//s/../t/", "a"), std::optional<std::string>("/r/t/a"));
  EXPECT_EQ(resolve_inside("/", "a"), std::optional<std::string>("/a"));
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(resolve_inside("tree", "x"), std::optional<std::string>(cwd + "/tree/x"));
}

TEST(ResolveInsideTest, RealPathFollowsLinksAndStaysBelowTheRoot) {
  namespace fs = std::filesystem;
  test_util::TempDir t;
  const fs::path root = t.path() / "root";
  fs::create_directories(root / "sub");
  std::ofstream(root / "sub" / "a.mov") << "x";
  std::ofstream(t.path() / "secret") << "x";
  std::ofstream(t.path() / "rootlike") << "x";
  fs::create_symlink(root / "sub" / "a.mov", root / "in_link");
  fs::create_symlink(t.path() / "secret", root / "out_link");
  fs::create_symlink(t.path(), root / "sub" / "up");
  fs::create_symlink(t.path() / "rootlike", root / "prefix_link");  // "root" is a prefix of "rootlike"
  fs::create_symlink(root, t.path() / "root_alias");
  const std::string real_a = fs::canonical(root / "sub" / "a.mov").string();
  struct Case {
    fs::path path;
    std::optional<std::string> want;
  } cases[] = {
      {root / "sub" / "a.mov", real_a},
      {root / "in_link", real_a},
      {root / "out_link", std::nullopt},
      {root / "sub" / "up" / "secret", std::nullopt},
      {root / "prefix_link", std::nullopt},
      {root / "missing", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = real_path_inside(root.string(), c.path.string());
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want) << c.path;
  }
  // A root reached through a link is compared by its real path too.
  EXPECT_TRUE(real_path_inside((t.path() / "root_alias").string(), (root / "in_link").string()));
  const auto outside = real_path_inside(root.string(), (root / "out_link").string());
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().text().find("leads outside"), std::string::npos) << outside.error().text();
}

}  // namespace
}  // namespace tobrin::unback::common
