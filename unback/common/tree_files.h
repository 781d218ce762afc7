// Files of an extracted backup tree by their "/"-separated tree paths, and
// the files its databases name.
//
// A tree came from a device or from another person, so a file is reached
// beneath the tree (base/confined_dir.h): a link that stays inside is
// followed, one that leaves counts as a missing file.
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

// The lexical join, for names only: it follows whatever links lie on the way.
std::filesystem::path tree_file(const std::string& unback_path, std::string_view relative);

// The host path of the tree file with every link resolved, for opening by
// name; kNotFound (is_missing) when it is missing or leads outside the tree.
Result<std::string> tree_file_path(std::string_view tree_root, std::string_view rel);

// True when the tree file is reached and is not a folder (is_existing_file
// beneath the tree).
bool is_tree_file(std::string_view tree_root, std::string_view rel);

// The whole file decoded as a property list whose top level is a dictionary.
Result<plist::Dictionary> read_plist_file(const std::filesystem::path& path);
// The same for a tree file, reached as tree_file_path does.
Result<plist::Dictionary> read_tree_plist(std::string_view tree_root, std::string_view rel);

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
// At most the first `limit` bytes of the file `relative` below `folder` (one
// read); empty when it is missing, outside or unreadable.
Bytes read_tree_file_head(const ConfinedDir& folder, std::string_view relative, std::size_t limit);

}  // namespace tobrin::unback::common
