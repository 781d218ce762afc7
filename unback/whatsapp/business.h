// The business profile a one-to-one chat partner published, from the
// business database of the WhatsApp container.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/api_result.h"

namespace tobrin::unback::whatsapp {

struct WhatsAppBusinessProfile {
  bool HasProfile = false;
  std::string Name, Category, Description, Address, Website, Email, MemberSince;
};
nlohmann::ordered_json to_json(const WhatsAppBusinessProfile& p);

std::optional<std::string> whatsapp_business_db_path(std::string_view unback_path);

// The first web address in a text ("http://", "https://" or "www." up to a
// blank, a quote, "<", ">" or a control character), or "".
std::string first_website(std::string_view text);

// Bound method 173: an empty profile when there is no database, no profile
// or only blanks for a JID; a failure only when the database cannot be opened.
core::ApiResult ReadUnbackWhatsAppBusinessProfile(const std::string& unback_path, const std::string& jid);

}  // namespace tobrin::unback::whatsapp
