#include "frontend/assets.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "frontend/asset_table.h"

namespace tobrin::frontend {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const auto ext = path.substr(dot);
  for (const auto& [e, type] : kTypes) {
    if (e.size() == ext.size() &&
        std::equal(e.begin(), e.end(), ext.begin(), [](char a, char b) {
          return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        })) {
      return type;
    }
  }
  return "application/octet-stream";
}

std::optional<Asset> find_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  const std::span entries(detail::kEntries, detail::kEntryCount);
  const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                   [](const detail::Entry& e, std::string_view p) { return e.path < p; });
  if (it == entries.end() || it->path != path) return std::nullopt;
  return Asset{it->data, it->size, content_type_for(it->path)};
}

}  // namespace tobrin::frontend
