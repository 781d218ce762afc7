// Whole-file reads of the media readers, bounded and confined: a file is
// read only when its real path (links followed) lies below the root it was
// looked up in, and only up to a cap, so a hostile tree neither leads a
// read elsewhere nor makes an unbounded allocation.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"

namespace tobrin::unback::media {

// The bytes of `path` (below `root`); nullopt when it is missing, a folder,
// outside the root, larger than `limit` bytes, or unreadable.
std::optional<Bytes> read_tree_file(std::string_view root, std::string_view path, std::uint64_t limit);

}  // namespace tobrin::unback::media
