// The localised table of the rows a user selected in one tab of the content
// viewer: the input of every table format. Reads the payload (the records as
// the reader returned them, a JSON array) and the prepared media; writes and
// opens nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "unback/export/export_media.h"
#include "unback/export/export_table.h"

namespace tobrin::unback::export_ {

// Labels owned by the record readers, passed in by the caller.
struct RecordLabels {
  std::function<std::string(std::int64_t)> reminder_priority;
  std::function<std::string(std::int64_t)> call_type;
  std::function<std::string(std::string_view)> jid_user_part;
};

// The 17 data-type keys the builder knows, in a fixed order.
inline constexpr std::string_view kTableDataTypes[] = {
    "sms",         "notes",          "contacts",    "calendar",   "reminders", "tcc",
    "safari",      "safari-history", "safari-tabs", "callhistory", "whatsapp-calls", "installed-apps",
    "homescreen",  "keychain",       "accounts",    "photos",     "voicememos"};

// Fails with "export table: unknown data type \"<key>\"" for any other key
// (no JSON read), or with the payload's decoding error ("[]" and "null" give
// headers only). Every row has as many cells as there are headers.
Result<ExportTable> build_export_table(std::string_view data_type, std::string_view payload,
                                       const ExportMedia& media, const RecordLabels& labels);

// The service identifier of a permission to its "export_tcc_" message key, or "".
std::string_view permission_service_key(std::string_view service);

}  // namespace tobrin::unback::export_
