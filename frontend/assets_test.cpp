/*
 * Checks the embedded table against the dist directory it was built from, then the root alias and
 * a set of near-miss paths. The first test walks the files on disk and looks each one up, so it
 * finds files missing from the table but not surplus entries.
 */
#include "frontend/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/content_types.h"

namespace tobrin::frontend {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string bytes(const Asset& a) { return {reinterpret_cast<const char*>(a.data), a.size}; }

TEST(FrontendAssets, EveryDistFileIsEmbeddedByteForByte) {
  const fs::path dist = TOBRIN_FRONTEND_DIST;
  int count = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    // Dot files are not expected in the table; the last test looks up one such name and wants no
    // result.
    if (!e.is_regular_file() || e.path().filename().string().starts_with(".")) continue;
    const std::string url = "/" + fs::relative(e.path(), dist).generic_string();
    const auto asset = find_asset(url);
    ASSERT_TRUE(asset) << url;
    EXPECT_EQ(bytes(*asset), read_file(e.path())) << url;
    EXPECT_EQ(asset->content_type, content_type_for(url));
    ++count;
  }
  // Without this floor an empty dist directory would pass, as the loop would have checked nothing.
  EXPECT_GE(count, 2);  // index.html and at least one script
}

TEST(FrontendAssets, RootIsIndexHtml) {
  const auto root = find_asset("/");
  const auto index = find_asset("/index.html");
  ASSERT_TRUE(root && index);
  // Comparing pointers shows that both paths reach the same stored bytes, not merely equal ones.
  EXPECT_EQ(root->data, index->data);
  EXPECT_EQ(root->content_type, "text/html; charset=utf-8");
  EXPECT_NE(bytes(*root).find("<div id=\"app\">"), std::string::npos);
}

TEST(FrontendAssets, UnknownAndInexactPathsAreNotFound) {
  for (const char* p : {"", "/nope.js", "index.html", "/index.html/", "/INDEX.HTML", "/./index.html",
                        "/assets", "/.input-hash"}) {
    EXPECT_FALSE(find_asset(p)) << p;
  }
}

}  // namespace
}  // namespace tobrin::frontend
