// In-memory decompression of zlib and gzip streams with a ceiling on the
// output, so a small hostile input cannot claim unbounded memory.
#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "base/result.h"

namespace tobrin {

enum class InflateFormat { kZlib, kGzip };

// The whole stream decompressed; an error for a damaged or cut-off stream
// and for output beyond `limit` bytes.
Result<Bytes> inflate_bytes(ByteView data, InflateFormat format, std::size_t limit);

}  // namespace tobrin
