#include "unback/whatsapp/export_texts.h"

#include "i18n/catalogue.h"
#include "unback/export/labels.h"
#include "unback/whatsapp/whatsapp_words.h"

namespace tobrin::unback::whatsapp {
namespace {

struct KindKey {
  std::string_view kind, key;
  bool placeholder;  // shown bracketed when the message has no text
};
constexpr KindKey kKinds[] = {{"call", "export_whatsapp_kind_call", false},
                              {"live", "export_whatsapp_kind_live", true},
                              {"audio", "export_whatsapp_kind_audio", true},
                              {"image", "export_whatsapp_kind_image", true},
                              {"video", "export_whatsapp_kind_video", true},
                              {"system", "export_whatsapp_kind_system", false},
                              {"sticker", "export_whatsapp_kind_sticker", true},
                              {words::kOtherMediaKind, "export_whatsapp_kind_file", false}};
constexpr std::string_view kDefaultKindKey = "export_whatsapp_kind_text";
constexpr std::string_view kPartSeparator = " \u00b7 ";

const KindKey* find_kind(std::string_view kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// The catalogue text with its one "%s" replaced by the value as it is.
std::string fill(std::string_view key, std::string_view value) {
  std::string text = i18n::localize(key);
  if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

std::string whatsapp_kind_label(std::string_view kind) {
  const KindKey* k = find_kind(kind);
  return i18n::localize(k != nullptr ? k->key : kDefaultKindKey);
}

std::string whatsapp_direction_label(bool from_me) {
  return i18n::localize(from_me ? "export_send" : "export_receive");
}

std::string whatsapp_sender_label(const WhatsAppMessage& m, std::string_view fallback) {
  if (m.FromMe) return i18n::localize("export_whatsapp_me");
  return m.SenderName.empty() ? std::string(fallback) : m.SenderName;
}

std::string render_whatsapp_message_text(const WhatsAppMessage& m) {
  if (m.Kind == "call") {
    std::string out = i18n::localize(m.CallIncoming ? "export_call_incoming" : "export_call_outgoing");
    out += kPartSeparator;
    out += i18n::localize(m.CallVideo ? "export_call_video" : "export_call_voice");
    if (m.CallMissed) {
      out += kPartSeparator;
      out += i18n::localize("export_call_missed");
    } else if (m.CallDuration > 0) {
      out += kPartSeparator;
      out += export_::format_duration(m.CallDuration);
    }
    return out;
  }
  if (m.Kind == "system" && m.SystemEvent == words::kSubjectEvent)
    return fill("export_whatsapp_group_welcome", m.EventSubject);
  if (m.Kind == "system" && m.SystemEvent == words::kMemberJoinedEvent)
    return fill("export_whatsapp_member_joined", m.EventActor);
  if (!m.Text.empty()) return m.Text;
  if (const KindKey* k = find_kind(m.Kind); k != nullptr && k->placeholder) return "[" + i18n::localize(k->key) + "]";
  if (!m.MediaPath.empty()) return "[" + i18n::localize("export_attachment") + "]";
  return {};
}

}  // namespace tobrin::unback::whatsapp
