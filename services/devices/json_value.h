// Property-list values as JSON for the user interface. Texts that are not
// valid UTF-8 are written with replacement characters (U+FFFD) so that the
// bridge never fails on a device's bytes; reals that JSON cannot hold (NaN,
// infinities) become null.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plist/value.h"

namespace tobrin::services::devices {

enum class DataForm {
  kByteList,  // a list of byte numbers (the sheet: the page reads bytes this way)
  kBase64,    // standard Base64 text
};

nlohmann::ordered_json plist_to_json(const plist::Value& v, DataForm data = DataForm::kByteList);
// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s);

}  // namespace tobrin::services::devices
