#include "services/tools/device_version.h"

#include <charconv>

namespace tobrin::services::tools {

Result<std::array<std::int64_t, 3>> parse_device_version(std::string_view version) {
  std::array<std::int64_t, 3> out{0, 0, 0};
  std::size_t part = 0;
  std::size_t at = 0;
  auto bad = [&] { return fail("device version is not a version number: \"" + std::string(version) + "\"", ErrorKind::kMalformed); };
  for (;;) {
    if (part == out.size()) return bad();
    std::size_t dot = version.find('.', at);
    std::string_view piece = version.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (piece.empty() || piece.size() > 9 || piece.find_first_not_of("0123456789") != std::string_view::npos) return bad();
    std::from_chars(piece.data(), piece.data() + piece.size(), out[part++]);
    if (dot == std::string_view::npos) return out;
    at = dot + 1;
  }
}

bool major_at_least(std::string_view version, std::int64_t major) {
  auto v = parse_device_version(version);
  return v && (*v)[0] >= major;
}

}  // namespace tobrin::services::tools
