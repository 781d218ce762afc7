// The business profile a one-to-one chat partner published, from the
// business database of the WhatsApp container.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.h"
#include "base/result.h"

namespace tobrin::unback::whatsapp {

struct WhatsAppBusinessProfile {
  bool HasProfile = false;
  std::string Name, Category, Description, Address, Website, Email, MemberSince;
  static constexpr auto json_fields() {
    using P = WhatsAppBusinessProfile;
    return std::tuple{json_field("HasProfile", &P::HasProfile),   json_field("Name", &P::Name),
                      json_field("Category", &P::Category),       json_field("Description", &P::Description),
                      json_field("Address", &P::Address),         json_field("Website", &P::Website),
                      json_field("Email", &P::Email),             json_field("MemberSince", &P::MemberSince)};
  }
};

std::optional<std::string> whatsapp_business_db_path(std::string_view unback_path);

// The first web address in a text ("http://", "https://" or "www." up to a
// blank, a quote, "<", ">" or a control character), or "".
std::string first_website(std::string_view text);

// An empty profile when there is no database, no profile or only blanks for
// a JID; a failure only when the database cannot be opened or read.
Result<WhatsAppBusinessProfile> read_whatsapp_business_profile(std::string_view unback_path, std::string_view jid);

}  // namespace tobrin::unback::whatsapp
