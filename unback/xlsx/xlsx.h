// The system's one spreadsheet writer: a list of sheets of text cells, with
// pictures anchored at cells, written as one Office Open XML workbook.
//
// write_xlsx blocks until the file is complete. It writes a temporary file
// beside the target and renames it over the target only when every part is
// written, so a failure leaves no partial file and an existing target
// untouched. Calls on different paths may run at the same time. Inputs are
// read, never changed; cell texts should be UTF-8 (ill-formed bytes are
// written as U+FFFD, and code points XML cannot carry are dropped).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace tobrin::unback::xlsx {

// One picture with its top-left corner in one cell.
struct XlsxPicture {
  std::int64_t row = 0;  // 1-based sheet row (with a header, data starts at 2)
  std::int64_t col = 0;  // 0-based column (A is 0)
  std::string ext;       // png, jpg, jpeg or gif, any case, dot optional
  Bytes data;            // the image file, stored unchanged
};

// One worksheet.
struct XlsxSheet {
  std::string name;                 // tab name; empty gives "Sheet<n>"
  std::vector<std::string> header;  // row 1 when not empty
  std::vector<std::vector<std::string>> rows;
  std::vector<XlsxPicture> pictures;
  std::map<std::int64_t, double> row_heights;  // points by 1-based row; <= 0 keeps the default
};

// A drawing's relationship to one media part.
struct XlsxRelationship {
  std::string id;
  std::string target;
};

// Writes the workbook; an empty list gives one empty sheet "Sheet1". Errors
// are the file system's, unchanged.
Result<void> write_xlsx(const std::filesystem::path& path, std::span<const XlsxSheet> sheets);

// A tab name as spreadsheet programs accept it: each of * / : ? [ \ ] becomes
// "_", the text is cut to 31 code points, a leading or trailing apostrophe
// becomes "_", and an empty result is "Sheet".
std::string xlsx_sheet_name(std::string_view name);

// The names the workbook gives its sheets, in order: the default name for an
// empty one, code points XML cannot carry removed, tabs and line breaks
// turned into blanks, xlsx_sheet_name, then made
// unique without regard to letter case by a " (2)", " (3)", ... suffix within
// the 31 code points.
std::vector<std::string> xlsx_workbook_sheet_names(std::span<const XlsxSheet> sheets);

}  // namespace tobrin::unback::xlsx
