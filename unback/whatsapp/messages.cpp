#include "unback/whatsapp/messages.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "base/file_util.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "unback/common/backup_db.h"
#include "unback/common/media_sniff.h"
#include "unback/common/resolve_inside.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_files.h"
#include "unback/whatsapp/whatsapp_words.h"

namespace tobrin::unback::whatsapp {
namespace {

constexpr int kDefaultLimit = 500;
constexpr int kMaxLimit = 2000;
constexpr std::uint64_t kMaxAudioFile = 64ull << 20;
constexpr std::int64_t kMaxReserved = 1 << 20;

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string_view extension(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  const auto base = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const auto dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

std::string strip_trailing_nuls(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// The chat's rows: by the key of its session when the JID has exactly one
// (the usual case), else by the JID over every session holding it.
struct ChatRows {
  std::optional<std::int64_t> session;
  std::string_view query, count_query;
  Result<void> bind(sqlite::Statement& st, std::string_view chat_jid) const {
    return session ? st.bind(1, *session) : st.bind(1, chat_jid);
  }
};

Result<ChatRows> chat_rows(sqlite::Database& db, std::string_view chat_jid) {
  const ChatRows by_jid{std::nullopt, words::kMessageQuery, words::kMessageCountQuery};
  auto st = TRY(db.prepare(words::kSessionQuery));
  TRY(st.bind(1, chat_jid));
  if (!TRY(st.step()) || st.column_type(0) != sqlite::Statement::Type::kInteger) return by_jid;
  const std::int64_t session = st.column_int64(0);
  if (TRY(st.step())) return by_jid;
  return ChatRows{session, words::kSessionMessageQuery, words::kSessionMessageCountQuery};
}

Result<std::size_t> count_messages(sqlite::Database& db, const ChatRows& rows, std::string_view chat_jid) {
  auto st = TRY(db.prepare(rows.count_query));
  TRY(rows.bind(st, chat_jid));
  if (!TRY(st.step())) return 0;
  // Only a size hint: capped, since a reservation is made before any row is read.
  return static_cast<std::size_t>(std::clamp<std::int64_t>(st.column_int64(0), 0, kMaxReserved));
}

}  // namespace

bool is_group_jid(std::string_view jid) { return jid.ends_with(words::kGroupSuffix); }

std::string whatsapp_message_kind(std::int64_t type, std::string_view text, std::string_view media_path) {
  switch (type) {
    case 0: case 7:
      if (!text.empty()) return "text";
      break;
    case 1: return "image";
    case 2: case 11: return "video";
    case 3: return "audio";
    case 15:
      if (!media_path.empty()) return "sticker";
      break;
    case 59: return "call";
    default: break;
  }
  if (!text.empty()) return "text";
  if (!media_path.empty()) return std::string(words::kOtherMediaKind);
  return {};
}

bool build_whatsapp_message(WhatsAppMessage& m, std::int64_t event_kind, std::string_view event_member,
                            const PushNames& names, const WhatsAppCallRecord* call) {
  m.Text = trim_whatsapp_text(m.Text);
  if (m.Type == 59) {
    m.Kind = "call";
    m.CallIncoming = !m.FromMe;
    if (call != nullptr) {
      m.CallIncoming = call->Incoming;
      m.CallMissed = call->Missed;
      m.CallVideo = call->Video;
      m.CallDuration = call->Duration;
    }
    m.Text.clear();
    return true;
  }
  if (m.Type == 10 || m.Type == 76) return false;
  if (m.Type == 6) {
    if (event_kind == 12) {
      auto subject = group_subject_from_json(m.Text);
      if (subject.empty()) return false;
      m.Kind = "system";
      m.SystemEvent = words::kSubjectEvent;
      m.EventSubject = std::move(subject);
      m.Text.clear();
      return true;
    }
    if (event_kind == 15) {
      auto it = names.find(event_member);
      auto actor = it != names.end() ? clean_whatsapp_text(it->second) : std::string();
      if (actor.empty()) actor = jid_user_part(event_member);
      if (actor.empty()) return false;
      m.Kind = "system";
      m.SystemEvent = words::kMemberJoinedEvent;
      m.EventActor = std::move(actor);
      m.Text.clear();
      return true;
    }
    return false;
  }
  m.Kind = whatsapp_message_kind(m.Type, m.Text, m.MediaPath);
  return !m.Kind.empty();
}

bool is_mov_file(std::int64_t clip_length, const WhatsAppMessage& m) {
  return m.Kind == "video" && iequals(extension(m.MediaPath), ".mov") && clip_length >= 1 && clip_length <= 3;
}

bool is_live_photo_media(std::int64_t clip_length, const WhatsAppMessage& earlier, const WhatsAppMessage& later) {
  if (earlier.Kind != "image" || earlier.MediaPath.empty() || !is_mov_file(clip_length, later)) return false;
  if (earlier.FromMe != later.FromMe || earlier.SenderJID != later.SenderJID) return false;
  const auto gap = later.Time - earlier.Time;
  return gap >= 0 && gap <= 5;
}

std::string_view audio_mime_type(std::string_view path) {
  const std::string ext = ascii_lower(extension(path));
  if (ext == ".aac" || ext == ".m4a" || ext == ".mp4") return "audio/mp4";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".oga" || ext == ".ogg" || ext == ".opus") return "audio/ogg";
  if (ext == ".wav") return "audio/wav";
  return {};
}

// What the rows of one chat are read against: its names and calls, and the
// statement giving its rows.
struct WhatsAppChatReader::State {
  std::string chat_jid;
  bool group = false;
  std::string rel;  // of the chat database, below the tree
  sqlite::Database db;
  PushNames names;
  std::map<std::string, WhatsAppCallRecord, std::less<>> calls;
  ChatRows rows;
  std::optional<sqlite::Statement> st;

