// A workbook of one plain sheet: the table's headers and rows under a name.
#pragma once

#include <string>
#include <string_view>

#include "core/api_result.h"
#include "unback/export/export_table.h"

namespace tobrin::unback::workbooks {

// Status 0 with Data the path, or the write's error envelope.
core::ApiResult write_one_sheet(const std::string& path, std::string_view sheet_name, export_::ExportTable table);

}  // namespace tobrin::unback::workbooks
