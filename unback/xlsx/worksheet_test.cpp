/*
 * Tests the worksheet writer from its smallest pieces up to the streamed form. Column letters,
 * widths and single rows are checked on their own, then complete sheets with and without header,
 * rows and pictures. The last test uses the whole text as the reference for the streamed one, so
 * it relies on the earlier tests for the content itself.
 */
#include "unback/xlsx/worksheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tobrin::unback::xlsx {
namespace {

// Four characters of 3 bytes each. The width test counts them as 8, which tells display width
// apart from both the 12 bytes and the 4 characters.
const std::string kCjk4 = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6";

TEST(WorksheetTest, ColumnLettersCountInBase26WithoutZero) {
  // The values sit on both sides of each change in length: 26 and 27, 702 and 703, 18278 and
  // 18279. 16384 is the last column an xlsx sheet can have. For 53, 52 % 26 = 0 gives "A" and 52 /
  // 26 = 2 gives "B" in front of it.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {1, "A"}, {2, "B"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"},
      {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}, {18278, "ZZZ"}, {18279, "AAAA"}};
  for (const auto& [k, letters] : cases) EXPECT_EQ(xlsx_column_letters(k), letters) << k;
}

TEST(WorksheetTest, ColumnWidthsAreMeasuredPaddedClampedAndWidenedForPictures) {
  XlsxSheet sheet;
  sheet.header = {"word", kCjk4, "h", "h", "h", ""};
  // The header has six entries and the rows fewer, so the count comes from the header, and some
  // columns get their width from a header text and others from a row.
  sheet.rows = {{"a", "b", std::string(100, 'x'), "ab", "\xFF\xFF\xFF\xFF"}, {"", "", "", std::string(9, 'y')}};
  // Column 4 (index 3) holds a picture; pictures outside the columns change nothing.
  sheet.pictures = {{.row = 2, .col = 3}, {.row = 2, .col = -1}, {.row = 2, .col = 6}, {.row = 1, .col = 99}};
  // The picture at index 6 is the first one outside these six columns and tests the upper bound
  // exactly.
  const std::size_t count = xlsx_column_count(sheet);
  ASSERT_EQ(count, 6u);
  // word: 4+2 -> 8; CJK: 8+2 = 10; 100 ASCII: 60; 9 + 2 = 11 -> picture 18;
  // four ill-formed bytes: 8 + 2 = 10; empty column: 8.
  EXPECT_EQ(xlsx_column_widths(sheet, count), (std::vector<int>{8, 10, 60, 18, 10, 8}));

  // A text of width 30 gives 32, already more than the 18 a picture asks for, so the picture must
  // not shrink the column.
  XlsxSheet wide_picture;
  wide_picture.rows = {{std::string(30, 'w')}};
  wide_picture.pictures = {{.row = 1, .col = 0}};
  EXPECT_EQ(xlsx_column_widths(wide_picture, 1), (std::vector<int>{32}));
}

