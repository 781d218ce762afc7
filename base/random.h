// The operating system's cryptographic random source (getrandom).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace tobrin {

// Fills `out` completely, or fails (kIo) when the source cannot deliver.
Result<void> fill_random(std::span<std::uint8_t> out);
// `bytes` random bytes as 2 * bytes lower-case hexadecimal digits.
Result<std::string> random_hex(std::size_t bytes);

}  // namespace tobrin
