// Display texts of decoded values (property-list values of keychain items,
// records and the like), for viewer and export cells. Never fail.
#pragma once

#include <functional>
#include <string>

#include "base/bytes.h"
#include "plist/value.h"

namespace tobrin::unback::common {

// nullptr ("nothing") gives "". Texts are trimmed of Unicode white space;
// bytes are their valid UTF-8 text, trimmed, or "[<n> bytes]" (n the byte
// length) when a control character other than tab, CR and LF is left;
// dates "YYYY-MM-DD hh:mm:ss" in their own zone; reals in the shortest form
// that reads back, with an exponent ("1e+06", "1e-05") below 1e-4 and from
// 1e6; lists "[a b]"; dictionaries "map[k:v ...]" in key order.
std::string format_display_value(const plist::Value* value);

// Keychain attributes: bytes through the keychain's own renderer, text
// trimmed, everything else format_display_value.
using BytesText = std::function<std::string(ByteView)>;
std::string keychain_attribute_text(const plist::Value* value, const BytesText& bytes_text);

}  // namespace tobrin::unback::common
