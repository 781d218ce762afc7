#include "unback/readers/personal/payload_rows.h"

#include "base/strings.h"

namespace tobrin::unback::personal {

Result<std::optional<nlohmann::json>> decode_payload_array(std::string_view payload) {
  if (trim(payload).empty()) return std::nullopt;
  auto json = TRY(export_::parse_payload_json(payload));
  if (json.is_null() || (json.is_array() && json.empty())) return std::nullopt;
  if (!json.is_array())
    return fail("export payload: a " + std::string(json.type_name()) + " where a list of records belongs",
                ErrorKind::kMalformed);
  return std::optional<nlohmann::json>(std::move(json));
}

}  // namespace tobrin::unback::personal
