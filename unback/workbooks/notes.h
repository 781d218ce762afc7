// The notes workbook: one sheet of the selected notes, widened by one column
// per picture slot with each note's pictures in its row, the attachments
// copied beside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "unback/export/destination.h"
#include "unback/export/payload_media.h"

namespace tobrin::unback::workbooks {

// The notes table's five headers, then one per picture column: the first
// image label, then the numbered label with 2, 3, ...
std::vector<std::string> notes_workbook_header(std::size_t image_columns);

Result<export_::Written> build_notes_workbook(export_::Destination& to, const std::string& unback_path, std::string_view data_type,
                                     std::string_view payload, const export_::PayloadReaders& readers);

}  // namespace tobrin::unback::workbooks
