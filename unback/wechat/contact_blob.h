// The protocol-buffer blobs of a WeChat contact row: names, phones, the
// adding time and the head-image URL. Pure, except read_wechat_head_img_url.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tobrin::unback::wechat {

struct ContactBlob {
  std::map<std::uint64_t, std::string> texts;      // length-delimited fields
  std::map<std::uint64_t, std::uint64_t> varints;  // varint fields
};

// Every top-level field, the first occurrence of a number kept; damage ends
// the walk with what was read before it.
ContactBlob parse_wechat_contact_blob(ByteView blob);

struct ContactNames {
  std::string nickname, alias, remark;  // fields 1, 2, 3, trimmed
};
ContactNames contact_name_fields(ByteView name_blob);
// The phone numbers in field 11, joined with ", ".
std::string contact_phones(ByteView phone_blob);
// Field 2 trimmed when it begins with "http", else field 3 so, else "".
std::string contact_head_img_url(ByteView image_blob);

// The head-image URL of the user from the account's contact database; ""
// on any failure.
std::string read_wechat_head_img_url(std::string_view account_dir, std::string_view user_name);

}  // namespace tobrin::unback::wechat
