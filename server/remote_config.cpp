#include "server/remote_config.h"

#include <nlohmann/json.hpp>


namespace tobrin::server {

Result<RemoteConfig> decode_remote_config(std::string_view payload) {
  nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
  if (j.is_discarded()) return fail("remote config: not JSON", ErrorKind::kMalformed);
  RemoteConfig c;
  if (j.is_null()) return c;
  if (!j.is_object()) return fail("remote config: not an object", ErrorKind::kMalformed);
  JsonFieldReader r(j);
  read_json_record(r, c);
  if (!r.ok()) return fail("remote config: member \"" + r.first_misfit()->key + "\" has the wrong type", ErrorKind::kMalformed);
  if (auto id = j.find("id"); id != j.end() && !id->is_null())
    return fail("remote config: payload carries an id", ErrorKind::kMalformed);
  return c;
}

}  // namespace tobrin::server
