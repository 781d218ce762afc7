#include "device/ddi/build_manifest.h"

#include <fstream>
#include <limits>

#include "base/strings.h"

namespace tobrin::device::ddi {

namespace {
constexpr std::uintmax_t kMaxManifestBytes = 64u << 20;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::int64_t parse_hex_id(std::string_view text) {
  std::string s = ascii_lower(text);
  for (auto at = s.find("0x"); at != std::string::npos; at = s.find("0x")) s.erase(at, 2);
  std::size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::int64_t magnitude = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    int d = hex_digit(s[i]);
    if (d < 0) return 0;
    if (!overflow) {
      magnitude = magnitude * 16 + d;
      if (magnitude > (std::int64_t{1} << 33)) overflow = true;
    }
  }
  std::int64_t v = negative ? -magnitude : magnitude;
  if (overflow || v > kMax) return negative ? kMin : kMax;
  if (v < kMin) return kMin;
  return v;
}

Result<BuildIdentity> BuildManifest::identity_for(const PersonalizationIdentifiers& ids) const {
  if (ids.has_board_id && ids.has_chip_id) {
    for (const BuildIdentity& identity : build_identities) {
      if (identity.ap_board_id() != static_cast<std::int64_t>(ids.board_id) ||
          static_cast<std::int64_t>(ids.board_id) < 0)
        continue;
      if (identity.ap_chip_id() != static_cast<std::int64_t>(ids.chip_id) ||
          static_cast<std::int64_t>(ids.chip_id) < 0)
        continue;
      return identity;
    }
  }
  std::string board = ids.has_board_id ? std::to_string(ids.board_id) : "missing";
  std::string chip = ids.has_chip_id ? std::to_string(ids.chip_id) : "missing";
  return fail("build manifest: no identity for board id " + board + " and chip id " + chip, ErrorKind::kNotFound);
}

Result<BuildManifest> read_build_manifest(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("build manifest: open " + path.string() + ": no such file or not readable", ErrorKind::kNotFound);
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail("build manifest: open " + path.string() + ": " + ec.message(), ErrorKind::kIo);
  if (size > kMaxManifestBytes)
    return fail("build manifest: " + path.string() + " is larger than 64 MiB", ErrorKind::kMalformed);
  Bytes data(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (in.gcount() != static_cast<std::streamsize>(data.size()))
    return fail("build manifest: read " + path.string() + ": short read", ErrorKind::kIo);
  BuildManifest manifest;
  TRY_WRAP(plist::decode_plist(data, manifest), "build manifest: decode");
  return manifest;
}

}  // namespace tobrin::device::ddi
