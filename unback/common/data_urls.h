// Data URLs of pictures read back into bytes; their type comes from the
// bytes (media_sniff.h), not from the URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tobrin::unback::common {

struct DecodedDataUrl {
  Bytes bytes;
  std::string extension;  // from the bytes, not from the URL's type
};
// A "data:...;base64," URL; nothing for any other text or an empty payload.
std::optional<DecodedDataUrl> decode_data_url(std::string_view url);

}  // namespace tobrin::unback::common
