// The WeChat accounts of an extracted backup tree with their counts, names
// and avatars.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "unback/wechat/records.h"

namespace tobrin::unback::wechat {

// Accounts with a contact, chat or message, most messages first (then by
// ID); a missing documents folder is an empty list, any other listing
// failure, or an account database that cannot be read, the error.
Result<std::vector<WeChatAccount>> list_wechat_accounts(std::string_view unback_path);
// With two or more accounts, each owner's nickname (else remark) from the
// first contact database that holds the owner.
void fill_wechat_account_names(std::string_view unback_path, std::vector<WeChatAccount>& accounts);

}  // namespace tobrin::unback::wechat
