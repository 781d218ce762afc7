// Writes the chats described in a JSON file as chat documents (JSON and
// SQL), for the oracle script to read back.
//   chat_export_jobs <spec.json> <out folder>
// spec: {"chats": [{"name", "app", "account", "chatId", "title", "exportedAt",
//         "messages": [{"id", "time", "timestamp", "fromMe", "direction", "type", "sender",
//                       "senderId", "content", "mediaPath", "videoPath", "motionPath"}]}]}
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "i18n/catalogue.h"
#include "unback/export/chat_document.h"

using namespace tobrin;
using unback::export_::ChatExport;
using unback::export_::ChatExportMessage;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: chat_export_jobs <spec.json> <out folder>\n");
    return 2;
  }
  MUST(i18n::load_message_bundle());
  MUST(i18n::select_language("en-US"));
  const auto spec = nlohmann::json::parse(MUST(read_file(argv[1])));
  for (const auto& c : spec["chats"]) {
    ChatExport chat{c["app"], c["account"], c["chatId"], c["title"], c["exportedAt"], {}};
    for (const auto& m : c["messages"])
      chat.messages.push_back(ChatExportMessage{m["id"], m["time"], m["timestamp"], m["fromMe"], m["direction"],
                                                m["type"], m["sender"], m["senderId"], m["content"], m["mediaPath"],
                                                m["videoPath"], m["motionPath"], ""});
    const std::string base = std::string(argv[2]) + "/" + c["name"].get<std::string>();
    MUST(write_file_atomic(base + ".json", unback::export_::write_chat_json(chat)));
    MUST(write_file_atomic(base + ".sql", unback::export_::write_chat_sql(chat)));
  }
  return 0;
}
