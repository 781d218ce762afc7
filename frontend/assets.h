// The built front end (frontend/dist), embedded in the binary at build time.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tobrin::frontend {

struct Asset {
  const unsigned char* data;
  std::size_t size;
  std::string_view content_type;  // from the file's extension (base/content_types.h)
};

// `path` is the URL path without query ("/" means "/index.html"), e.g. "/assets/index-abc.js".
// Exact match only; the data has static storage. Thread-safe.
std::optional<Asset> find_asset(std::string_view path);

}  // namespace tobrin::frontend
