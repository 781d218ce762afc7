#include "base/paths.h"

#include <gtest/gtest.h>

#include <utility>

namespace tobrin {
namespace {

TEST(PathTest, CleanAndJoin) {
  struct Case {
    std::string_view a, b, want;
  } cases[] = {
      {"", "temp", "temp"},
      {"/d/data/../work", "temp", "/d/work/temp"},
      {"/d//data/", "temp", "/d/data/temp"},
      {"/d/./data", "./x/", "/d/data/x"},
      {"/", "..", "/"},
      {"rel/..", "..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.a, c.b), c.want) << c.a << " + " << c.b;
  EXPECT_EQ(clean_path(""), ".");
  EXPECT_EQ(join_path("/a//b/", "c"), "/a/b/c");
  EXPECT_EQ(join_path("/a/./b", "./c"), "/a/b/c");
  EXPECT_EQ(join_path("/", "x"), "/x");
  EXPECT_EQ(join_path("rel", "x"), "rel/x");
  EXPECT_EQ(join_path("a/b", ""), "a/b");
  EXPECT_TRUE(is_absolute_path("/x"));
  EXPECT_FALSE(is_absolute_path("x/"));
  EXPECT_FALSE(is_absolute_path(""));
}

TEST(PathsTest, ParentPath) {
  EXPECT_EQ(parent_path("/a/b/c"), "/a/b");
  EXPECT_EQ(parent_path("/a"), "/");
  EXPECT_EQ(parent_path("a"), ".");
  EXPECT_EQ(parent_path("a//b/"), "a");
  EXPECT_EQ(base_name("/a/b/c/"), "c");
  EXPECT_EQ(base_name("a"), "a");
  EXPECT_EQ(base_name("/"), "/");
  EXPECT_EQ(base_name("x/./y/.."), "x");
}

TEST(PathsTest, LastPathElementKeepsWhatIsWritten) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a/b/c//", "c"}, {"c", "c"}, {"", "."}, {"///", "/"}, {"x/..", ".."}, {"x/.", "."}, {"/a\\b", "a\\b"}};
  for (const auto& [path, last] : cases) EXPECT_EQ(last_path_element(path), last) << path;
}

TEST(PathsTest, NameExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"IMG_0001.HEIC", ".HEIC"}, {"a.tar.gz", ".gz"}, {"dir.d/file", ""}, {"dir.d\\file", ""},
      {"none", ""},               {".hidden", ".hidden"}, {"trailing.", "."}, {"a/b.c/d.e", ".e"}};
  for (const auto& [name, ext] : cases) EXPECT_EQ(name_extension(name), ext) << name;
}

}  // namespace
}  // namespace tobrin
