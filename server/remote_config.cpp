#include "server/remote_config.h"

#include <nlohmann/json.hpp>

#include "server/json_fields.h"

namespace tobrin::server {

Result<RemoteConfig> decode_remote_config(std::string_view payload) {
  nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
  if (j.is_discarded()) return fail("remote config: not JSON", ErrorKind::kMalformed);
  RemoteConfig c;
  if (j.is_null()) return c;
  if (!j.is_object()) return fail("remote config: not an object", ErrorKind::kMalformed);
  FieldReader r(j);
  r.text("latest", c.latest);
  r.text("min", c.min);
  r.text("url", c.url);
  r.text("notes", c.notes);
  r.text("notesEn", c.notes_en);
  r.text("winUrl", c.win_url);
  r.text("winSha256", c.win_sha256);
  r.text("macUrl", c.mac_url);
  r.text("macSha256", c.mac_sha256);
  r.integer("iat", c.iat);
  if (!r.ok()) return fail("remote config: member \"" + r.first_bad() + "\" has the wrong type", ErrorKind::kMalformed);
  if (auto id = j.find("id"); id != j.end() && !id->is_null())
    return fail("remote config: payload carries an id", ErrorKind::kMalformed);
  return c;
}

}  // namespace tobrin::server
