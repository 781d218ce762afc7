// Readable gtest output for dynamic values and messages. Test code only.
#pragma once

#include <ostream>

#include "device/dtx/json.h"
#include "device/dtx/message.h"
#include "device/dtx/value_text.h"

namespace tobrin::device::dtx {

inline void PrintTo(const Dynamic& v, std::ostream* os) {
  *os << v.type_name() << " " << to_json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline void PrintTo(const Message& m, std::ostream* os) { *os << m.debug_text(); }

}  // namespace tobrin::device::dtx
