// What bytes are, by the web's content sniffing rules (a browser's guess for
// a resource without a declared type), and the picture helpers built on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tobrin::unback::common {

// The sniffed type of the first 512 bytes, e.g. "image/png",
// "text/plain; charset=utf-8", "application/octet-stream".
std::string sniff_content_type(ByteView data);

// ".jpg", ".png", ".gif", ".webp", ".bmp", else ".img".
std::string image_extension(ByteView data);

struct DecodedDataUrl {
  Bytes bytes;
  std::string extension;  // from the bytes, not from the URL's type
};
// A "data:...;base64," URL; nothing for any other text or an empty payload.
std::optional<DecodedDataUrl> decode_data_url(std::string_view url);

}  // namespace tobrin::unback::common