  // One row into `m`: false when it is unreadable or not shown.
  bool read_row(WhatsAppMessage& m, std::int64_t& clip) const {
    common::RowScan scan(*st);
    m.ID = scan.integer();
    m.Text = strip_trailing_nuls(scan.text());
    m.Time = whatsapp_unix_time(scan.real());
    m.FromMe = scan.integer() != 0;
    m.Type = scan.integer();
    const std::string_view member = scan.text_view();
    m.MediaPath = slashes(scan.text());
    const std::string_view thumb1 = scan.text_view(), thumb2 = scan.text_view();
    clip = scan.integer();
    const std::int64_t event_kind = scan.integer();
    const std::string_view event_member = scan.text_view();
    const std::string_view call_key = scan.text_view();
    const std::string_view caption = scan.text_view();
    if (!scan.ok()) return false;
    // A picture's or a video's words are its caption, kept with its media item.
    if (m.Text.empty() && (m.Type == 1 || m.Type == 2 || m.Type == 11)) m.Text = strip_trailing_nuls(std::string(caption));
    m.ThumbPath = slashes(std::string(!thumb1.empty() ? thumb1 : thumb2));
    if (!m.FromMe) {
      m.SenderJID = group ? member : std::string_view(chat_jid);
      auto it = names.find(m.SenderJID);
      m.SenderName = it != names.end() ? it->second : jid_user_part(m.SenderJID);
    }
    auto call = calls.find(call_key);
    return build_whatsapp_message(m, event_kind, event_member, names, call != calls.end() ? &call->second : nullptr);
  }

