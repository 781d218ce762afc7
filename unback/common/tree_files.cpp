#include "unback/common/tree_files.h"

#include "base/file_util.h"
#include "plist/plist.h"

namespace tobrin::unback::common {

std::filesystem::path tree_file(const std::string& unback_path, std::string_view relative) {
  return std::filesystem::path(unback_path) / std::filesystem::path(relative).make_preferred();
}

Result<plist::Dictionary> read_plist_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  return plist::decode_plist_map(as_bytes(*text));
}

}  // namespace tobrin::unback::common