TEST(WorksheetTest, RowCellsAreInlineStringsWithReferencesAndNoFiller) {
  std::string out;
  // The empty middle text has to keep its cell, or "x<y" would no longer stand at C7. Height 0 and
  // format 0 leave out both attributes.
  xlsx_row_xml(out, 7, std::vector<std::string>{"a", "", "x<y"}, 0, 0);
  EXPECT_EQ(out,
            "<row r=\"7\"><c r=\"A7\" t=\"inlineStr\"><is><t>a</t></is></c>"
            "<c r=\"B7\" t=\"inlineStr\"><is><t></t></is></c>"
            "<c r=\"C7\" t=\"inlineStr\"><is><t>x&lt;y</t></is></c></row>");
  // xlsx_row_xml appends, so the string is emptied before each new expectation.
  out.clear();
  // A blank at either end, including a newline, brings the preserve mark, while one inside the
  // text does not.
  xlsx_row_xml(out, 1, std::vector<std::string>{" lead", "trail\n", "in side"}, 84.5, kHeaderCellFormat);
  EXPECT_EQ(out,
            "<row r=\"1\" ht=\"84.5\" customHeight=\"1\">"
            "<c r=\"A1\" s=\"1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> lead</t></is></c>"
            "<c r=\"B1\" s=\"1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">trail\n</t></is></c>"
            "<c r=\"C1\" s=\"1\" t=\"inlineStr\"><is><t>in side</t></is></c></row>");
  // Heights that are not above 0, or not finite, leave the default.
  for (double h : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    out.clear();
    // Without texts the row element is still written, just with no cells.
    xlsx_row_xml(out, 2, {}, h, 0);
    EXPECT_EQ(out, "<row r=\"2\"></row>") << h;
  }
  // 703 columns are the fewest that reach a three-letter reference.
  std::vector<std::string> wide(703, "v");
  out.clear();
  xlsx_row_xml(out, 3, wide, 0, 0);
  // AA followed directly by AB checks that the references go on in order after the change to two
  // letters.
  EXPECT_NE(out.find("<c r=\"AA3\" t=\"inlineStr\"><is><t>v</t></is></c><c r=\"AB3\""), std::string::npos);
  EXPECT_TRUE(out.ends_with("<c r=\"AAA3\" t=\"inlineStr\"><is><t>v</t></is></c></row>"));
}

TEST(WorksheetTest, SheetWithHeaderHeightsAndPictureIsWrittenInItsFixedForm) {
  XlsxSheet sheet;
  sheet.header = {"Name", "Note"};
  // The second row has one cell, and no filler cell may appear for its missing column.
  sheet.rows = {{"Ann", "a&b"}, {"Bo"}};
  // Row 1 is the header, so 84 belongs to the first data row. The 0 for row 3 writes no height,
  // and the entry for row 9 has no effect because the sheet ends at row 3.
  sheet.row_heights = {{1, 20}, {2, 84}, {3, 0}, {9, 30}};
  // Column index 1 is B. Its text "Note" would give 8, and the picture raises it to 18.
  sheet.pictures = {{.row = 2, .col = 1, .ext = "png"}};
  EXPECT_EQ(xlsx_sheet_xml(sheet),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<sheetViews><sheetView workbookViewId=\"0\">"
            "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
            "</sheetView></sheetViews>"
            "<cols><col min=\"1\" max=\"1\" width=\"8\" customWidth=\"1\"/>"
            "<col min=\"2\" max=\"2\" width=\"18\" customWidth=\"1\"/></cols>"
            "<sheetData>"
            "<row r=\"1\" ht=\"20\" customHeight=\"1\">"
            "<c r=\"A1\" s=\"1\" t=\"inlineStr\"><is><t>Name</t></is></c>"
            "<c r=\"B1\" s=\"1\" t=\"inlineStr\"><is><t>Note</t></is></c></row>"
            "<row r=\"2\" ht=\"84\" customHeight=\"1\">"
            "<c r=\"A2\" t=\"inlineStr\"><is><t>Ann</t></is></c>"
            "<c r=\"B2\" t=\"inlineStr\"><is><t>a&amp;b</t></is></c></row>"
            "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>Bo</t></is></c></row>"
            "</sheetData><drawing r:id=\"rId1\"/></worksheet>");
}

TEST(WorksheetTest, WithoutHeaderTheFirstDataRowIsRowOneAndNoCellHasAFormat) {
  XlsxSheet sheet;
  sheet.rows = {{"first"}, {"second"}};
  // With no header, key 1 means the first data row.
  sheet.row_heights = {{1, 15.25}};
  const std::string xml = xlsx_sheet_xml(sheet);
  // Matching the root tag together with the cols tag shows two things at once: the r prefix is not
  // declared, and no sheet view stands between them.
  EXPECT_NE(xml.find("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cols>"),
            std::string::npos);
  EXPECT_NE(xml.find("<row r=\"1\" ht=\"15.25\" customHeight=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>first</t>"),
            std::string::npos);
  EXPECT_NE(xml.find("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>second</t>"), std::string::npos);
  // The frozen pane, the cell format and the drawing reference each depend on the header or on
  // pictures, so none may appear here.
  EXPECT_EQ(xml.find("sheetViews"), std::string::npos);
  EXPECT_EQ(xml.find(" s=\""), std::string::npos);
  EXPECT_EQ(xml.find("drawing"), std::string::npos);
}