  // The names, the chat's rows and the statement that gives them.
  Result<void> prepare(Order order) {
    names = TRY(load_whatsapp_push_names(db));
    rows = TRY(chat_rows(db, chat_jid));
    std::string sql(rows.query);
    if (!TRY(common::has_column(db, words::kMediaTable, words::kCaptionColumn)))
      sql.replace(sql.find(words::kCaptionSelected), words::kCaptionSelected.size(), words::kNoCaption);
    if (order == Order::kOldestFirst)
      sql.replace(sql.size() - words::kNewestFirstOrder.size(), std::string::npos, words::kOldestFirstOrder);
    else
      sql += words::kPagingClause;
    st = TRY(db.prepare(sql));
    return rows.bind(*st, chat_jid);
  }
};

WhatsAppChatReader::WhatsAppChatReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
WhatsAppChatReader::WhatsAppChatReader(WhatsAppChatReader&&) noexcept = default;
WhatsAppChatReader& WhatsAppChatReader::operator=(WhatsAppChatReader&&) noexcept = default;
WhatsAppChatReader::~WhatsAppChatReader() = default;

Result<WhatsAppChatReader> WhatsAppChatReader::open(std::string_view unback_path, std::string_view chat_jid,
                                                    Order order) {
  if (trim_unicode_space(chat_jid).empty()) return WhatsAppChatReader(nullptr);
  const auto path = resolve_whatsapp_path(unback_path);
  if (!path) return WhatsAppChatReader(nullptr);
  const std::string rel = chat_db_rel(*path);
  auto db = TRY(common::open_data_file(path->chat_db, rel));
  auto state = std::make_unique<State>(State{std::string(chat_jid), is_group_jid(chat_jid), rel, std::move(db)});
  for (auto& r : TRY(read_whatsapp_call_rows(unback_path))) state->calls.insert_or_assign(r.CallID, std::move(r));
  if (auto prepared = state->prepare(order); !prepared) return fail(common::unreadable_data(rel, std::move(prepared).error()));
  return WhatsAppChatReader(std::move(state));
}

Result<std::size_t> WhatsAppChatReader::size_hint() const {
  if (!state_) return 0;
  auto n = count_messages(state_->db, state_->rows, state_->chat_jid);
  if (!n) return fail(common::unreadable_data(state_->rel, std::move(n).error()));
  return n;
}

Result<int> WhatsAppChatReader::read(const std::function<bool(WhatsAppMessage&&)>& each) {
  if (!state_) return 0;
  int count = 0;
  // The message before: a still image waits for a clip that may follow it.
  std::optional<WhatsAppMessage> before;
  for (;;) {
    auto row = state_->st->step();
    if (!row) return fail(common::unreadable_data(state_->rel, std::move(row).error()));
    if (!*row) break;
    ++count;
    WhatsAppMessage m;
    std::int64_t clip = 0;
    if (!state_->read_row(m, clip)) continue;
    if (before && is_live_photo_media(clip, *before, m)) {
      before->Kind = "live";
      before->MotionPath = std::move(m.MediaPath);
      continue;
    }
    if (before && !each(std::move(*before))) return count;
    before = std::move(m);
  }
  if (before) each(std::move(*before));
  return count;
}

Result<std::vector<WhatsAppMessage>> WhatsAppChatReader::read_all(int* rows) {
  std::vector<WhatsAppMessage> out;
  out.reserve(TRY(size_hint()));
  const int n = TRY(read([&](WhatsAppMessage&& m) {
    out.push_back(std::move(m));
    return true;
  }));
  if (rows != nullptr) *rows = n;
  return out;
}

Result<WhatsAppMessagePage> read_whatsapp_messages(std::string_view unback_path, std::string_view chat_jid, int limit,
                                                   int offset) {
  if (offset < 0) offset = 0;
  WhatsAppMessagePage page;
  page.NextOffset = offset;
  auto reader = TRY(WhatsAppChatReader::open(unback_path, chat_jid,
                                             limit > 0 ? WhatsAppChatReader::Order::kNewestFirstPaged
                                                       : WhatsAppChatReader::Order::kOldestFirst));
  auto& kept = page.Messages;
  if (limit <= 0) {
    int rows = 0;
    kept = TRY(reader.read_all(&rows));
    page.NextOffset += rows;
    return page;
  }
  auto* state = reader.state_.get();
  if (state == nullptr) return page;
  auto& st = *state->st;
  TRY(st.bind(2, static_cast<std::int64_t>(limit) + 1));
  TRY(st.bind(3, static_cast<std::int64_t>(offset)));
  std::vector<std::int64_t> clips;
  const auto expected = static_cast<std::size_t>(std::min(limit, kMaxLimit));
  kept.reserve(expected);
  clips.reserve(expected);
  int count = 0;
  bool last_kept = false;
  for (;;) {
    auto row = st.step();
    if (!row) return fail(common::unreadable_data(state->rel, std::move(row).error()));
    if (!*row) break;
    if (count == limit) {
      page.HasMore = true;
      break;
    }
    ++count;
    last_kept = false;
    WhatsAppMessage& m = kept.emplace_back();
    std::int64_t clip = 0;
    if (state->read_row(m, clip)) {
      clips.push_back(clip);
      last_kept = true;
    } else {
      kept.pop_back();
    }
  }
  // A clip at the page's edge goes to the next page, beside its still image.
  if (page.HasMore && last_kept && count > 1 && is_mov_file(clips.back(), kept.back())) {
    kept.pop_back();
    clips.pop_back();
    --count;
  }
  page.NextOffset = offset + count;
  std::reverse(kept.begin(), kept.end());
  std::reverse(clips.begin(), clips.end());
  std::size_t out = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (out > 0 && is_live_photo_media(clips[i], kept[out - 1], kept[i])) {
      kept[out - 1].Kind = "live";
      kept[out - 1].MotionPath = std::move(kept[i].MediaPath);
      continue;
    }
    if (out != i) kept[out] = std::move(kept[i]);
    ++out;
  }
  kept.resize(out);
  return page;
}

std::string whatsapp_audio_data_url(std::string_view unback_path, std::string_view media_path) {
  const auto type = audio_mime_type(media_path);
  if (type.empty()) return {};
  const auto path = resolve_whatsapp_path(unback_path);
  const auto file = common::relative_inside(media_path);
  if (!path || !file || file->empty()) return {};
  const auto folder = open_message_folder(unback_path, *path);
  if (!folder) return {};
  const auto bytes = common::read_tree_file(*folder, *file, kMaxAudioFile);
  if (!bytes || bytes->empty()) return {};
  return common::data_url(type, *bytes);
}

namespace {

// A value in SQLite's own sort order: NULL, then numbers, then texts, then
// blobs (texts and blobs bytewise), so the pass picks the row that
// "ORDER BY date DESC, key DESC LIMIT 1" would.
struct SortKey {
  int rank = 0;
  double number = 0;
  std::string bytes;

