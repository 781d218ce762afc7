// Standard base64 (RFC 4648 section 4) with "=" padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace tobrin {

std::string base64_encode(ByteView data);
// Encodes 0..57 input bytes into out (at least 76 bytes); returns the length.
std::size_t base64_encode_chunk(const std::uint8_t* in, std::size_t n, char* out);
// Padding is required to a multiple of four; unused bits are not checked.
// Fails (kMalformed) with the offset of the first bad character.
Result<Bytes> base64_decode(std::string_view text);
// The same alphabet without any "=" (a length of 4n+1 cannot be whole bytes).
Result<Bytes> base64_decode_unpadded(std::string_view text);

}  // namespace tobrin
