// The notes reader's answers as the bridge's replies.
#pragma once

#include <cstdint>
#include <string>

#include "core/api_result.h"

namespace tobrin::services::content {

// The list without bodies.
core::ApiResult ReadUnbackNotes(const std::string& unback_path);
// One note with its body, segments and HTML.
core::ApiResult ReadUnbackNote(const std::string& unback_path, std::int64_t id);

}  // namespace tobrin::services::content