  static SortKey of(const sqlite::Statement& st, int column) {
    switch (st.column_type(column)) {
      case sqlite::Statement::Type::kNull: return {};
      case sqlite::Statement::Type::kInteger:
      case sqlite::Statement::Type::kReal: return {1, st.column_double(column), {}};
      case sqlite::Statement::Type::kText: return {2, 0, std::string(st.column_text_view(column))};
      default: return {3, 0, std::string(as_chars(st.column_blob_view(column)))};
    }
  }
  auto operator<=>(const SortKey&) const = default;
};

struct LastMessage {
  SortKey date;
  std::int64_t key = 0;
  bool readable = true;  // its type and sub-kind read as numbers
  std::int64_t type = 0, event_kind = 0;
};

Result<std::unordered_map<std::int64_t, LastMessage>> read_last_messages(sqlite::Database& db) {
  std::unordered_map<std::int64_t, LastMessage> last;
  auto st = TRY(db.prepare(words::kLastMessageQuery));
  while (TRY(st.step())) {
    common::RowScan scan(st);
    const std::int64_t type = scan.integer(), event_kind = scan.integer();
    if (st.column_type(2) != sqlite::Statement::Type::kInteger) continue;
    LastMessage m{SortKey::of(st, 3), st.column_int64(4), scan.ok(), type, event_kind};
    auto [at, added] = last.try_emplace(st.column_int64(2));
    if (added || std::tie(at->second.date, at->second.key) < std::tie(m.date, m.key)) at->second = std::move(m);
  }
  return last;
}

Result<std::vector<WhatsAppChat>> read_chats(sqlite::Database& db, const ConfinedDir* folder) {
  const auto last = TRY(read_last_messages(db));
  const std::optional<ProfilePictures> pictures = folder ? std::optional<ProfilePictures>(std::in_place, *folder) : std::nullopt;
  std::vector<WhatsAppChat> out;
  auto st = TRY(db.prepare(words::kChatQuery));
  while (TRY(st.step())) {
    common::RowScan scan(st);
    WhatsAppChat c;
    const std::int64_t session = scan.integer();
    c.JID = scan.text();
    const std::string name = scan.text();
    c.LastTime = whatsapp_unix_time(scan.real());
    c.MessageCount = scan.integer();
    std::string text = trim_whatsapp_text(scan.text());
    if (!scan.ok()) continue;
    std::int64_t event_kind = 0;
    if (auto found = last.find(session); found != last.end()) {
      if (!found->second.readable) continue;
      c.LastMessageType = found->second.type;
      event_kind = found->second.event_kind;
    }
    if (c.LastMessageType == 6) text = event_kind == 12 ? group_subject_from_json(text) : std::string();
    c.Name = clean_whatsapp_text(name);
    if (c.Name.empty()) c.Name = c.JID;
    c.IsGroup = is_group_jid(c.JID);
    c.LastMessage = std::move(text);
    if (pictures) c.AvatarDataURL = pictures->data_url(c.JID);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

Result<std::vector<WhatsAppChat>> read_whatsapp_chats(std::string_view unback_path) {
  const auto path = resolve_whatsapp_path(unback_path);
  if (!path) return std::vector<WhatsAppChat>{};
  const std::string rel = chat_db_rel(*path);
  auto db = TRY(common::open_data_file(path->chat_db, rel));
  const auto pictures = open_profile_folder(unback_path, *path);
  auto chats = read_chats(db, pictures ? &*pictures : nullptr);
  if (!chats) return fail(common::unreadable_data(rel, std::move(chats).error()));
  return chats;
}

Result<WhatsAppMessagePage> read_whatsapp_message_page(std::string_view unback_path, std::string_view chat_jid,
                                                       std::int64_t limit, std::int64_t offset) {
  const int l = limit < 1 || limit > kMaxLimit ? kDefaultLimit : static_cast<int>(limit);
  const int o = offset < 0 ? 0 : offset > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                          : static_cast<int>(offset);
  return read_whatsapp_messages(unback_path, chat_jid, l, o);
}

std::string whatsapp_media_data_url(std::string_view unback_path, std::string_view media_path) {
  const auto path = resolve_whatsapp_path(unback_path);
  if (!path || trim_unicode_space(media_path).empty()) return std::string();
  const auto folder = open_message_folder(unback_path, *path);
  auto image = folder ? common::read_image_file(*folder, media_path) : std::nullopt;
  return image ? common::data_url(image->type, image->bytes) : std::string();
}

}  // namespace tobrin::unback::whatsapp
