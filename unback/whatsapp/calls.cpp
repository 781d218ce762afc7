#include "unback/whatsapp/calls.h"

#include <cmath>
#include <map>

#include "base/paths.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/whatsapp/container.h"
#include "unback/whatsapp/whatsapp_words.h"

namespace tobrin::unback::whatsapp {
namespace {

constexpr std::int64_t kSeconds1970To2001 = 978307200;

struct CallChat {
  bool incoming = false;
  std::string chat_jid;
};

std::map<std::string, CallChat, std::less<>> load_call_chats(std::string_view unback_path) {
  std::map<std::string, CallChat, std::less<>> out;
  auto path = resolve_whatsapp_path(unback_path);
  if (!path) return out;
  auto db = common::open_backup_sqlite(path->chat_db);
  if (!db) return out;
  auto st = db->prepare(words::kCallChatQuery);
  if (!st) return out;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    common::RowScan scan(*st);
    std::string key = scan.text();
    const std::int64_t flag = scan.integer();
    std::string chat = scan.text();
    if (!scan.ok() || key.empty()) continue;
    out.emplace(std::move(key), CallChat{flag == 0, std::move(chat)});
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
  return s > 0 && s <= INT64_MAX - kSeconds1970To2001 ? s + kSeconds1970To2001 : 0;
}

std::optional<std::string> whatsapp_call_db_path(std::string_view unback_path) {
  for (const auto& dir : whatsapp_container_dirs(unback_path)) {
    auto path = join_path(dir, words::kCallDb);
    if (common::is_existing_file(path)) return path;
  }
  return std::nullopt;
}

std::vector<WhatsAppCallRecord> read_whatsapp_call_rows(std::string_view unback_path) {
  std::vector<WhatsAppCallRecord> out;
  const auto path = whatsapp_call_db_path(unback_path);
  if (!path) return out;
  auto db = common::open_backup_sqlite(*path);
  if (!db) return out;
  auto st = db->prepare(words::kCallQuery);
  if (!st) return out;
  const auto chats = load_call_chats(unback_path);
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    common::RowScan scan(*st);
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

}  // namespace tobrin::unback::whatsapp
