// Typed reads of dictionary fields, the way a record decode would do them:
// an absent key gives the zero value, a key of the wrong kind is an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "plist/value.h"

namespace tobrin::device {

Result<std::string> text_field(const plist::Dictionary& d, std::string_view key);
// The string under `key`, or "" when missing or of another kind (for replies
// whose other kinds mean "no text").
std::string string_at(const plist::Dictionary& d, std::string_view key);
Result<std::int64_t> int_field(const plist::Dictionary& d, std::string_view key);
// Unsigned and at most `max`.
Result<std::uint64_t> uint_field(const plist::Dictionary& d, std::string_view key, std::uint64_t max);
Result<bool> bool_field(const plist::Dictionary& d, std::string_view key);
Result<Bytes> data_field(const plist::Dictionary& d, std::string_view key);
// nullptr when absent.
Result<const plist::Dictionary*> dict_field(const plist::Dictionary& d, std::string_view key);

// Shorthands for building requests.
inline void put(plist::Dictionary& d, std::string_view key, std::string_view text) {
  d.add(std::string(key), plist::make_string(std::string(text)));
}
inline void put(plist::Dictionary& d, std::string_view key, plist::Value v) {
  d.add(std::string(key), std::move(v));
}

}  // namespace tobrin::device
