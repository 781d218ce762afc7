// What the message list shows of a stored message: its type label in the
// user's language and one display text per type, from the stored value
// (text, or a Zstandard frame of it). Never fails: what cannot be decoded
// becomes a placeholder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tobrin::unback::wechat {

// The catalogue key of the type's label, "" for a type without one.
std::string_view wechat_message_type_key(std::int64_t type);
std::string wechat_message_type_label(std::int64_t type);

// "[" + the localized text of `key` + "]".
std::string bracketed(std::string_view key);
std::string undecoded_text_placeholder();

// Each "[code]" of the emoji table replaced by its text, left to right;
// replaced text is not scanned again.
std::string replace_text_codes(std::string_view text);

struct MessageContent {
  std::string content;      // the display text
  std::string raw_content;  // the printable text of the decoded value
};
MessageContent wechat_message_content(std::int64_t type, ByteView stored);

std::string parse_wechat_app_message(ByteView decoded, std::string_view raw);
std::string wechat_message_summary(ByteView decoded);

}  // namespace tobrin::unback::wechat
