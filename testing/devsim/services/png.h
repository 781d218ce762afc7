// Small real PNG images for the simulated services: screenshots and app
// icons that a browser decodes.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace tobrin::devsim::services {

// A grey PNG of `width` x `height` in stored (uncompressed) blocks; `seed`
// shifts the pattern, so different seeds give different images.
Bytes make_png(std::uint32_t width, std::uint32_t height, std::uint8_t seed = 0);

}  // namespace tobrin::devsim::services
