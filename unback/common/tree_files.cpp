#include "unback/common/tree_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/confined_dir.h"
#include "base/file_util.h"
#include "base/sys_call.h"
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

Result<ConfinedDir> open_tree_folder(std::string_view unback_path, std::string_view relative) {
  auto tree = TRY(ConfinedDir::open(std::filesystem::path(unback_path)));
  if (relative.empty()) return tree;
  return tree.sub(relative);
}

std::optional<Bytes> read_tree_file(const ConfinedDir& folder, std::string_view relative, std::uint64_t limit) {
  auto fd = folder.open_at(relative, O_RDONLY);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
    return std::nullopt;
  Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    auto n = sys_call("read", [&] { return ::read(fd->get(), chunk, sizeof chunk); });
    if (!n) return std::nullopt;
    if (*n == 0) break;
    // The file may have grown since its size was read.
    if (out.size() + static_cast<std::size_t>(*n) > limit) return std::nullopt;
    out.insert(out.end(), chunk, chunk + *n);
  }
  return out;
}

Bytes read_tree_file_head(const ConfinedDir& folder, std::string_view relative, std::size_t limit) {
  auto fd = folder.open_at(relative, O_RDONLY);
  if (!fd) return {};
  Bytes head(limit);
  auto n = sys_call("read", [&] { return ::read(fd->get(), head.data(), limit); });
  head.resize(n ? static_cast<std::size_t>(*n) : 0);
  return head;
}

Result<plist::Dictionary> read_tree_plist(std::string_view tree_root, std::string_view rel) {
  return read_plist_file(TRY(tree_file_path(tree_root, rel)));
}

}  // namespace tobrin::unback::common
