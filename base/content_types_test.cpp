#include "base/content_types.h"

#include <gtest/gtest.h>

#include <utility>

namespace tobrin {
namespace {

TEST(ContentTypesTest, FromTheExtensionOfTheLastElement) {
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
      {"/file.", "application/octet-stream"},
      {"C:/exports/Notes.CSV", "text/csv; charset=utf-8"},
      {"photo.HEIC", "image/heic"},
      {"/assets/index.js.map", "application/json"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(content_type_for(path), want) << path;
}

}  // namespace
}  // namespace tobrin
