// The contacts workbook: one sheet of the selected contacts with each
// contact's picture anchored in its row and saved beside the workbook.
#pragma once

#include <string>
#include <string_view>

#include "unback/export/destination.h"

namespace tobrin::unback::workbooks {

// `payload` is the JSON array of the contacts as the reader gave them.
// Asks for the file; cancelled: nothing read or written.
Result<export_::Written> build_contacts_workbook(export_::Destination& to, const std::string& unback_path, std::string_view data_type,
                                        std::string_view payload);

}  // namespace tobrin::unback::workbooks
