// The texts of a keychain item that are not copied from an attribute: its
// kind, its protection class, the display text of its secret and of byte
// attributes, and the printable-text test. English when the language is
// English, Simplified Chinese otherwise; nothing here fails.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tobrin::unback::personal {

using KeychainAttributes = std::map<std::string, Bytes>;

std::string keychain_kind_label(std::string_view class_name);
// Classes 6 to 11; "" for every other number.
std::string keychain_class_label(std::uint32_t protection);
// The secret as text when it is printable, else "[<label>]" naming the data.
std::string keychain_data_text(std::string_view class_name, const KeychainAttributes& attributes);
// The bare label of secret data that is not text (non-empty data).
std::string keychain_secret_text(std::string_view class_name, const KeychainAttributes& attributes, ByteView data);
// A byte attribute as its text, else "[binary]" in the current language.
std::string keychain_bytes_text(ByteView bytes);

// Valid UTF-8 without control characters other than TAB, LF and CR, and
// without 0x7F; the empty text is printable.
bool is_printable_text(std::string_view text);
// Non-empty once trailing NULs are removed, and printable.
bool is_printable_bytes(ByteView bytes);

// The bytes as text without their trailing NULs.
std::string keychain_trimmed_text(ByteView bytes);

}  // namespace tobrin::unback::personal
