// A workbook of one plain sheet: the table's headers and rows under a name.
#pragma once

#include <string>
#include <string_view>

#include "unback/export/destination.h"
#include "unback/export/export_table.h"

namespace tobrin::unback::workbooks {

// The written path, or the write's error.
Result<export_::Written> write_one_sheet(const std::string& path, std::string_view sheet_name, export_::ExportTable table);

}  // namespace tobrin::unback::workbooks
