// The texts every WhatsApp chat export writes for a message: its kind, its
// direction, its sender and its body, in the current language. Pure.
#pragma once

#include <string>
#include <string_view>

#include "unback/whatsapp/messages.h"

namespace tobrin::unback::whatsapp {

// Exact (case-sensitive) kinds; any other kind gets the plain-text label.
std::string whatsapp_kind_label(std::string_view kind);
std::string whatsapp_direction_label(bool from_me);
// The owner's label for own messages, else SenderName, else the fallback
// (the chat title).
std::string whatsapp_sender_label(const WhatsAppMessage& m, std::string_view fallback);
// Calls as their parts joined by " · ", the two group events, the text,
// else a bracketed placeholder of the media kind; "" when there is nothing.
std::string render_whatsapp_message_text(const WhatsAppMessage& m);

}  // namespace tobrin::unback::whatsapp
