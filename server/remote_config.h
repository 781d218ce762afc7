// The remote configuration the application's server hands out signed: update
// information and the header notice.
#pragma once

#include <cstdint>
#include <string>

#include "base/json_record.h"
#include "base/result.h"

namespace tobrin::server {

struct RemoteConfig {
  std::string latest;      // newest version
  std::string min;         // lowest version still allowed
  std::string url;         // download page
  std::string notes;       // notice, Simplified Chinese
  std::string notes_en;    // notice, English
  std::string win_url;     // Windows package address
  std::string win_sha256;  // its SHA-256, hexadecimal
  std::string mac_url;
  std::string mac_sha256;
  std::int64_t iat = 0;  // issue time, Unix seconds

  bool operator==(const RemoteConfig&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json_field("latest", &RemoteConfig::latest),         json_field("min", &RemoteConfig::min),
                      json_field("url", &RemoteConfig::url),               json_field("notes", &RemoteConfig::notes),
                      json_field("notesEn", &RemoteConfig::notes_en),      json_field("winUrl", &RemoteConfig::win_url),
                      json_field("winSha256", &RemoteConfig::win_sha256), json_field("macUrl", &RemoteConfig::mac_url),
                      json_field("macSha256", &RemoteConfig::mac_sha256), json_field("iat", &RemoteConfig::iat)};
  }
};

// Decodes a verified payload. Members of the wrong type fail (kMalformed);
// unknown members are ignored; JSON null leaves everything empty. A payload
// with an `id` other than null is some other signed document and fails too.
Result<RemoteConfig> decode_remote_config(std::string_view payload);

}  // namespace tobrin::server
