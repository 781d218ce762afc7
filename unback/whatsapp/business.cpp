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
const std::string kBizRel = join_path(words::kBizFolder, words::kBizDb);

bool ends_address(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>';
}

}  // namespace

std::optional<std::string> whatsapp_business_db_path(std::string_view unback_path) {
  auto found = find_in_whatsapp_containers(unback_path, kBizRel);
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

namespace {

Result<WhatsAppBusinessProfile> read_profile(sqlite::Database& db, const std::string& jid) {
  WhatsAppBusinessProfile p;
  std::int64_t profile_id = 0;
  {
    auto st = TRY(db.prepare(words::kProfileQuery));
    TRY(st.bind(1, jid));
    if (!TRY(st.step())) return p;
    common::RowScan scan(st);
    profile_id = scan.integer();
    std::string description = scan.text();
    p.Address = scan.text();
    const Bytes blob = scan.bytes();
    p.Website = scan.text();
    p.Email = scan.text();
    p.MemberSince = scan.text();
    if (!scan.ok()) return WhatsAppBusinessProfile{};
    while (!description.empty() && description.back() == '\0') description.pop_back();
    p.Description = std::move(description);
    if (p.Website.empty()) p.Website = first_website(as_chars(blob));
    p.HasProfile = true;
  }
  {
    auto st = TRY(db.prepare(words::kProfileNameQuery));
    TRY(st.bind(1, jid));
    if (TRY(st.step())) {
      common::RowScan scan(st);
      std::string name = scan.text();
      if (scan.ok()) p.Name = std::move(name);
    }
  }
  auto st = TRY(db.prepare(words::kProfileCategoryQuery));
  TRY(st.bind(1, profile_id));
  while (TRY(st.step())) {
    common::RowScan scan(st);
    std::string category = scan.text();
    if (!scan.ok() || category.empty()) continue;
    if (!p.Category.empty()) p.Category += kCategorySeparator;
    p.Category += category;
  }
  return p;
}

}  // namespace

Result<WhatsAppBusinessProfile> read_whatsapp_business_profile(std::string_view unback_path, std::string_view jid) {
  const auto found = find_in_whatsapp_containers(unback_path, kBizRel);
  if (!found || trim_unicode_space(jid).empty()) return WhatsAppBusinessProfile{};
  const std::string rel = join_path(found->relative, kBizRel);
  auto db = TRY(common::open_data_file(found->path, rel));
  auto profile = read_profile(db, std::string(jid));
  if (!profile) return fail(common::unreadable_data(rel, std::move(profile).error()));
  return profile;
}

}  // namespace tobrin::unback::whatsapp
