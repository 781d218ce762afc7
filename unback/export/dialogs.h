// The save dialogs of the exports, through the shell's user-interface
// context. Each blocks the calling thread until the user answers. A chosen
// name without an extension gets the format's, so the file never shares its
// name with its companion folder.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/api_result.h"
#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::export_ {

// One filter (translated title and filter name given); folders may be
// created. "" when cancelled.
Result<std::string> ask_save_path(std::string_view default_name, std::string_view title,
                                  std::string_view filter_name, std::string_view pattern);

// The dialog of a table format ("txt", "json", "sql" have their own title
// and filter texts; every other format the CSV texts with "*.<format>").
// "" when cancelled; the dialog's error otherwise.
Result<std::string> ask_export_path(std::string_view default_name, std::string_view format);

// Shows one dialog (translated title and filter name given) and writes the
// text as it is (no byte-order mark). Cancelled: Status 0 without Data.
core::ApiResult save_text_file_dialog(std::string_view default_name, std::string_view title,
                                      std::string_view filter_name, std::string_view pattern,
                                      std::string_view content);

// The workbook dialog, titled by the message `title_key`: "" when cancelled.
Result<std::string> ask_xlsx_path(std::string_view default_name, std::string_view title_key = "export_xlsx_title");

// Shows the workbook dialog and writes the sheets with write_xlsx.
core::ApiResult save_xlsx_dialog(std::string_view default_name, std::span<const xlsx::XlsxSheet> sheets);

}  // namespace tobrin::unback::export_
