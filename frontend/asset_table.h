// The generated table of embedded front-end files (see build_frontend.py).
// Internal to tobrin_frontend.
#pragma once

#include <cstddef>
#include <string_view>

namespace tobrin::frontend::detail {

struct Entry {
  std::string_view path;  // URL path, e.g. "/assets/index-abc.js"
  const unsigned char* data;
  std::size_t size;
};

// Sorted by path in byte order; static storage.
extern const Entry kEntries[];
extern const std::size_t kEntryCount;

}  // namespace tobrin::frontend::detail
