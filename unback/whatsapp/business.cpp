#include "unback/whatsapp/business.h"

#include <array>

#include "base/paths.h"
#include "base/utf8.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/whatsapp/container.h"
#include "unback/whatsapp/whatsapp_words.h"

namespace tobrin::unback::whatsapp {
namespace {

constexpr std::string_view kCategorySeparator = " \u00b7 ";

bool ends_address(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>';
}

}  // namespace

nlohmann::ordered_json to_json(const WhatsAppBusinessProfile& p) {
  return {{"HasProfile", p.HasProfile}, {"Name", p.Name},       {"Category", p.Category},
          {"Description", p.Description}, {"Address", p.Address}, {"Website", p.Website},
          {"Email", p.Email},           {"MemberSince", p.MemberSince}};
}

std::optional<std::string> whatsapp_business_db_path(std::string_view unback_path) {
  auto found = find_in_whatsapp_containers(unback_path, join_path(words::kBizFolder, words::kBizDb));
  return found ? std::optional<std::string>(std::move(found->path)) : std::nullopt;
}

std::string first_website(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kStarts{"http://", "https://", "www."};
  // The next place of each start at or after `from`; each only searched forward, so the scan stays linear.
  std::array<std::size_t, kStarts.size()> next{};
  for (std::size_t i = 0; i < kStarts.size(); ++i) next[i] = text.find(kStarts[i]);
  for (std::size_t from = 0;;) {
    std::size_t best = std::string_view::npos, start_len = 0;
    for (std::size_t i = 0; i < kStarts.size(); ++i) {
      if (next[i] < from) next[i] = text.find(kStarts[i], from);
      if (next[i] < best) best = next[i], start_len = kStarts[i].size();
    }
    if (best == std::string_view::npos) return {};
    std::size_t end = best + start_len;
    while (end < text.size() && !ends_address(static_cast<unsigned char>(text[end]))) ++end;
    if (end > best + start_len) return std::string(text.substr(best, end - best));
    // A start with nothing after it is no address; a later one may be.
    from = best + 1;
  }
}

core::ApiResult ReadUnbackWhatsAppBusinessProfile(const std::string& unback_path, const std::string& jid) {
  WhatsAppBusinessProfile p;
  const auto path = whatsapp_business_db_path(unback_path);
  if (!path || trim_unicode_space(jid).empty()) return core::ok(to_json(p));
  auto db = common::open_backup_sqlite(*path);
  if (!db) return core::error_result(db.error());
  std::int64_t profile_id = 0;
  {
    auto st = db->prepare(words::kProfileQuery);
    if (!st || !st->bind(1, jid)) return core::ok(to_json(p));
    auto row = st->step();
    if (!row || !*row) return core::ok(to_json(p));
    common::RowScan scan(*st);
    profile_id = scan.integer();
    std::string description = scan.text();
    p.Address = scan.text();
    const Bytes blob = scan.bytes();
    p.Website = scan.text();
    p.Email = scan.text();
    p.MemberSince = scan.text();
    if (!scan.ok()) return core::ok(to_json(WhatsAppBusinessProfile{}));
    while (!description.empty() && description.back() == '\0') description.pop_back();
    p.Description = std::move(description);
    if (p.Website.empty()) p.Website = first_website(as_chars(blob));
    p.HasProfile = true;
  }
  if (auto st = db->prepare(words::kProfileNameQuery); st && st->bind(1, jid)) {
    auto row = st->step();
    if (row && *row) {
      common::RowScan scan(*st);
      std::string name = scan.text();
      if (scan.ok()) p.Name = std::move(name);
    }
  }
  auto st = db->prepare(words::kProfileCategoryQuery);
  if (!st || !st->bind(1, profile_id)) return core::ok(to_json(p));
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    common::RowScan scan(*st);
    std::string category = scan.text();
    if (!scan.ok() || category.empty()) continue;
    if (!p.Category.empty()) p.Category += kCategorySeparator;
    p.Category += category;
  }
  return core::ok(to_json(p));
}

}  // namespace tobrin::unback::whatsapp
