/*
 * Finds an embedded file by binary search in the sorted table and returns a view of its bytes.
 */
#include "frontend/assets.h"

#include <algorithm>
#include <span>

#include "base/content_types.h"
#include "frontend/asset_table.h"

namespace tobrin::frontend {

std::optional<Asset> find_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  const std::span entries(detail::kEntries, detail::kEntryCount);
  const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                   [](const detail::Entry& e, std::string_view p) { return e.path < p; });
  // lower_bound stops at the first path not below the wanted one, so a miss can land on a
  // neighbour; only equality makes it a hit.
  if (it == entries.end() || it->path != path) return std::nullopt;
  return Asset{it->data, it->size, content_type_for(it->path)};
}

}  // namespace tobrin::frontend
