#include "unback/readers/personal/contacts.h"

#include <array>
#include <unordered_map>
#include <unordered_set>

#include "base/strings.h"
#include "i18n/catalogue.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/personal/avatars.h"
#include "unback/readers/personal/payload_rows.h"

namespace tobrin::unback::personal {
namespace {

constexpr std::string_view kPeopleQuery =
    "SELECT ROWID, IFNULL(First, ''), IFNULL(Last, ''), IFNULL(Organization, ''), IFNULL(Nickname, ''), "
    "IFNULL(JobTitle, ''), IFNULL(Department, ''), IFNULL(Note, ''), IFNULL(PersonLink, -1) "
    "FROM ABPerson ORDER BY ROWID";
constexpr std::string_view kComponentsQuery =
    "SELECT e.parent_id, IFNULL(k.value, ''), IFNULL(e.value, '') "
    "FROM ABMultiValueEntry e JOIN ABMultiValueEntryKey k ON k.ROWID = e.key ORDER BY e.rowid";
constexpr std::string_view kValuesQuery =
    "SELECT v.record_id, v.property, v.UID, IFNULL(v.value, ''), IFNULL(l.value, '') "
    "FROM ABMultiValue v LEFT JOIN ABMultiValueLabel l ON l.ROWID = v.label "
    "ORDER BY v.record_id, v.property, v.identifier, v.UID";
constexpr std::string_view kFullSizeIndexQuery = "SELECT DISTINCT record_id FROM ABFullSizeImage WHERE length(data) > 0";

// A card whose picture is only a thumbnail has a picture too.
const std::string& image_index_query() {
  static const std::string q = std::string(kFullSizeIndexQuery) +
                               " UNION SELECT record_id FROM ABThumbnailImage WHERE " + std::string(kThumbnailIsPictureFile);
  return q;
}

constexpr std::int64_t kPhone = 3, kEmail = 4, kAddress = 5, kUrl = 22;

struct LabelText {
  std::string_view code;
  std::string_view en;
  std::string_view zh;
};

constexpr std::array<LabelText, 10> kLabels = {{
    {"_$!<Mobile>!$_", "Mobile", "手机"},
    {"_$!<Home>!$_", "Home", "家庭"},
    {"_$!<Work>!$_", "Work", "工作"},
    {"_$!<Other>!$_", "Other", "其他"},
    {"_$!<Main>!$_", "Main", "主要"},
    {"_$!<HomePage>!$_", "Home Page", "主页"},
    {"_$!<HomeFAX>!$_", "Home Fax", "住宅传真"},
    {"_$!<WorkFAX>!$_", "Work Fax", "工作传真"},
    {"_$!<OtherFAX>!$_", "Other Fax", "其他传真"},
    {"_$!<Pager>!$_", "Pager", "传呼"},
}};

constexpr std::array<std::string_view, 6> kAddressKeys = {"Country", "State", "City", "SubLocality", "Street", "ZIP"};
constexpr std::string_view kHiddenAddressKey = "CountryCode";

// Trimmed, LF as a space; "" when nothing is left.
std::string address_line(std::string_view value) {
  std::string line(trim(value));
  for (char& c : line)
    if (c == '\n') c = ' ';
  return line;
}

std::string joined_lines(const std::vector<AddressPart>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '\n';
    out += p.Value;
  }
  return out;
}

void merge_fields(std::vector<ContactField>& target, const std::vector<ContactField>& source) {
  std::unordered_set<std::string> seen;
  for (const auto& f : target) seen.insert(f.Value);
  for (const auto& f : source)
    if (!f.Value.empty() && seen.insert(f.Value).second) target.push_back(f);
}

std::vector<ContactField> fields_from(const export_::RecordView& r, std::string_view key) {
  std::vector<ContactField> out;
  for (const auto& f : r.list(key)) {
    ContactField field{f.text("Label"), f.text("Value"), {}};
    for (const auto& p : f.list("Components")) field.Components.push_back({p.text("Key"), p.text("Value")});
    out.push_back(std::move(field));
  }
  return out;
}

using Components = std::unordered_map<std::int64_t, std::map<std::string, std::string>>;

Result<Components> read_components(sqlite::Database& db) {
  Components out;
  auto st = TRY(db.prepare(kComponentsQuery));
  while (TRY(st.step())) {
    common::RowScan row(st);
    const std::int64_t entry = row.integer();
    std::string key = row.text();
    std::string value = row.text();
    if (!row.ok() || key.empty()) continue;
    out[entry][std::move(key)] = std::move(value);
  }
  return out;
}

Result<void> read_values(sqlite::Database& db, std::unordered_map<std::int64_t, Contact>& cards,
                         const Components& components) {
  auto st = TRY(db.prepare(kValuesQuery));
  static const std::map<std::string, std::string> kNone;
  while (TRY(st.step())) {
    common::RowScan row(st);
    const std::int64_t person = row.integer();
    const std::int64_t code = row.integer();
    const std::int64_t entry = row.integer();
    std::string value = row.text();
    const std::string label = row.text();
    if (!row.ok()) continue;
    const auto card = cards.find(person);
    if (card == cards.end()) continue;
    Contact& c = card->second;
    std::vector<ContactField>* list = nullptr;
    std::vector<AddressPart> parts;
    switch (code) {
      case kPhone: list = &c.Phones; break;
      case kEmail: list = &c.Emails; break;
      case kUrl: list = &c.URLs; break;
      case kAddress: {
        const auto it = components.find(entry);
        parts = contact_address_parts(it == components.end() ? kNone : it->second);
        value = joined_lines(parts);
        list = &c.Addresses;
        break;
      }
      default: continue;
    }
    if (value.empty()) continue;
    if (code == kPhone && c.Phone.empty()) c.Phone = value;
    list->push_back({contact_label_text(label), std::move(value), std::move(parts)});
  }
  return {};
}

}  // namespace

