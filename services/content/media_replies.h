// The media readers' answers as the bridge's replies: photos, voice memos,
// and pictures, recordings and motion clips as data URLs ("" for nothing to
// show).
#pragma once

#include <cstdint>
#include <string>

#include "core/api_result.h"
#include "unback/readers/media/motion_clips.h"

namespace tobrin::services::content {

core::ApiResult ReadUnbackPhotos(const std::string& unback_path);
// Always Status 0.
core::ApiResult ReadUnbackPhotoThumbnail(const std::string& unback_path, const std::string& directory,
                                         const std::string& filename);
// Always Status 0.
core::ApiResult ReadUnbackPhotoLiveMotion(const std::string& unback_path, const std::string& directory,
                                          const std::string& filename);
core::ApiResult ReadUnbackVoiceMemos(const std::string& unback_path);
// Always Status 0.
core::ApiResult ReadUnbackVoiceMemoAudio(const std::string& unback_path, const std::string& path);
// An unresolvable account is its error; otherwise Status 0.
core::ApiResult ReadUnbackWeChatLiveMotion(const std::string& unback_path, const std::string& account_id,
                                           const std::string& user_name, std::int64_t local_id,
                                           const unback::media::WeChatClipLookup& lookup);
// Always Status 0.
core::ApiResult ReadUnbackWhatsAppLiveMotion(const std::string& unback_path, const std::string& motion_path,
                                             const unback::media::WhatsAppMediaFolder& media_folder);

}  // namespace tobrin::services::content
