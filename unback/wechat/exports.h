// The WeChat exports: an account's friends (workbook with avatars, CSV,
// text, JSON, SQL) and one chat (workbook, HTML document, chat archive,
// CSV, text), each with avatars and media copied into the export's
// companion folder and named by relative paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/confined_dir.h"
#include "unback/export/chat_document.h"
#include "unback/export/destination.h"
#include "unback/wechat/records.h"

namespace tobrin::unback::wechat {

// An empty selection exports every friend; the selection keeps the friend
// list's order. An unknown format is a catalogue refusal.
Result<export_::Written> export_wechat_contacts(export_::Destination& to, const std::string& unback_path,
                                                const std::string& account_id, const std::string& format,
                                                const std::vector<std::string>& user_names);
Result<export_::Written> write_wechat_contacts_xlsx(export_::Destination& to, const std::string& account_dir,
                                                    const std::string& account_id,
                                                    const std::vector<WeChatContact>& contacts);

// The messages' media are read and copied through `files`, the account
// folder reached beneath the tree (null: none); voices through `voice`.
Result<export_::Written> write_wechat_messages_xlsx(export_::Destination& to, const std::string& account_dir,
                                                    const ConfinedDir* files, const export_::VoiceMediaExporter& voice,
                                                    const std::string& account_id, const std::string& username,
                                                    const std::string& title,
                                                    const std::vector<WeChatMessage>& messages);

// The document: image references are written as given (data URLs or paths
// relative to the document).
std::string build_wechat_chat_html(std::string_view chat_title, std::string_view username,
                                   std::string_view chat_avatar, std::string_view owner_avatar,
                                   const std::vector<WeChatMessage>& messages);

// One chat; an unknown format is a catalogue refusal. Voices are converted
// through the cache folder `voice_cache`.
Result<export_::Written> export_wechat_chat(export_::Destination& to, const std::string& unback_path,
                                            const std::string& account_id, const std::string& username,
                                            const std::string& format, std::string_view voice_cache);

}  // namespace tobrin::unback::wechat