Contact contact_from(const export_::RecordView& r) {
  Contact c;
  c.ID = r.integer("ID");
  c.FirstName = r.text("FirstName");
  c.LastName = r.text("LastName");
  c.Organization = r.text("Organization");
  c.Phone = r.text("Phone");
  c.Nickname = r.text("Nickname");
  c.JobTitle = r.text("JobTitle");
  c.Department = r.text("Department");
  c.Note = r.text("Note");
  c.Phones = fields_from(r, "Phones");
  c.Emails = fields_from(r, "Emails");
  c.URLs = fields_from(r, "URLs");
  c.Addresses = fields_from(r, "Addresses");
  c.HasAvatar = r.flag("HasAvatar");
  c.AvatarID = r.integer("AvatarID");
  return c;
}

std::string contact_label_text(const std::string& label) {
  for (const auto& l : kLabels)
    if (l.code == label) return std::string(i18n::is_english() ? l.en : l.zh);
  return label;
}

std::string_view contact_label_code(std::string_view label) {
  for (const auto& l : kLabels)
    if (l.en == label || l.zh == label) return l.code;
  return {};
}

std::vector<AddressPart> contact_address_parts(const std::map<std::string, std::string>& components) {
  std::vector<AddressPart> out;
  auto add = [&](std::string_view key, std::string line) {
    if (line.empty()) return false;
    out.push_back({std::string(key), std::move(line)});
    return true;
  };
  std::set<std::string_view> used;
  for (const std::string_view key : kAddressKeys) {
    const auto it = components.find(std::string(key));
    if (it != components.end() && add(key, address_line(it->second))) used.insert(key);
  }
  for (const auto& [key, value] : components)
    if (!used.contains(key) && key != kHiddenAddressKey) add(key, address_line(value));
  return out;
}

std::string contact_address_text(const std::map<std::string, std::string>& components) {
  return joined_lines(contact_address_parts(components));
}

void attach_contact_values(Contact& target, const Contact& source) {
  if (target.FirstName.empty() && target.LastName.empty()) {
    target.FirstName = source.FirstName;
    target.LastName = source.LastName;
  }
  if (target.Organization.empty()) target.Organization = source.Organization;
  if (target.Note.empty()) target.Note = source.Note;
  merge_fields(target.Phones, source.Phones);
  merge_fields(target.Emails, source.Emails);
  merge_fields(target.URLs, source.URLs);
  merge_fields(target.Addresses, source.Addresses);
  if (!target.HasAvatar && source.HasAvatar) {
    target.HasAvatar = true;
    target.AvatarID = source.AvatarID;
  }
}

Result<std::set<std::int64_t>> read_contact_image_index(const std::string& unback_path) {
  return common::read_tree_data<std::set<std::int64_t>>(
      unback_path, common::tree::kAddressBookImagesDb, [](sqlite::Database& db) -> Result<std::set<std::int64_t>> {
        std::set<std::int64_t> out;
        // Thumbnails count where the store has them; an older one has full-size pictures only.
        auto prepared = db.prepare(image_index_query());
        if (!prepared) prepared = db.prepare(kFullSizeIndexQuery);
        auto st = TRY(std::move(prepared));
        while (TRY(st.step())) {
          common::RowScan row(st);
          const std::int64_t id = row.integer();
          if (row.ok()) out.insert(id);
        }
        return out;
      });
}

namespace {

Result<std::vector<Contact>> read_cards(sqlite::Database& db, const std::string& unback_path) {
  auto st = TRY(db.prepare(kPeopleQuery));
  std::unordered_map<std::int64_t, Contact> cards;
  std::unordered_map<std::int64_t, std::int64_t> links;
  std::vector<std::int64_t> order;
  while (TRY(st.step())) {
    common::RowScan row(st);
    Contact c;
    c.ID = row.integer();
    c.FirstName = row.text();
    c.LastName = row.text();
    c.Organization = row.text();
    c.Nickname = row.text();
    c.JobTitle = row.text();
    c.Department = row.text();
    c.Note = row.text();
    const std::int64_t link = row.integer();
    // A repeated identifier would make two records of one card.
    if (!row.ok() || cards.contains(c.ID)) continue;
    links[c.ID] = link;
    order.push_back(c.ID);
    cards.emplace(c.ID, std::move(c));
  }
  TRY(read_values(db, cards, TRY(read_components(db))));
  for (const std::int64_t id : TRY(read_contact_image_index(unback_path))) {
    const auto it = cards.find(id);
    if (it == cards.end()) continue;
    it->second.HasAvatar = true;
    it->second.AvatarID = id;
  }
  std::unordered_map<std::int64_t, std::int64_t> first_of_link;
  std::unordered_set<std::int64_t> merged;
  for (const std::int64_t id : order) {
    const std::int64_t link = links[id];
    if (link <= 0) continue;
    const auto [it, fresh] = first_of_link.try_emplace(link, id);
    if (fresh) continue;
    attach_contact_values(cards.at(it->second), cards.at(id));
    merged.insert(id);
  }
  std::vector<Contact> out;
  out.reserve(order.size() - merged.size());
  for (const std::int64_t id : order)
    if (!merged.contains(id)) out.push_back(std::move(cards.at(id)));
  return out;
}

}  // namespace

Result<std::vector<Contact>> read_contacts(const std::string& unback_path) {
  return common::read_tree_data<std::vector<Contact>>(
      unback_path, common::tree::kAddressBookDb, [&](sqlite::Database& db) { return read_cards(db, unback_path); });
}


}  // namespace tobrin::unback::personal
