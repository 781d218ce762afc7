// Pictures of a backup that the viewer cannot show as stored: HEIC decoded
// into pixels, pixels encoded as JPEG or PNG.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"

namespace tobrin::unback::common {

struct RgbImage {
  int width = 0;
  int height = 0;
  int channels = 3;  // 3: R, G, B; 4: R, G, B, A
  Bytes pixels;      // rows of 8-bit channels; no padding
};

// Pictures above this many pixels are refused before their pixels are made.
inline constexpr std::int64_t kMaxHeicPixels = 100'000'000;

// The primary image of a HEIC or HEIF file held in memory; with
// `keep_alpha`, an image with an alpha plane keeps it (4 channels).
Result<RgbImage> decode_heic(ByteView data, bool keep_alpha = false);

// quality 1..100; 3 channels only.
Result<Bytes> encode_jpeg(const RgbImage& image, int quality);
// At the encoder's default compression level.
Result<Bytes> encode_png(const RgbImage& image);

}  // namespace tobrin::unback::common
