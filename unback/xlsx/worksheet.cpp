/*
 * Turns one sheet into worksheet XML, either whole or in pieces. write_sheet_xml first scans all
 * texts for the column count and widths, because the column definitions precede the rows in the
 * part. It then appends rows through xlsx_row_xml and offers the buffer to the flush callback
 * after each column definition and row. xlsx_sheet_xml runs the same writer with a callback that
 * keeps everything, so both forms share one code path.
 */
#include "unback/xlsx/worksheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "unback/xlsx/parts.h"
#include "unback/xlsx/pictures.h"
#include "unback/xlsx/xml_text.h"

namespace tobrin::unback::xlsx {
namespace {

// Widths are in characters. The padding is added before the limits apply, so a text of width 4
// gives 6 and is raised to 8, and one of 59 gives 61 and is cut to 60.
constexpr int kMinWidth = 8;
constexpr int kMaxWidth = 60;
constexpr int kPictureColumnWidth = 18;
constexpr int kWidthPadding = 2;

// The r prefix is declared only here because the drawing reference is the one element that uses
// it.
constexpr std::string_view kRootWithPictures =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
constexpr std::string_view kRootPlain = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
// The header row stays in view while the rows scroll.
constexpr std::string_view kHeaderSheetView =
    "<sheetViews><sheetView workbookViewId=\"0\">"
    "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
    "</sheetView></sheetViews>";

void append_number(std::string& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its error
  // code is not consulted.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shortest text that reads back as the same double.
void append_real(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Base 26 with digits A to Z and no zero, hence the column - 1 in both steps. Column 28 gives 27 %
// 26 = 1, "B", and 27 / 26 = 1 remains, which gives "A": "AB". Letters come out last first, so the
// buffer is filled from its end. A 64-bit number needs at most 14 letters, and column 0 appends
// nothing.
void append_column_letters(std::string& out, std::uint64_t column) {
  char buf[16];
  char* p = buf + sizeof buf;
  while (column > 0) {
    const std::uint64_t d = (column - 1) % 26;
    *--p = static_cast<char>('A' + d);
    column = (column - 1) / 26;
  }
  out.append(p, buf + sizeof buf);
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Appends the cell's text element. Spreadsheet programs drop leading and
// trailing blanks of a text unless it is marked to be kept as written.
void append_cell_text(std::string& out, std::string_view text) {
  out += "<t";
  // Remembers the place just before '>' so that the attribute can be inserted once the text is
  // known.
  const std::size_t attr_at = out.size();
  out += '>';
  const std::size_t from = out.size();
  append_xml_escaped_cell(out, text);
  // Looks at the escaped text as written. The size test comes first because with an empty text
  // there is no character at from, and back() would be the '>' of the tag.
  if (out.size() > from && (is_xml_space(out[from]) || is_xml_space(out.back()))) {
    out.insert(attr_at, " xml:space=\"preserve\"");
  }
  out += "</t>";
}

// A row without an entry gives 0, which xlsx_row_xml treats as no height to write.
double height_of(const XlsxSheet& sheet, std::uint64_t row) {
  auto it = sheet.row_heights.find(static_cast<std::int64_t>(row));
  return it == sheet.row_heights.end() ? 0.0 : it->second;
}

}  // namespace

std::string xlsx_column_letters(std::uint64_t column) {
  std::string out;
  append_column_letters(out, column);
  return out;
}

std::size_t xlsx_column_count(const XlsxSheet& sheet) {
  std::size_t c = sheet.header.size();
  for (const auto& row : sheet.rows) c = std::max(c, row.size());
  return c;
}

// Rows may differ in length; a column that a row does not reach is left unchanged by it. Texts
// beyond count are ignored.
std::vector<int> xlsx_column_widths(const XlsxSheet& sheet, std::size_t count) {
  std::vector<std::size_t> measured(count, 0);
  // Anything past this is cut to the maximum anyway.
  constexpr std::size_t kEnough = kMaxWidth;
  auto measure = [&](const std::vector<std::string>& texts) {
    const std::size_t n = std::min(texts.size(), count);
    for (std::size_t j = 0; j < n; ++j) {
      // Once a column is past the maximum, longer texts cannot change the result, so the rest of
      // it is not measured.
      if (measured[j] > kEnough) continue;
      measured[j] = std::max(measured[j], text_display_width(texts[j], kEnough));
    }
  };
  measure(sheet.header);
  for (const auto& row : sheet.rows) measure(row);

  std::vector<int> widths(count);
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t w = measured[j] + kWidthPadding;
    widths[j] = static_cast<int>(std::clamp<std::size_t>(w, kMinWidth, kMaxWidth));
  }
  for (const XlsxPicture& p : sheet.pictures) {
    // The sign is tested before the cast, since a negative column would turn into a huge unsigned
    // number.
    if (p.col >= 0 && static_cast<std::uint64_t>(p.col) < count) {
      int& w = widths[static_cast<std::size_t>(p.col)];
      // Only raises: a column already wider than the picture width keeps its width.
      w = std::max(w, kPictureColumnWidth);
    }
  }
  return widths;
}

// References come from the position in texts, so an empty text still gets its cell and a short row
// simply ends early. NaN fails the height > 0 test and is left out like 0.
void xlsx_row_xml(std::string& out, std::uint64_t row, std::span<const std::string> texts, double height,
                  int cell_format) {
  out += "<row r=\"";
  append_number(out, row);
  out += '"';
  // Only finite heights: "inf" is no number a spreadsheet program reads.
  if (height > 0 && std::isfinite(height)) {
    out += " ht=\"";
    append_real(out, height);
    out += "\" customHeight=\"1\"";
  }
  out += '>';
  for (std::size_t j = 0; j < texts.size(); ++j) {
    out += "<c r=\"";
    append_column_letters(out, j + 1);
    append_number(out, row);
    out += '"';
    if (cell_format != 0) {
      out += " s=\"";
      append_number(out, static_cast<std::uint64_t>(cell_format));
      out += '"';
    }
    out += " t=\"inlineStr\"><is>";
    append_cell_text(out, texts[j]);
    out += "</is></c>";
  }
  out += "</row>";
}

// Text already in the buffer is kept and goes out with the first flush. The writer never clears
// the buffer itself, so a flush that leaves its content is called again after the next step. On a
// flush error the function returns at once, with the XML incomplete.
Result<void> write_sheet_xml(const XlsxSheet& sheet, std::string& buffer, std::size_t flush_at,
                             const SheetFlush& flush) {
  auto maybe_flush = [&]() -> Result<void> {
    if (buffer.size() < flush_at) return {};
    return flush(buffer);
  };
  const std::size_t count = xlsx_column_count(sheet);
  const std::vector<int> widths = xlsx_column_widths(sheet, count);
  const bool pictures = !sheet.pictures.empty();
  const bool header = !sheet.header.empty();

  buffer += kXmlDeclaration;
  buffer += pictures ? kRootWithPictures : kRootPlain;
  if (header) buffer += kHeaderSheetView;
  // The format does not allow an empty cols element, so a sheet without cells gets none.
  if (count > 0) {
    buffer += "<cols>";
    for (std::size_t k = 1; k <= count; ++k) {
      buffer += "<col min=\"";
      append_number(buffer, k);
      buffer += "\" max=\"";
      append_number(buffer, k);
      buffer += "\" width=\"";
      append_number(buffer, static_cast<std::uint64_t>(widths[k - 1]));
      buffer += "\" customWidth=\"1\"/>";
      TRY(maybe_flush());
    }
    buffer += "</cols>";
  }
  buffer += "<sheetData>";
  // Counts sheet rows, header included: data starts at row 2 below a header and at row 1 without
  // one. The keys of row_heights use the same numbering.
  std::uint64_t row = 1;
  if (header) {
    xlsx_row_xml(buffer, row, sheet.header, height_of(sheet, row), kHeaderCellFormat);
    ++row;
    TRY(maybe_flush());
  }
  for (const auto& texts : sheet.rows) {
    xlsx_row_xml(buffer, row, texts, height_of(sheet, row), 0);
    ++row;
    TRY(maybe_flush());
  }
  buffer += "</sheetData>";
  // The drawing element has to follow sheetData, as the format fixes the order of the worksheet's
  // children.
  if (pictures) {
    buffer += "<drawing r:id=\"";
    buffer += kDrawingRelationshipId;
    buffer += "\"/>";
  }
  buffer += "</worksheet>";
  if (buffer.empty()) return {};
  // Hands over the remainder whatever its size, so flush runs at least once even for an empty
  // sheet.
  return flush(buffer);
}

std::string xlsx_sheet_xml(const XlsxSheet& sheet) {
  std::string out;
  // Never flushes before the end, and the end's flush leaves the text in place.
  auto keep = [](std::string&) -> Result<void> { return {}; };
  MUST(write_sheet_xml(sheet, out, static_cast<std::size_t>(-1), keep));
  return out;
}

}  // namespace tobrin::unback::xlsx
