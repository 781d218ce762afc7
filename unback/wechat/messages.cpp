#include "unback/wechat/messages.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "base/paths.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "unback/common/backup_db.h"
#include "unback/wechat/contacts.h"
#include "unback/wechat/content.h"
#include "unback/wechat/media_locator.h"
#include "unback/wechat/paths.h"
#include "unback/wechat/wechat_words.h"

namespace tobrin::unback::wechat {
namespace {

std::mutex g_probe_mu;
std::shared_ptr<VideoCodecProbe> g_probe;

std::shared_ptr<VideoCodecProbe> probe() {
  std::lock_guard lock(g_probe_mu);
  return g_probe;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string media_rel(std::string_view folder, std::string_view user_name, std::string_view file) {
  return std::string(folder) + "/" + md5_hex(user_name) + "/" + std::string(file);
}

// The relative path when the joined file passes `present`, else "".
template <class Present>
std::string present_or_empty(std::string_view account_dir, std::string rel, Present present) {
  return present(join_path(account_dir, rel)) ? rel : std::string();
}

std::string read_one_text(sqlite::Database& db, const std::string& sql, std::initializer_list<std::int64_t> params) {
  auto st = db.prepare(sql);
  if (!st) return {};
  int i = 1;
  for (auto p : params)
    if (!st->bind(i++, p)) return {};
  auto row = st->step();
  if (!row || !*row) return {};
  return std::string(trim_unicode_space(st->column_text(0)));
}

std::string read_aux_shard_text(sqlite::Database& db, std::int64_t chat_key, std::int64_t local_id,
                                std::int64_t shard) {
  struct Indexed {
    std::int64_t row_id, table_no;
  };
  std::vector<Indexed> rows;
  if (auto st = db.prepare(words::kAuxIndexQuery); st && st->bind(1, chat_key) && st->bind(2, local_id)) {
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      rows.push_back({st->column_int64(0), st->column_int64(1)});
    }
  }
  for (const auto& r : rows) {
    if (r.row_id <= 0 || r.table_no < 10 || r.table_no > 13) continue;
    const auto table = sqlite::quote_identifier(fmt::format(fmt::runtime(words::kAuxIndexedTable), r.table_no - 10));
    auto text = read_one_text(db, fmt::format(fmt::runtime(words::kAuxIndexedQuery), table), {r.row_id, local_id, chat_key});
    if (!text.empty()) return text;
  }
  if (shard >= 0 && shard <= 9) {
    const auto table = sqlite::quote_identifier(fmt::format(fmt::runtime(words::kAuxShardTable), shard));
    return read_one_text(db, fmt::format(fmt::runtime(words::kAuxShardQuery), table), {local_id, chat_key});
  }
  return {};
}

std::string last_element(std::string_view path) {
  const std::string p = clean_path(path);
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

void set_video_codec_probe(std::shared_ptr<VideoCodecProbe> p) {
  std::lock_guard lock(g_probe_mu);
  g_probe = std::move(p);
}

std::string wechat_image_path(std::string_view account_dir, std::string_view user_name, std::int64_t local_id) {
  if (local_id <= 0) return {};
  return present_or_empty(account_dir,
                          media_rel(words::kImageFolder, user_name, fmt::format(fmt::runtime(words::kPictureName), local_id)),
                          exists);
}

VideoPaths wechat_video_path(std::string_view account_dir, std::string_view user_name, std::int64_t local_id) {
  if (local_id <= 0) return {};
  return {present_or_empty(account_dir,
                           media_rel(words::kVideoFolder, user_name, fmt::format(fmt::runtime(words::kVideoName), local_id)),
                           exists),
          present_or_empty(account_dir,
                           media_rel(words::kVideoFolder, user_name, fmt::format(fmt::runtime(words::kPosterName), local_id)),
                           exists)};
}

std::string wechat_voice_path(std::string_view account_dir, std::string_view user_name, std::int64_t local_id) {
  if (local_id <= 0) return {};
  for (auto ext : words::kVoiceExtensions) {
    auto rel = media_rel(words::kAudioFolder, user_name, std::to_string(local_id) + std::string(ext));
    if (common::is_existing_file(join_path(account_dir, rel))) return rel;
  }
  return {};
}

std::string wechat_motion_path(std::string_view account_dir, std::string_view user_name, std::int64_t local_id) {
  if (local_id <= 0) return {};
  return present_or_empty(account_dir,
                          media_rel(words::kImageFolder, user_name, fmt::format(fmt::runtime(words::kClipName), local_id)),
                          [](const std::string& p) { return common::is_existing_file(p); });
}

std::string_view audio_format_by_name(std::string_view file_name) {
  const auto sep = file_name.find_last_of("/\\");
  const auto base = sep == std::string_view::npos ? file_name : file_name.substr(sep + 1);
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string ext = ascii_lower(base.substr(dot));
  if (ext == ".aac" || ext == ".m4a") return "audio/mp4";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".ogg" || ext == ".opus") return "audio/ogg";
  if (ext == ".wav") return "audio/wav";
  return {};
}

std::vector<std::string> aux_lookup_keys(std::string_view account_dir, std::string_view user_name) {
  std::vector<std::string> out;
  for (std::string key : {std::string(trim_unicode_space(user_name)),
                          std::string(trim_unicode_space(last_element(account_dir)))}) {
    if (!key.empty() && std::find(out.begin(), out.end(), key) == out.end()) out.push_back(std::move(key));
  }
  return out;
}

std::string lookup_aux_message_text(std::string_view account_dir, std::string_view user_name, std::int64_t local_id) {
  if (local_id <= 0) return {};
  const auto path = reach_wechat_file(account_dir, words::kAuxDb);
  if (path.empty()) return {};
  auto db = open_wechat_db(path);
  if (!db) return {};
  for (const auto& key : aux_lookup_keys(account_dir, user_name)) {
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    auto st = db->prepare(words::kAuxKeyQuery);
    if (!st || !st->bind(1, key)) continue;
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      rows.emplace_back(st->column_int64(0), st->column_int64(1));
    }
    for (const auto& [chat_key, shard] : rows) {
      auto text = read_aux_shard_text(*db, chat_key, local_id, shard);
      if (!text.empty()) return text;
    }
  }
  return {};
}

namespace {

Result<std::vector<WeChatMessage>> read_chat_rows(sqlite::Database& db, const WeChatMessageTable& table,
                                                  std::string_view account_dir, const ConfinedDir* files,
                                                  std::string_view user_name, int limit, int offset,
                                                  bool with_media_data) {
  std::vector<WeChatMessage> out;
  std::string sql = fmt::format(fmt::runtime(words::kMessageQuery), sqlite::quote_identifier(table.table));
  if (limit >= 0) sql += words::kPagingClause;
  auto st = TRY(db.prepare(sql));
  if (limit >= 0) {
    TRY(st.bind(1, static_cast<std::int64_t>(limit)));
    TRY(st.bind(2, static_cast<std::int64_t>(offset)));
  }
  const bool owner_chat = is_account_owner(account_dir, user_name);
  const bool group = is_group_user_name(user_name);
  const NameMap contact_names = group ? load_wechat_contact_names(account_dir) : NameMap();
  const NameMap nicknames = group ? load_wechat_chatroom_nicknames(account_dir, user_name) : NameMap();
  const std::string account_id = last_element(account_dir);
  WeChatMediaLocator locator(account_dir, account_id);
  const auto codec_probe = probe();
  const std::string undecoded = undecoded_text_placeholder();
  for (;;) {
    if (!TRY(st.step())) break;
    WeChatMessage m;
    m.ID = st.column_int64(0);
    m.ServerID = st.column_int64(1);
    m.CreateTime = st.column_int64(2);
    m.IsFromMe = st.column_int64(3) == 0 || owner_chat;
    m.Type = st.column_int64(4);
    m.TypeLabel = wechat_message_type_label(m.Type);
    auto content = wechat_message_content(m.Type, st.column_blob(6));
    m.Content = std::move(content.content);
    m.RawContent = std::move(content.raw_content);
    if (m.Type == 1 && m.Content == undecoded) {
      auto text = lookup_aux_message_text(account_dir, user_name, m.ID);
      if (!text.empty()) {
        m.Content = replace_text_codes(text);
        m.RawContent = std::move(text);
      }
    }
    if (group && !m.IsFromMe) {
      if (auto split = split_group_message_sender(m.RawContent); split.ok) {
        m.SenderUsername = split.sender;
        m.SenderName = sender_display_name(split.sender, contact_names, nicknames);
        m.SenderAvatarDataURL = locator.avatar_data_url_for_user(split.sender);
      }
      if (m.Type == 1) {
        if (auto split = split_group_message_sender(m.Content); split.ok) m.Content = std::move(split.body);
      }
    }
    m.MediaPath = wechat_image_path(account_dir, user_name, m.ID);
    if (m.Type == 3) {
      m.MotionPath = wechat_motion_path(account_dir, user_name, m.ID);
      if (!m.MotionPath.empty() && codec_probe && files)
        m.MotionPlayable = codec_probe->is_playable(codec_probe->probe_video_codec(*files, m.MotionPath));
    }
    if (m.Type == 43) {
      auto video = wechat_video_path(account_dir, user_name, m.ID);
      m.VideoPath = std::move(video.video);
      if (!video.poster.empty()) m.MediaPath = std::move(video.poster);
    }
    if (m.Type == 34) m.VoicePath = wechat_voice_path(account_dir, user_name, m.ID);
    if (with_media_data && files && !m.MediaPath.empty()) m.MediaDataURL = media_file_data_url(*files, m.MediaPath);
    m.MessageHash = md5_hex(std::to_string(m.ServerID) + ":" + std::to_string(m.ID));
    out.push_back(std::move(m));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

Result<std::vector<WeChatMessage>> read_wechat_messages(std::string_view account_dir, const ConfinedDir* files,
                                                        std::string_view user_name, int limit, int offset,
                                                        bool with_media_data) {
  if (trim_unicode_space(user_name).empty()) return std::vector<WeChatMessage>{};
  const auto table = TRY(find_wechat_chat_table(account_dir, user_name));
  if (limit == 0) limit = kDefaultPageSize;
  if (limit > kMaxPageSize) limit = kMaxPageSize;
  if (offset < 0) offset = 0;
  if (!table) return std::vector<WeChatMessage>{};
  auto db = TRY(common::open_data_file(table->db_path, table->rel));
  auto messages = read_chat_rows(db, *table, account_dir, files, user_name, limit, offset, with_media_data);
  if (!messages) return fail(common::unreadable_data(table->rel, std::move(messages).error()));
  return messages;
}

}  // namespace tobrin::unback::wechat
