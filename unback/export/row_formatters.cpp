#include "unback/export/row_formatters.h"

#include "i18n/catalogue.h"
#include "unback/export/labels.h"
#include "unback/export/naming.h"

namespace tobrin::unback::export_ {
namespace {

std::string item_type_label(const std::string& type) {
  if (type == "app") return i18n::localize("export_homescreen_app");
  if (type == "folder") return i18n::localize("export_homescreen_folder");
  if (type == "widget") return i18n::localize("export_homescreen_widget");
  if (type == "webclip") return i18n::localize("export_homescreen_webclip");
  return i18n::localize("export_unknown");
}

}  // namespace

void append_home_screen_rows(Rows& rows, const std::vector<RecordView>& items, const std::string& area,
                             const std::string& parent, int depth) {
  if (depth > kMaxFolderDepth) {
    if (!items.empty())
      items.front().refuse("home screen: folders nested deeper than " + std::to_string(kMaxFolderDepth) + " levels");
    return;
  }
  for (const auto& item : items) {
    const std::int64_t page = item.integer("Page");
    const bool placed = page >= 0;
    const std::string name = item.text("Name");
    rows.push_back({area, placed ? std::to_string(page) : "", placed ? std::to_string(item.integer("Row") + 1) : "",
                    placed ? std::to_string(item.integer("Column") + 1) : "", name, item.text("BundleID"),
                    item_type_label(item.text("Type")), parent});
    const auto inner = item.list("Items");
    if (!inner.empty()) append_home_screen_rows(rows, inner, area, name, depth + 1);
  }
}

void append_whatsapp_call_row(Rows& rows, const RecordView& call, const CallFacts& facts, const RecordLabels& labels) {
  const std::string jid = call.text("JID");
  rows.push_back({labels.jid_user_part ? labels.jid_user_part(jid) : std::string(), call.text("Name"),
                  i18n::localize(facts.incoming ? "export_call_incoming" : "export_call_outgoing"),
                  i18n::localize(facts.video ? "export_call_video" : "export_call_voice"),
                  facts.missed ? i18n::localize("export_call_missed") : format_duration(facts.duration),
                  format_unix_date_time_long(facts.time)});
}

}  // namespace tobrin::unback::export_
