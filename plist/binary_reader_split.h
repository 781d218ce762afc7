// Internal: when the binary reader splits a document's decode over threads.
// A document of at least kSplitMinBytes whose root container (or a container
// child of the root) has at least kSplitMinChildren children has those
// children read by up to four threads, all joined before read_binary returns;
// the tree and any error are the same as a one-thread read's.
#pragma once

#include <cstdint>

namespace tobrin::plist::internal {

inline constexpr std::uint64_t kSplitMinBytes = 1ull << 20;
inline constexpr std::uint64_t kSplitMinChildren = 256;

enum class BinarySplit {
  kAuto,    // large documents on a machine with two or more hardware threads
  kNever,   // always one thread
  kAlways,  // four threads whenever a container has two or more children
};

// For tests and measurements; process-wide. Until it is called the
// environment variable TOBRIN_PLIST_SPLIT ("never" or "always") decides,
// else kAuto.
void set_binary_split_ForTesting(BinarySplit mode);

// How many decodes so far returned a tree whose children threads read.
std::uint64_t binary_split_trees_ForTesting();

}  // namespace tobrin::plist::internal
