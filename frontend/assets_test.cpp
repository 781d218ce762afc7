#include "frontend/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
    if (!e.is_regular_file() || e.path().filename().string().starts_with(".")) continue;
    const std::string url = "/" + fs::relative(e.path(), dist).generic_string();
    const auto asset = find_asset(url);
    ASSERT_TRUE(asset) << url;
    EXPECT_EQ(bytes(*asset), read_file(e.path())) << url;
    EXPECT_EQ(asset->content_type, content_type_for(url));
    ++count;
  }
  EXPECT_GE(count, 2);  // index.html and at least one script
}

TEST(FrontendAssets, RootIsIndexHtml) {
  const auto root = find_asset("/");
  const auto index = find_asset("/index.html");
  ASSERT_TRUE(root && index);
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

TEST(FrontendAssets, ContentTypeFromExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/index.html", "text/html; charset=utf-8"},
      {"/assets/index-x.JS", "text/javascript; charset=utf-8"},
      {"/assets/i.css", "text/css; charset=utf-8"},
      {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},
      {"/logo.svg", "image/svg+xml"},
      {"/x.png", "image/png"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/noext", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(content_type_for(path), want) << path;
}

}  // namespace
}  // namespace tobrin::frontend
