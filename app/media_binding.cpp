#include "app/media_binding.h"

#include "services/content/export_replies.h"
#include "services/content/media_replies.h"
#include "unback/readers/media/folder_export.h"
#include "unback/readers/media/motion_clips.h"
#include "unback/readers/media/photos.h"
#include "unback/readers/media/voice_memos.h"
#include "unback/wechat/messages.h"
#include "unback/wechat/paths.h"
#include "unback/whatsapp/container.h"

namespace tobrin::app {
namespace {

namespace ct = services::content;
namespace media = unback::media;

class MediaCodecProbe final : public unback::wechat::VideoCodecProbe {
 public:
  std::string probe_video_codec(const ConfinedDir& folder, const std::string& relative) override {
    return media::probe_video_codec(folder, relative);
  }
  bool is_playable(std::string_view codec) override { return media::is_playable_codec(codec); }
};

media::WeChatClipLookup wechat_clip_lookup() {
  media::WeChatClipLookup lookup;
  lookup.account_dir = [](const std::string& unback_path, const std::string& account_id) {
    return unback::wechat::resolve_wechat_account_dir(unback_path, account_id);
  };
  lookup.account_folder = [](const std::string& unback_path, const std::string& account_id) {
    return unback::wechat::open_wechat_account_folder(unback_path, account_id);
  };
  lookup.motion_path = [](const std::string& account_dir, const std::string& user_name, std::int64_t local_id) {
    return unback::wechat::wechat_motion_path(account_dir, user_name, local_id);
  };
  return lookup;
}

std::optional<ConfinedDir> whatsapp_media_folder(const std::string& unback_path) {
  const auto path = unback::whatsapp::resolve_whatsapp_path(unback_path);
  if (!path) return std::nullopt;
  return unback::whatsapp::open_message_folder(unback_path, *path);
}

}  // namespace

Result<void> bind_media_readers(MethodTable& table) {
  using J = const nlohmann::json&;
  unback::wechat::set_video_codec_probe(std::make_shared<MediaCodecProbe>());
  TRY(table.bind("ReadUnbackPhotos", 1, [](J a) -> Result<core::ApiResult> {
    return ct::ReadUnbackPhotos(TRY(arg_string(a, 0)));
  }));
  TRY(table.bind("ReadUnbackVoiceMemos", 1, [](J a) -> Result<core::ApiResult> {
    return ct::ReadUnbackVoiceMemos(TRY(arg_string(a, 0)));
  }));
  TRY(table.bind("ReadUnbackPhotoThumbnail", 3, [](J a) -> Result<core::ApiResult> {
    return ct::ReadUnbackPhotoThumbnail(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)));
  }));
  TRY(table.bind("ReadUnbackPhotoLiveMotion", 3, [](J a) -> Result<core::ApiResult> {
    return ct::ReadUnbackPhotoLiveMotion(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)));
  }));
  TRY(table.bind("ReadUnbackVoiceMemoAudio", 2, [](J a) -> Result<core::ApiResult> {
    return ct::ReadUnbackVoiceMemoAudio(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  TRY(table.bind("ReadUnbackWeChatLiveMotion", 4, [](J a) -> Result<core::ApiResult> {
    return ct::ReadUnbackWeChatLiveMotion(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)),
                                          TRY(arg_int(a, 3)), wechat_clip_lookup());
  }));
  TRY(table.bind("ReadUnbackWhatsAppLiveMotion", 2, [](J a) -> Result<core::ApiResult> {
    return ct::ReadUnbackWhatsAppLiveMotion(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), whatsapp_media_folder);
  }));
  // The records as the viewer sent them: a list that does not decode is the call's failure envelope.
  TRY(table.bind("ExportUnbackPhotos", 2, [](J a) -> Result<core::ApiResult> {
    const std::string unback_path = TRY(arg_string(a, 0));
    auto photos = media::photos_from_json(a.at(1));
    if (!photos) return core::error_result(photos.error());
    return services::content::ExportUnbackPhotos(unback_path, *photos);
  }));
  return table.bind("ExportUnbackVoiceMemos", 2, [](J a) -> Result<core::ApiResult> {
    const std::string unback_path = TRY(arg_string(a, 0));
    auto memos = media::voice_memos_from_json(a.at(1));
    if (!memos) return core::error_result(memos.error());
    return services::content::ExportUnbackVoiceMemos(unback_path, *memos);
  });
}

}  // namespace tobrin::app
