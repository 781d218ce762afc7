// Random (version 4) UUIDs from the system's secure random source.
#pragma once

#include <string>

#include "base/result.h"

namespace tobrin {

// 36-character form in upper case, e.g. "1B4E28BA-2FA1-41D2-883F-0016D3CCA427".
// Fails only when the system's random source fails.
Result<std::string> random_uuid_upper();

}  // namespace tobrin
