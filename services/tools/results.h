// The envelopes of the tool services' failures: an error record with the
// attribute "error", then the error mapper's envelope.
#pragma once

#include <string_view>

#include "base/log.h"
#include "core/api_result.h"

namespace tobrin::services::tools {

inline core::ApiResult logged_failure(std::string_view what, const Error& e, std::vector<log::Attr> attrs = {}) {
  attrs.push_back({"error", e.text()});
  log::error(what, std::move(attrs));
  return core::error_result(e);
}

}  // namespace tobrin::services::tools
