// The voice-memo workbook: one sheet listing the selected recordings, their
// audio copied into "media" of the workbook's companion folder, each row
// pointing at its copy.
#pragma once

#include <string>
#include <string_view>

#include "unback/export/destination.h"

namespace tobrin::unback::workbooks {

// `payload` is the JSON array of the recordings as the reader gave them.
// Asks for the file; cancelled: nothing touched.
// A failed copy ends the export (copies so far stay, no workbook).
Result<export_::Written> build_voice_memos_workbook(export_::Destination& to, const std::string& unback_path, std::string_view data_type,
                                           std::string_view payload);

}  // namespace tobrin::unback::workbooks
