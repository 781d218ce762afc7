// The contacts workbook: one sheet of the selected contacts with each
// contact's picture anchored in its row and saved beside the workbook.
#pragma once

#include <string>
#include <string_view>

#include "core/api_result.h"

namespace tobrin::unback::workbooks {

// `payload` is the JSON array of the contacts as the reader gave them.
// Asks for the file; cancelled: Status 0 without Data and nothing read.
core::ApiResult build_contacts_workbook(const std::string& unback_path, std::string_view data_type,
                                        std::string_view payload);

}  // namespace tobrin::unback::workbooks
