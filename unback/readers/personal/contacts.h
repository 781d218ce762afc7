// Contacts of an extracted backup tree: one record per card, linked cards
// unified, labels in the language of the read.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"
#include "unback/export/record_view.h"

namespace tobrin::unback::personal {

struct AddressPart {
  std::string Key;  // the address book's component key ("Street", "City", ...)
  std::string Value;
  static constexpr auto json_fields() {
    return std::tuple{json_field("Key", &AddressPart::Key),
                      json_field("Value", &AddressPart::Value)};
  }
};

struct ContactField {
  std::string Label;
  std::string Value;
  std::vector<AddressPart> Components;  // an address's parts, in the order of its lines
  static constexpr auto json_fields() {
    return std::tuple{json_field("Label", &ContactField::Label),
                      json_field("Value", &ContactField::Value),
                      json_field("Components", &ContactField::Components, kJsonOmitEmpty)};
  }
};

struct Contact {
  std::int64_t ID = 0;
  std::string FirstName;
  std::string LastName;
  std::string Organization;
  std::string Phone;  // the first of Phones as read
  std::string Nickname;
  std::string JobTitle;
  std::string Department;
  std::string Note;
  std::vector<ContactField> Phones;
  std::vector<ContactField> Emails;
  std::vector<ContactField> URLs;
  std::vector<ContactField> Addresses;
  bool HasAvatar = false;
  std::int64_t AvatarID = 0;  // the card whose picture it is; 0 without
  // Empty texts and lists other than the four always present are left out.
  static constexpr auto json_fields() {
    return std::tuple{json_field("ID", &Contact::ID),
                      json_field("FirstName", &Contact::FirstName),
                      json_field("LastName", &Contact::LastName),
                      json_field("Organization", &Contact::Organization),
                      json_field("Phone", &Contact::Phone),
                      json_field("Nickname", &Contact::Nickname, kJsonOmitEmpty),
                      json_field("JobTitle", &Contact::JobTitle, kJsonOmitEmpty),
                      json_field("Department", &Contact::Department, kJsonOmitEmpty),
                      json_field("Note", &Contact::Note, kJsonOmitEmpty),
                      json_field("Phones", &Contact::Phones, kJsonOmitEmpty),
                      json_field("Emails", &Contact::Emails, kJsonOmitEmpty),
                      json_field("URLs", &Contact::URLs, kJsonOmitEmpty),
                      json_field("Addresses", &Contact::Addresses, kJsonOmitEmpty),
                      json_field("HasAvatar", &Contact::HasAvatar),
                      json_field("AvatarID", &Contact::AvatarID)};
  }
};

Contact contact_from(const export_::RecordView& r);

// The key under which a contact's picture is stored.
inline std::int64_t avatar_key(const Contact& c) { return c.AvatarID != 0 ? c.AvatarID : c.ID; }

// [] without an address book; an open or people-query failure is an error.
Result<std::vector<Contact>> read_contacts(const std::string& unback_path);

// A built-in label code as text in the current language; any other label
// unchanged.
std::string contact_label_text(const std::string& label);
// The built-in label code whose text (in either language) the label is, or
// "" for a label of the user's own.
std::string_view contact_label_code(std::string_view label);

// Country, State, City, SubLocality, Street, ZIP, then the other keys
// (CountryCode never), each trimmed with LF as a space; empty ones left out.
std::vector<AddressPart> contact_address_parts(const std::map<std::string, std::string>& components);
// The same parts, one per line.
std::string contact_address_text(const std::map<std::string, std::string>& components);

// Merges a linked card into the first card of its person.
void attach_contact_values(Contact& target, const Contact& source);

// The person identifiers that have a picture: none without a picture
// database, an error when the tree's one cannot be read.
Result<std::set<std::int64_t>> read_contact_image_index(const std::string& unback_path);

}  // namespace tobrin::unback::personal
