// The chat list of one WeChat account: the session database's rows (in its
// query's order) without service accounts, named and counted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "unback/wechat/media_locator.h"
#include "unback/wechat/records.h"

namespace tobrin::unback::wechat {

// True for an empty user name, an official account ("gh_") or a built-in one.
bool is_service_user_name(std::string_view user_name);

// The number of stored messages of one chat, by its user name.
using WeChatMessageCounter = std::function<Result<std::int64_t>(const std::string& user_name)>;

// A missing session database: empty, no error. A session or message
// database that cannot be read is the error (common::kUnreadableData). The
// message counts come from one index of the message tables made for the
// call, unless `count` is given.
Result<std::vector<WeChatConversation>> read_wechat_conversations(std::string_view account_dir,
                                                                  std::string_view account_id,
                                                                  WeChatMediaLocator& locator,
                                                                  const WeChatMessageCounter& count = nullptr);
Result<std::vector<WeChatConversation>> read_wechat_conversations_with_avatars(std::string_view account_dir,
                                                                               std::string_view account_id);

}  // namespace tobrin::unback::wechat
