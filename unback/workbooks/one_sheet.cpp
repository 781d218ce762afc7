#include "unback/workbooks/one_sheet.h"

#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::workbooks {

Result<export_::Written> write_one_sheet(const std::string& path, std::string_view sheet_name, export_::ExportTable table) {
  xlsx::XlsxSheet sheet;
  sheet.name = std::string(sheet_name);
  sheet.header = std::move(table.headers);
  sheet.rows = std::move(table.rows);
  auto written = xlsx::write_xlsx(path, std::span(&sheet, 1));
  if (!written) return fail(written.error());
  return export_::Written{path};
}

}  // namespace tobrin::unback::workbooks
