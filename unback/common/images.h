// Pictures of a backup that the viewer cannot show as stored: HEIC decoded
// into pixels, pixels encoded as JPEG.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"

namespace tobrin::unback::common {

struct RgbImage {
  int width = 0;
  int height = 0;
  Bytes pixels;  // rows of 8-bit R, G, B; no padding
};

// Pictures above this many pixels are refused before their pixels are made.
inline constexpr std::int64_t kMaxHeicPixels = 100'000'000;

// The primary image of a HEIC or HEIF file held in memory.
Result<RgbImage> decode_heic(ByteView data);

// quality 1..100.
Result<Bytes> encode_jpeg(const RgbImage& image, int quality);

}  // namespace tobrin::unback::common
