// The default text form of a dynamic value: texts as they are, integers in
// decimal, booleans "true"/"false", errors, dates and UUIDs their own text;
// reals in their shortest exact form, bytes as "<hex>", lists "[a b]",
// dictionaries "{k: v, k2: v2}", other records a readable form.
#pragma once

#include <optional>
#include <string>

#include "device/dtx/dynamic.h"

namespace tobrin::device::dtx {

// Every value has a general text ("<absent>" for absent).
std::string general_text(const Dynamic& v);
// The default text, or nullopt when the value is absent or its text empty.
std::optional<std::string> value_text(const Dynamic& v);
// An error's own text; for other values their default text (empty when absent).
std::string error_text(const Dynamic& v);

}  // namespace tobrin::device::dtx
