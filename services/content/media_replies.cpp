/*
 * Passes the media readers' answers on as bridge replies. Lists of photos and voice memos go
 * through records_reply. Data URLs from readers that return plain text are wrapped directly in a
 * success, while the one reader whose account lookup can fail goes through text_reply.
 */
#include "services/content/media_replies.h"

#include "services/content/replies.h"
#include "unback/readers/media/photos.h"
#include "unback/readers/media/voice_memos.h"

namespace tobrin::services::content {

namespace media = unback::media;

core::ApiResult ReadUnbackPhotos(const std::string& unback_path) {
  return records_reply(media::read_photos(unback_path));
}

core::ApiResult ReadUnbackPhotoThumbnail(const std::string& unback_path, const std::string& directory,
                                         const std::string& filename) {
  // The reader returns a bare string with no error beside it, so a picture that can't be shown
  // arrives as "" and not as a failure.
  return core::ok(media::read_photo_thumbnail_url(unback_path, directory, filename));
}

core::ApiResult ReadUnbackPhotoLiveMotion(const std::string& unback_path, const std::string& directory,
                                          const std::string& filename) {
  return core::ok(media::read_photo_live_motion_url(unback_path, directory, filename));
}

core::ApiResult ReadUnbackVoiceMemos(const std::string& unback_path) {
  return records_reply(media::read_voice_memos(unback_path));
}

core::ApiResult ReadUnbackVoiceMemoAudio(const std::string& unback_path, const std::string& path) {
  return core::ok(media::read_voice_memo_audio_url(unback_path, path));
}

core::ApiResult ReadUnbackWeChatLiveMotion(const std::string& unback_path, const std::string& account_id,
                                           const std::string& user_name, std::int64_t local_id,
                                           const media::WeChatClipLookup& lookup) {
  // Unlike its neighbours this reader returns a result, and text_reply keeps its error from being
  // lost. The lookup is handed through unchanged.
  return text_reply(media::read_wechat_live_motion_url(unback_path, account_id, user_name, local_id, lookup));
}

core::ApiResult ReadUnbackWhatsAppLiveMotion(const std::string& unback_path, const std::string& motion_path,
                                             const media::WhatsAppMediaFolder& media_folder) {
  return core::ok(media::read_whatsapp_live_motion_url(unback_path, motion_path, media_folder));
}

}  // namespace tobrin::services::content
