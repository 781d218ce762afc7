// Binary property-list reader ("bplist0" documents). The entry point is
// read_binary() in plist/forms.h; this header holds the limits it applies.
//
// The whole document is held in memory; every read is bounds-checked against
// it and every count is checked against the bytes that remain before anything
// is allocated. Failures are Malformed("binary") with the cause naming where
// and what.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tobrin::plist {

// The value tree owns its nodes, so an object referenced from several places is
// copied into each. A document whose references fan out (a DAG of containers)
// could expand exponentially; the reader refuses once the tree it builds would
// exceed this many bytes plus kBinaryExpansionFactor times the document size.
inline constexpr std::uint64_t kBinaryExpansionBase = 64ull << 20;
inline constexpr std::uint64_t kBinaryExpansionFactor = 128;

}  // namespace tobrin::plist
