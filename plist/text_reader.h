// Input decoding of the text reader, exposed for tests.
#pragma once

#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace tobrin::plist::detail {

// A UTF-8 byte-order mark is dropped (the rest is taken unchecked); UTF-16
// is recognised by its byte-order mark or by a zero first or second byte and
// converted to UTF-8; any other input is taken as it stands.
Result<std::string> decode_text_input(ByteView bytes);
// Fails on an odd number of bytes; unpaired surrogates become U+FFFD.
Result<std::string> decode_utf16_text(ByteView bytes, bool big_endian);

}  // namespace tobrin::plist::detail
