// Files of an extracted backup tree by their "/"-separated tree paths, and
// the files its databases name, which are read only beneath the tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/confined_dir.h"
#include "base/result.h"
#include "plist/value.h"

namespace tobrin::unback::common {

std::filesystem::path tree_file(const std::string& unback_path, std::string_view relative);

// The whole file decoded as a property list whose top level is a dictionary.
Result<plist::Dictionary> read_plist_file(const std::filesystem::path& path);

// The folder `relative` ("/"-separated, "" for the tree itself) of the tree
// at `unback_path`, reached beneath the tree, so that no link on the way
// leads out of it; what is opened below it then stays below it. Fails as
// ConfinedDir does: is_missing() for a folder absent or outside.
Result<ConfinedDir> open_tree_folder(std::string_view unback_path, std::string_view relative);

// A file named by a database row: the folder it is reached beneath (which
// outlives this; null: nothing is read, only the name is looked at) and its
// "/"-separated path below that folder.
struct TreeFile {
  const ConfinedDir* folder = nullptr;
  std::string path;
};

// The regular file `relative` below `folder` whole, when it has at most
// `limit` bytes (the cap holds while the file grows); nullopt when it is
// missing, outside, no regular file, larger or unreadable.
std::optional<Bytes> read_tree_file(const ConfinedDir& folder, std::string_view relative, std::uint64_t limit);

}  // namespace tobrin::unback::common
