// The outermost frame of a bound method: whatever its body throws becomes a
// failed envelope and an error record, so every call answers an envelope.
#pragma once

#include <functional>
#include <string_view>

#include "core/api_result.h"

namespace tobrin::core {

// body(), or the envelope of "<what> failed unexpectedly[: <exception text>]".
ApiResult guarded(std::string_view what, const std::function<ApiResult()>& body);

}  // namespace tobrin::core
