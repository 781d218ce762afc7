#include "unback/common/data_urls.h"

#include "base/base64.h"
#include "unback/common/media_sniff.h"

namespace tobrin::unback::common {

std::optional<DecodedDataUrl> decode_data_url(std::string_view url) {
  constexpr std::string_view kPrefix = "data:";
  constexpr std::string_view kSeparator = ";base64,";
  const auto sep = url.find(kSeparator);
  if (sep == std::string_view::npos || !url.starts_with(kPrefix)) return std::nullopt;
  auto bytes = base64_decode(url.substr(sep + kSeparator.size()));
  if (!bytes || bytes->empty()) return std::nullopt;
  std::string ext(image_extension(*bytes));
  return DecodedDataUrl{std::move(*bytes), std::move(ext)};
}

}  // namespace tobrin::unback::common
