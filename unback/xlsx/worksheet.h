// The worksheet part of one sheet: column definitions with widths measured
// from the texts, the header row (cell format 1), the data rows as
// inline-string cells with their references, the requested row heights, and
// the drawing reference of a sheet with pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::xlsx {

inline constexpr int kHeaderCellFormat = 1;

// The whole worksheet text.
std::string xlsx_sheet_xml(const XlsxSheet& sheet);

// The same text in pieces: appended to `buffer`, which `flush` empties
// whenever it holds `flush_at` bytes or more after a row (and once at the
// end), so the text never exists whole. A failing flush ends the write with
// its error.
using SheetFlush = std::function<Result<void>(std::string& buffer)>;
Result<void> write_sheet_xml(const XlsxSheet& sheet, std::string& buffer, std::size_t flush_at,
                             const SheetFlush& flush);

// Appends one row: its cells in order, each an inline string with reference
// column letters + row number; a height > 0 is written, a cell format 0
// means none.
void xlsx_row_xml(std::string& out, std::uint64_t row, std::span<const std::string> texts, double height,
                  int cell_format);

// The width of each of the `count` columns: longest display width + 2,
// within 8..60; a column holding a picture at least 18.
std::vector<int> xlsx_column_widths(const XlsxSheet& sheet, std::size_t count);

// The largest of the header's and the rows' lengths.
std::size_t xlsx_column_count(const XlsxSheet& sheet);

// Letters of a 1-based column number: 1 A, 26 Z, 27 AA, 703 AAA.
std::string xlsx_column_letters(std::uint64_t column);

}  // namespace tobrin::unback::xlsx
