#include "unback/readers/personal/vcard.h"

#include <algorithm>
#include <iterator>

#include "base/base64.h"
#include "base/strings.h"
#include "i18n/catalogue.h"
#include "unback/export/destination.h"
#include "unback/export/naming.h"
#include "unback/readers/personal/avatars.h"
#include "unback/readers/personal/ics_text.h"
#include "unback/readers/personal/payload_rows.h"

namespace tobrin::unback::personal {
namespace {

constexpr std::size_t kFirstFold = 75;
constexpr std::size_t kNextFold = 74;

std::string display_name(const Contact& c) {
  const std::string full = c.FirstName + " " + c.LastName;
  if (auto n = trim(full); !n.empty()) return std::string(n);
  if (auto n = trim(c.Organization); !n.empty()) return std::string(n);
  return std::string(trim(c.Nickname));
}

// The vCard types of the built-in labels that have one; every other label
// is written as its own text.
constexpr std::pair<std::string_view, std::string_view> kLabelTypes[] = {
    {"_$!<Mobile>!$_", "CELL"},     {"_$!<Home>!$_", "HOME"},         {"_$!<Work>!$_", "WORK"},
    {"_$!<Other>!$_", "OTHER"},     {"_$!<Main>!$_", "MAIN"},         {"_$!<HomeFAX>!$_", "HOME,FAX"},
    {"_$!<WorkFAX>!$_", "WORK,FAX"}, {"_$!<OtherFAX>!$_", "FAX"},     {"_$!<Pager>!$_", "PAGER"},
};

bool is_type_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// ";TYPE=..." for a label; "" for none. A label of the user's own is quoted
// unless it is a plain word; a quoted value cannot hold '"' or control
// characters, so those are left out.
std::string type_parameter(std::string_view label) {
  if (const std::string_view code = contact_label_code(label); !code.empty())
    for (const auto& [known, type] : kLabelTypes)
      if (known == code) return ";TYPE=" + std::string(type);
  const std::string_view text = trim(label);
  if (is_type_token(text)) return ";TYPE=" + std::string(text);
  std::string quoted;
  for (const char c : text)
    if (c != '"' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) quoted += c;
  if (quoted.empty()) return "";
  return ";TYPE=\"" + quoted + "\"";
}

void append_fields(std::string& out, std::string_view name, const std::vector<ContactField>& fields) {
  for (const auto& f : fields)
    append_ics_line(out, std::string(name) + type_parameter(f.Label) + ":", ics_escape(f.Value));
}

std::string_view part(const ContactField& address, std::string_view key) {
  for (const auto& p : address.Components)
    if (p.Key == key) return p.Value;
  return {};
}

// PO box, extended address, street, locality, region, postal code, country.
// The district and the parts without a place of their own go to the
// extended address; an address known only as text goes whole to the street.
std::string address_value(const ContactField& a) {
  static constexpr std::string_view kPlaced[] = {"Street", "City", "State", "ZIP", "Country"};
  if (a.Components.empty()) return ";;" + ics_escape(a.Value) + ";;;;";
  std::string extended;
  for (const auto& p : a.Components) {
    if (std::find(std::begin(kPlaced), std::end(kPlaced), p.Key) != std::end(kPlaced)) continue;
    if (!extended.empty()) extended += '\n';
    extended += p.Value;
  }
  std::string out = ";" + ics_escape(extended);
  for (const std::string_view key : kPlaced) out += ";" + ics_escape(part(a, key));
  return out;
}

void append_card(std::string& out, const Contact& c, const std::map<std::int64_t, Bytes>& pictures) {
  out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  append_ics_line(out, "N:", ics_escape(c.LastName) + ";" + ics_escape(c.FirstName) + ";;;");
  append_ics_line(out, "FN:", ics_escape(display_name(c)));
  if (!c.Organization.empty() || !c.Department.empty())
    append_ics_line(out, "ORG:", ics_escape(c.Organization) + ";" + ics_escape(c.Department));
  if (!c.JobTitle.empty()) append_ics_line(out, "TITLE:", ics_escape(c.JobTitle));
  if (!c.Nickname.empty()) append_ics_line(out, "NICKNAME:", ics_escape(c.Nickname));
  append_fields(out, "TEL", c.Phones);
  append_fields(out, "EMAIL", c.Emails);
  append_fields(out, "URL", c.URLs);
  for (const auto& a : c.Addresses) append_ics_line(out, "ADR" + type_parameter(a.Label) + ":", address_value(a));
  if (!c.Note.empty()) append_ics_line(out, "NOTE:", ics_escape(c.Note));
  if (c.HasAvatar) {
    if (const auto it = pictures.find(avatar_key(c)); it != pictures.end()) out += vcard_photo_line(it->second);
  }
  out += "END:VCARD\r\n";
}

}  // namespace

std::string vcard_fold_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + (line.size() / kNextFold + 1) * 3);
  const std::size_t first = std::min(line.size(), kFirstFold);
  out.append(line.substr(0, first));
  out += "\r\n";
  for (std::size_t at = first; at < line.size(); at += kNextFold) {
    out += ' ';
    out.append(line.substr(at, kNextFold));
    out += "\r\n";
  }
  return out;
}

std::string vcard_photo_line(ByteView picture) {
  if (picture.empty()) return "";
  const std::string_view type = image_media_type(picture) == kPngMediaType ? "PNG" : "JPEG";
  return vcard_fold_line("PHOTO;ENCODING=b;TYPE=" + std::string(type) + ":" + base64_encode(picture));
}

std::string write_vcards_text(const std::vector<Contact>& contacts, const std::map<std::int64_t, Bytes>& pictures) {
  std::string out;
  for (const auto& c : contacts) append_card(out, c, pictures);
  return out;
}

Result<export_::Written> write_vcards(export_::Destination& to, const std::string& unback_path,
                                      std::string_view payload) {
  const auto contacts = TRY(parse_json_rows<Contact>(payload, contact_from, [&] { return read_contacts(unback_path); }));
  std::vector<std::int64_t> keys;
  for (const auto& c : contacts)
    if (c.HasAvatar) keys.push_back(avatar_key(c));
  const auto pictures = read_contact_avatar_image(unback_path, keys);
  return export_::save_text_file(to, export_::default_export_name("contacts", ".vcf"),
                                 i18n::localize("export_contacts_title"), i18n::localize("export_vcard_filter"), "*.vcf",
                                 write_vcards_text(contacts, pictures));
}

}  // namespace tobrin::unback::personal
