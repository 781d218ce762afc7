#include "base/inflate.h"

#include <zlib.h>

#include <string>

namespace tobrin {

Result<Bytes> inflate_bytes(ByteView data, InflateFormat format, std::size_t limit) {
  z_stream z{};
  const int bits = format == InflateFormat::kGzip ? 16 + MAX_WBITS : MAX_WBITS;
  if (inflateInit2(&z, bits) != Z_OK) return std::unexpected(Error("inflate: cannot start"));
  Bytes out;
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  std::uint8_t chunk[64 * 1024];
  while (rc != Z_STREAM_END) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const std::size_t produced = sizeof chunk - z.avail_out;
    if (out.size() + produced > limit) {
      inflateEnd(&z);
      return std::unexpected(Error("inflate: output above " + std::to_string(limit) + " bytes"));
    }
    out.insert(out.end(), chunk, chunk + produced);
    if (rc == Z_OK && produced == 0 && z.avail_in == 0) break;  // cut off
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected(Error("inflate: damaged stream (" + std::to_string(rc) + ")"));
  return out;
}

}  // namespace tobrin
