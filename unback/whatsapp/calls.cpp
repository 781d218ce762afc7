#include "unback/whatsapp/calls.h"

#include <cmath>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/reference_date.h"
#include "base/utf8.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/whatsapp/container.h"
#include "unback/whatsapp/whatsapp_words.h"

namespace tobrin::unback::whatsapp {
namespace {

struct CallChat {
  bool incoming = false;
  std::string chat_jid;
};
using CallChats = std::map<std::string, CallChat, std::less<>>;
using NameMap = std::map<std::string, std::string, std::less<>>;

// Each call message's chat and direction, by its call key.
Result<CallChats> load_call_chats(sqlite::Database& db) {
  CallChats out;
  auto st = TRY(db.prepare(words::kCallChatQuery));
  while (TRY(st.step())) {
    common::RowScan scan(st);
    std::string key = scan.text();
    const std::int64_t flag = scan.integer();
    std::string chat = scan.text();
    if (!scan.ok() || key.empty()) continue;
    out.emplace(std::move(key), CallChat{flag == 0, std::move(chat)});
  }
  return out;
}

// `read` on the container's chat database: T{} without one; its errors as the database's.
template <class T, class Read>
Result<T> read_chat_db(std::string_view unback_path, Read&& read) {
  const auto path = resolve_whatsapp_path(unback_path);
  if (!path) return T{};
  const std::string rel = chat_db_rel(*path);
  auto db = TRY(common::open_data_file(path->chat_db, rel));
  Result<T> out = read(db);
  if (!out) return fail(common::unreadable_data(rel, std::move(out).error()));
  return out;
}

// The call query on the JID columns the entry table has, in either form.
Result<std::string> call_query(sqlite::Database& db) {
  std::string jid[std::size(words::kCallJidColumns)];
  for (std::size_t i = 0; i < std::size(words::kCallJidColumns); ++i) {
    const std::string bare(words::kCallJidColumns[i]);
    const std::string other = bare + std::string(words::kCallJidOtherSuffix);
    const std::string* name = TRY(common::has_column(db, words::kCallEntryTable, bare))    ? &bare
                              : TRY(common::has_column(db, words::kCallEntryTable, other)) ? &other
                                                                                            : nullptr;
    jid[i] = name ? "COALESCE(a." + *name + ", '')" : "''";
  }
  return fmt::format(fmt::runtime(words::kCallQuery), jid[0], jid[1], jid[2]);
}

Result<std::vector<WhatsAppCallRecord>> read_call_rows(sqlite::Database& db, std::string_view unback_path) {
  std::vector<WhatsAppCallRecord> out;
  auto st = TRY(db.prepare(TRY(call_query(db))));
  const auto chats = TRY(read_chat_db<CallChats>(unback_path, load_call_chats));
  while (TRY(st.step())) {
    common::RowScan scan(st);
    WhatsAppCallRecord r;
    r.ID = scan.integer();
    r.AggregateID = scan.integer();
    r.CallID = scan.text();
    r.Time = whatsapp_unix_time(scan.real());
    r.Duration = whatsapp_seconds(scan.real());
    r.GroupJID = scan.text();
    r.PeerJID = scan.text();
    r.CallerJID = scan.text();
    r.AggregateIncoming = r.Incoming = scan.integer() != 0;
    r.AggregateMissed = scan.integer() != 0;
    r.AggregateVideo = r.Video = scan.integer() != 0;
    if (!scan.ok()) continue;
    if (auto it = chats.find(r.CallID); it != chats.end()) {
      r.Incoming = it->second.incoming;
      r.CallChatJID = it->second.chat_jid;
    }
    r.Missed = r.Duration == 0;
    out.push_back(std::move(r));
  }
  return out;
}

Result<NameMap> read_name_map(sqlite::Database& db) {
  NameMap out;
  auto st = TRY(db.prepare(words::kChatNameQuery));
  while (TRY(st.step())) {
    common::RowScan scan(st);
    std::string jid = scan.text(), name = scan.text();
    if (!scan.ok()) continue;
    out.insert_or_assign(std::move(jid), clean_whatsapp_text(name));
  }
  for (const auto& [jid, push] : TRY(load_whatsapp_push_names(db))) {
    auto& name = out[jid];
    if (name.empty()) name = clean_whatsapp_text(push);
  }
  return out;
}

}  // namespace

std::int64_t whatsapp_seconds(double seconds) {
  // A plain cast of NaN or of a value past 64 bits is undefined.
  if (!std::isfinite(seconds) || seconds <= 0 || seconds >= 9.2e18) return 0;
  return static_cast<std::int64_t>(seconds);
}

std::int64_t whatsapp_unix_time(double seconds_since_2001) {
  const std::int64_t s = whatsapp_seconds(seconds_since_2001);
  return s > 0 && s <= INT64_MAX - kReferenceDateUnix ? s + kReferenceDateUnix : 0;
}

std::optional<std::string> whatsapp_call_db_path(std::string_view unback_path) {
  auto found = find_in_whatsapp_containers(unback_path, words::kCallDb);
  return found ? std::optional<std::string>(std::move(found->path)) : std::nullopt;
}

Result<std::vector<WhatsAppCallRecord>> read_whatsapp_call_rows(std::string_view unback_path) {
  const auto found = find_in_whatsapp_containers(unback_path, words::kCallDb);
  if (!found) return std::vector<WhatsAppCallRecord>{};
  const std::string rel = join_path(found->relative, words::kCallDb);
  auto db = TRY(common::open_data_file(found->path, rel));
  auto rows = read_call_rows(db, unback_path);
  if (!rows) return fail(common::unreadable_data(rel, std::move(rows).error()));
  return rows;
}

Result<std::map<std::string, std::string, std::less<>>> load_whatsapp_name_map(std::string_view unback_path) {
  return read_chat_db<NameMap>(unback_path, read_name_map);
}

std::vector<WhatsAppCall> group_whatsapp_calls(const std::vector<WhatsAppCallRecord>& records,
                                               const std::map<std::string, std::string, std::less<>>& names,
                                               const ConfinedDir* pictures) {
  auto peer_of = [](const WhatsAppCallRecord& r) -> std::string {
    for (const std::string* jid : {&r.GroupJID, &r.PeerJID, &r.CallChatJID})
      if (!jid->empty()) return *jid;
    return r.Incoming ? r.CallerJID : std::string();
  };
  const std::optional<ProfilePictures> listed =
      pictures ? std::optional<ProfilePictures>(std::in_place, *pictures) : std::nullopt;
  auto set_peer = [&](WhatsAppCall& entry, std::string jid) {
    auto it = names.find(jid);
    entry.Name = it != names.end() && !it->second.empty() ? it->second : jid_user_part(jid);
    entry.AvatarDataURL = !listed || jid.empty() ? std::string() : listed->data_url(jid);
    entry.JID = std::move(jid);
  };
  std::vector<WhatsAppCall> out;
  std::map<std::int64_t, std::size_t> index;
  for (const auto& r : records) {
    const std::int64_t key = r.AggregateID != 0 ? r.AggregateID : -r.ID;
    auto [it, added] = index.emplace(key, out.size());
    if (added) {
      WhatsAppCall& e = out.emplace_back();
      e.AggregateID = key;
      e.IsGroup = !r.GroupJID.empty();
      e.Time = r.Time;
      const bool aggregate = r.AggregateID != 0;
      e.Missed = aggregate ? r.AggregateMissed : r.Missed;
      e.Incoming = aggregate ? r.AggregateIncoming : r.Incoming;
      e.Video = aggregate ? r.AggregateVideo : r.Video;
      set_peer(e, peer_of(r));
    }
    WhatsAppCall& e = out[it->second];
    ++e.Count;
    e.Duration += r.Duration;
    e.Details.push_back({r.ID, r.CallID, r.Time, r.Duration, r.Missed, r.Incoming, r.Video});
    if (r.Time > e.Time) e.Time = r.Time;
    if (e.JID.empty()) {
      if (auto peer = peer_of(r); !peer.empty()) set_peer(e, std::move(peer));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const WhatsAppCall& a, const WhatsAppCall& b) { return a.Time > b.Time; });
  return out;
}

std::string read_whatsapp_chat_info(std::string_view unback_path, std::string_view jid) {
  std::string fallback = jid_user_part(jid);
  auto path = resolve_whatsapp_path(unback_path);
  if (!path) return fallback;
  auto db = common::open_backup_sqlite(path->chat_db);
  if (!db) return fallback;
  auto st = db->prepare(words::kChatTitleQuery);
  if (!st || !st->bind(1, jid)) return fallback;
  auto row = st->step();
  if (!row || !*row) return fallback;
  common::RowScan scan(*st);
  const std::string title = scan.text();
  const auto trimmed = trim_unicode_space(title);
  return !scan.ok() || trimmed.empty() ? fallback : std::string(trimmed);
}

Result<std::vector<WhatsAppCall>> read_whatsapp_calls(std::string_view unback_path) {
  const auto records = TRY(read_whatsapp_call_rows(unback_path));
  if (records.empty()) return std::vector<WhatsAppCall>{};
  const auto names = TRY(load_whatsapp_name_map(unback_path));
  const auto path = resolve_whatsapp_path(unback_path);
  const auto pictures = path ? open_profile_folder(unback_path, *path) : std::nullopt;
  return group_whatsapp_calls(records, names, pictures ? &*pictures : nullptr);
}

}  // namespace tobrin::unback::whatsapp