TEST(WorksheetTest, EmptySheetHasNoColumnsAndKeepsItsDrawingReference) {
  // The sheetData element is written even without rows.
  XlsxSheet empty;
  EXPECT_EQ(xlsx_sheet_xml(empty),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
            "<sheetData></sheetData></worksheet>");
  // The column count comes from the texts alone. A picture at column 2 creates no column
  // definitions, yet the sheet still has to refer to its drawing.
  XlsxSheet pictures_only;
  pictures_only.pictures = {{.row = 5, .col = 2}};
  const std::string xml = xlsx_sheet_xml(pictures_only);
  EXPECT_EQ(xml.find("<cols>"), std::string::npos);
  EXPECT_NE(xml.find("<sheetData></sheetData><drawing r:id=\"rId1\"/></worksheet>"), std::string::npos);
}

// The streamed text is the whole text, cut into pieces no larger than the
// bound plus one row.
TEST(WorksheetTest, StreamedSheetIsTheSameTextInBoundedPieces) {
  XlsxSheet sheet;
  sheet.header = {"id", "text", "more"};
  // Mixes multi-byte texts with characters that need escaping, plain texts and fillers of 0 to 49
  // letters, so that row sizes vary and cuts fall at different places.
  for (int i = 0; i < 5000; ++i) {
    sheet.rows.push_back({std::to_string(i), i % 3 ? kCjk4 + "<&>" : "row " + std::to_string(i), std::string(i % 50, 'z')});
  }
  sheet.row_heights = {{10, 30}, {4000, 12.5}};
  const std::string whole = xlsx_sheet_xml(sheet);

  constexpr std::size_t kBound = 8192;
  std::string longest_row;
  for (const auto& r : sheet.rows) {
    std::string one;
    // The row number 99999 has more digits than any real one, the last being 5001, and each row is
    // given a height. The longest result is therefore an upper limit for the data rows actually
    // written.
    xlsx_row_xml(one, 99999, r, 12.5, 0);
    if (one.size() > longest_row.size()) longest_row = one;
  }
  std::string buffer, joined;
  std::size_t flushes = 0, largest = 0;
  auto r = write_sheet_xml(sheet, buffer, kBound, [&](std::string& piece) -> Result<void> {
    ++flushes;
    largest = std::max(largest, piece.size());
    joined += piece;
    // Emptying the buffer is the callback's task. Without it the next call would deliver the same
    // text again and the joined text would have repeats.
    piece.clear();
    return {};
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(joined, whole);
  // If every piece is at most the bound plus one row, at least this many flushes are needed, so
  // the check fails if the text is held back and delivered in one go.
  EXPECT_GT(flushes, whole.size() / (kBound + longest_row.size()));
  // Before a row is added the buffer holds less than the bound, so one row is the most by which a
  // piece can exceed it.
  EXPECT_LE(largest, kBound + longest_row.size());

  // A failing flush ends the write with its error; nothing more is flushed.
  std::size_t calls = 0;
  buffer.clear();
  auto failed = write_sheet_xml(sheet, buffer, kBound, [&](std::string& piece) -> Result<void> {
    piece.clear();
    // Fails on the third call, after two pieces went through, so the error comes from the middle
    // of the rows.
    if (++calls == 3) return fail("disk full");
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "disk full");
  // Exactly three calls show that the closing flush at the end is skipped after an error too.
  EXPECT_EQ(calls, 3u);
}

}  // namespace
}  // namespace tobrin::unback::xlsx
