// The messages reader's answers as the bridge's replies.
#pragma once

#include <cstdint>
#include <string>

#include "core/api_result.h"

namespace tobrin::services::content {

// Every message; an empty list without a message database.
core::ApiResult ReadUnbackSMS(const std::string& unback_path);
// Data: the attachment's data URL, "" when it cannot be shown.
core::ApiResult ReadUnbackSMSAttachment(const std::string& unback_path, std::int64_t attachment_id);

}  // namespace tobrin::services::content
