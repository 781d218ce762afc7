// The build manifest of a personalised developer image and the choice of the
// identity that fits a device. Plain values; no state, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "plist/record.h"
#include "plist/value.h"

namespace tobrin::device::ddi {

struct ManifestEntryInfo {
  std::string path;
  static constexpr auto plist_fields() { return std::tuple{plist::field("Path", &ManifestEntryInfo::path)}; }
};

struct ManifestEntry {
  Bytes digest;
  ManifestEntryInfo info;
  static constexpr auto plist_fields() {
    return std::tuple{plist::field("Digest", &ManifestEntry::digest), plist::field("Info", &ManifestEntry::info)};
  }
};

struct IdentityManifest {
  ManifestEntry loadable_trust_cache;
  ManifestEntry personalized_dmg;
  static constexpr auto plist_fields() {
    return std::tuple{plist::field("LoadableTrustCache", &IdentityManifest::loadable_trust_cache),
                      plist::field("PersonalizedDMG", &IdentityManifest::personalized_dmg)};
  }
};

// Parses a hexadecimal id text: lower-cased, every "0x" removed, then a
// signed 32-bit number (an optional sign, hexadecimal digits only). Anything
// else gives 0; a number outside the range gives the nearest bound.
std::int64_t parse_hex_id(std::string_view text);

struct BuildIdentity {
  std::string board_id;  // as written, e.g. "0x0C"
  std::string chip_id;
  IdentityManifest manifest;

  std::int64_t ap_board_id() const { return parse_hex_id(board_id); }
  std::int64_t ap_chip_id() const { return parse_hex_id(chip_id); }

  static constexpr auto plist_fields() {
    return std::tuple{plist::field("ApBoardID", &BuildIdentity::board_id),
                      plist::field("ApChipID", &BuildIdentity::chip_id),
                      plist::field("Manifest", &BuildIdentity::manifest)};
  }
};

// What the device reports for personalisation (see the image mounter).
struct PersonalizationIdentifiers {
  std::uint64_t board_id = 0;
  std::uint64_t chip_id = 0;
  std::uint64_t auxiliary_id = 0;      // the security domain
  plist::Dictionary extra_entries;     // every "Ap," entry, unchanged
  // Whether the device's reply held board and chip ids as unsigned numbers.
  bool has_board_id = false;
  bool has_chip_id = false;
};

struct BuildManifest {
  std::vector<BuildIdentity> build_identities;
  static constexpr auto plist_fields() {
    return std::tuple{plist::field("BuildIdentities", &BuildManifest::build_identities)};
  }

  // The first identity whose board and chip ids equal the device's. A
  // device that did not report both ids matches nothing (its missing id
  // would otherwise read as 0 and match a malformed entry).
  Result<BuildIdentity> identity_for(const PersonalizationIdentifiers& ids) const;
};

// Reads and decodes the manifest (binary, XML or text form); at most 64 MiB.
Result<BuildManifest> read_build_manifest(const std::filesystem::path& path);

}  // namespace tobrin::device::ddi
