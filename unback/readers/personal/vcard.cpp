#include "unback/readers/personal/vcard.h"

#include "base/base64.h"
#include "base/strings.h"
#include "core/catalogue.h"
#include "unback/export/dialogs.h"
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

void append_fields(std::string& out, std::string_view prefix, const std::vector<ContactField>& fields,
                   std::string_view suffix = "") {
  for (const auto& f : fields) append_ics_line(out, prefix, ics_escape(f.Value) + std::string(suffix));
}

void append_card(std::string& out, const Contact& c, const std::map<std::int64_t, Bytes>& pictures) {
  out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  append_ics_line(out, "N:", ics_escape(c.LastName) + ";" + ics_escape(c.FirstName) + ";;;");
  append_ics_line(out, "FN:", ics_escape(display_name(c)));
  if (!c.Organization.empty() || !c.Department.empty())
    append_ics_line(out, "ORG:", ics_escape(c.Organization) + ";" + ics_escape(c.Department));
  if (!c.JobTitle.empty()) append_ics_line(out, "TITLE:", ics_escape(c.JobTitle));
  if (!c.Nickname.empty()) append_ics_line(out, "NICKNAME:", ics_escape(c.Nickname));
  append_fields(out, "TEL:", c.Phones);
  append_fields(out, "EMAIL:", c.Emails);
  append_fields(out, "URL:", c.URLs);
  append_fields(out, "ADR:;;", c.Addresses, ";;;;");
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

core::ApiResult write_vcards(const std::string& unback_path, std::string_view payload) {
  auto contacts = parse_json_rows<Contact>(payload, contact_from, [&] { return read_contacts(unback_path); });
  if (!contacts) return core::error_result(contacts.error());
  std::vector<std::int64_t> keys;
  for (const auto& c : *contacts)
    if (c.HasAvatar) keys.push_back(avatar_key(c));
  const auto pictures = read_contact_avatar_image(unback_path, keys);
  return export_::save_text_file_dialog(export_::default_export_name("contacts", ".vcf"),
                                        core::localize("export_contacts_title"), core::localize("export_vcard_filter"),
                                        "*.vcf", write_vcards_text(*contacts, pictures));
}

}  // namespace tobrin::unback::personal
