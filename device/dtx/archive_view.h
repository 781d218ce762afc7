// Internal to the keyed-archive decoder: the common archive resolved straight
// from the binary property list's objects (plist/binary_view.h), without the
// value tree.
//
// It takes archives of plain entries only: numbers, booleans, texts and data
// as entries of their own, and arrays, sets and the two dictionary classes
// whose members are UIDs (lists of them) or scalars. At the first doubt (any
// other class, form or width; anything the general path would refuse or
// report: a bad reference, a cycle, nesting, a budget, duplicate keys in an
// object) it gives up and returns nullopt, so the caller's general decoder
// gives the result or the error. Every object the tree reader would read is
// checked, including the entries nothing refers to, so a document it takes
// is one the general path takes too, with the same values.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "device/dtx/dynamic.h"

namespace tobrin::device::dtx {

// With `held`: a root value that is data of kMovedDataBytes or more is left
// empty in the list and its bytes' place in `bytes` is set in *held (else
// *held is empty), so that the owner of the buffer can hand it over.
std::optional<List> unarchive_plain(ByteView bytes, ByteView* held = nullptr);

}  // namespace tobrin::device::dtx
