/*
 * Builds a complete PNG in memory: the signature, an IHDR chunk, one IDAT chunk holding the zlib
 * stream of all rows, and an empty IEND chunk.
 */
#include "testing/devsim/services/png.h"

#include <zlib.h>

namespace tobrin::devsim::services {

Bytes make_png(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  auto be32 = [](Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  // The length field counts only the data, while the CRC also covers the four type bytes, so both
  // are gathered in body first.
  auto chunk = [&](Bytes& out, const char* type, const Bytes& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  Bytes png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  Bytes ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit grey
  chunk(png, "IHDR", ihdr);
  Bytes raw;
  raw.reserve(static_cast<std::size_t>(width + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (std::uint32_t x = 0; x < width; ++x) raw.push_back(static_cast<std::uint8_t>((x * 31 + y * 17 + seed) & 0xFF));
  }
  // compressBound gives the room needed at worst; compress2 then sets size to the bytes written,
  // and idat is cut to that.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes idat(size);
  compress2(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_NO_COMPRESSION);
  idat.resize(size);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", {});
  return png;
}

}  // namespace tobrin::devsim::services
