// Contacts of an extracted backup tree: one record per card, linked cards
// unified, labels in the language of the read.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/api_result.h"
#include "unback/export/record_view.h"

namespace tobrin::unback::personal {

struct ContactField {
  std::string Label;
  std::string Value;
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
};

// Empty texts and lists other than the four always present are left out.
nlohmann::ordered_json to_json(const Contact& c);
Contact contact_from(const export_::RecordView& r);

// The key under which a contact's picture is stored.
inline std::int64_t avatar_key(const Contact& c) { return c.AvatarID != 0 ? c.AvatarID : c.ID; }

// [] without an address book; an open or people-query failure is an error.
Result<std::vector<Contact>> read_contacts(const std::string& unback_path);

core::ApiResult ReadUnbackContacts(const std::string& unback_path);

// A built-in label code as text in the current language; any other label
// unchanged.
std::string contact_label_text(const std::string& label);

// Country, State, City, SubLocality, Street, ZIP, then the other keys
// (CountryCode never), each trimmed with LF as a space, one per line.
std::string contact_address_text(const std::map<std::string, std::string>& components);

// Merges a linked card into the first card of its person.
void attach_contact_values(Contact& target, const Contact& source);

// The person identifiers that have a picture; empty on any failure.
std::set<std::int64_t> read_contact_image_index(const std::string& unback_path);

}  // namespace tobrin::unback::personal
