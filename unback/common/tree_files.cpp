#include "unback/common/tree_files.h"

#include <sys/stat.h>

#include "base/confined_dir.h"
#include "base/file_util.h"
#include "plist/plist.h"

namespace tobrin::unback::common {

std::filesystem::path tree_file(const std::string& unback_path, std::string_view relative) {
  return std::filesystem::path(unback_path) / std::filesystem::path(relative).make_preferred();
}

Result<std::string> tree_file_path(std::string_view tree_root, std::string_view rel) {
  const ConfinedDir tree = TRY(ConfinedDir::open(std::string(tree_root)));
  return tree.real_path(rel);
}

bool is_tree_file(std::string_view tree_root, std::string_view rel) {
  auto tree = ConfinedDir::open(std::string(tree_root));
  if (!tree) return false;
  const auto st = tree->stat(rel);
  return st && !S_ISDIR(st->st_mode);
}

Result<plist::Dictionary> read_plist_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  return plist::decode_plist_map(as_bytes(*text));
}

Result<plist::Dictionary> read_tree_plist(std::string_view tree_root, std::string_view rel) {
  return read_plist_file(TRY(tree_file_path(tree_root, rel)));
}

}  // namespace tobrin::unback::common
