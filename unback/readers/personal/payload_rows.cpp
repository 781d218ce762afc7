#include "unback/readers/personal/payload_rows.h"

#include "base/strings.h"

namespace tobrin::unback::personal {

Result<std::optional<nlohmann::json>> decode_payload_array(std::string_view payload) {
  if (trim(payload).empty()) return std::nullopt;
  bool too_deep = false;
  auto json = nlohmann::json::parse(
      payload,
      [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxPayloadDepth) too_deep = true;
        return !too_deep;
      },
      false);
  if (too_deep)
    return fail("export payload: nested deeper than " + std::to_string(kMaxPayloadDepth) + " levels",
                ErrorKind::kMalformed);
  if (json.is_discarded()) return fail("export payload: not valid JSON", ErrorKind::kMalformed);
  if (json.is_null() || (json.is_array() && json.empty())) return std::nullopt;
  if (!json.is_array())
    return fail("export payload: a " + std::string(json.type_name()) + " where a list of records belongs",
                ErrorKind::kMalformed);
  return std::optional<nlohmann::json>(std::move(json));
}

}  // namespace tobrin::unback::personal
