#include "unback/xlsx/xlsx.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "testing/test_util/file_size_limit.h"
#include "testing/test_util/temp_dir.h"
#include "unback/xlsx/parts.h"

namespace tobrin::unback::xlsx {
namespace {

namespace fs = std::filesystem;

struct Part {
  std::string name;
  std::string data;
};

// Every entry of the archive, in order, read by minizip (which checks each
// entry's CRC-32 as it reads it).
std::vector<Part> read_parts(const fs::path& file) {
  std::vector<Part> parts;
  unzFile z = unzOpen64(file.c_str());
  EXPECT_NE(z, nullptr);
  if (z == nullptr) return parts;
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    char name[512];
    unz_file_info64 info{};
    EXPECT_EQ(unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    Part p{name, std::string(info.uncompressed_size, '\0')};
    EXPECT_EQ(unzOpenCurrentFile(z), UNZ_OK);
    if (!p.data.empty()) {
      EXPECT_EQ(unzReadCurrentFile(z, p.data.data(), static_cast<unsigned>(p.data.size())),
                static_cast<int>(p.data.size()));
    }
    EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK) << p.name;
    parts.push_back(std::move(p));
  }
  unzClose(z);
  return parts;
}

std::vector<std::string> names_of(const std::vector<Part>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.name);
  return out;
}

const Part* find(const std::vector<Part>& parts, std::string_view name) {
  for (const auto& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

class XlsxTest : public ::testing::Test {
 protected:
  std::vector<std::string> folder() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  test_util::TempDir temp_{"tobrin-xlsx"};
  const fs::path& dir_ = temp_.path();
};

const std::vector<std::string> kFixedParts = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                              "xl/_rels/workbook.xml.rels", "xl/styles.xml"};

std::vector<std::string> with_fixed(std::vector<std::string> rest) {
  std::vector<std::string> out = kFixedParts;
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST_F(XlsxTest, EmptyListGivesOneEmptySheetNamedSheet1) {
  const fs::path file = dir_ / "empty.xlsx";
  ASSERT_TRUE(write_xlsx(file, {}));
  const auto parts = read_parts(file);
  EXPECT_EQ(names_of(parts), with_fixed({"xl/worksheets/sheet1.xml"}));
  EXPECT_NE(find(parts, "xl/workbook.xml")->data.find("<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>"),
            std::string::npos);
  EXPECT_EQ(find(parts, "[Content_Types].xml")->data.find("image/png"), std::string::npos);
}

// Pictures on sheets 1 (two) and 3 (one): media numbered over the workbook,
// drawings by sheet, each sheet's relationships from rId1.
TEST_F(XlsxTest, PicturePartsFollowTheirWorksheetInOrderWithWorkbookWideMediaNumbers) {
  std::vector<XlsxSheet> sheets(3);
  sheets[0].name = "People";
  sheets[0].header = {"Name", "Photo"};
  sheets[0].rows = {{"Ann"}, {"Bo"}};
  sheets[0].pictures = {{.row = 2, .col = 1, .ext = "PNG", .data = {1, 2, 3}},
                        {.row = 3, .col = 1, .ext = ".jpeg", .data = {4, 5}}};
  sheets[1].name = "Plain";
  sheets[1].rows = {{"x"}};
  sheets[2].name = "More";
  sheets[2].pictures = {{.row = 1, .col = 0, .ext = "gif", .data = {}}};
  const fs::path file = dir_ / "pictures.xlsx";
  ASSERT_TRUE(write_xlsx(file, sheets));
  const auto parts = read_parts(file);
  EXPECT_EQ(names_of(parts), with_fixed({"xl/worksheets/sheet1.xml", "xl/media/image1.png", "xl/media/image2.jpg",
                                         "xl/worksheets/_rels/sheet1.xml.rels", "xl/drawings/drawing1.xml",
                                         "xl/drawings/_rels/drawing1.xml.rels", "xl/worksheets/sheet2.xml",
                                         "xl/worksheets/sheet3.xml", "xl/media/image3.gif",
                                         "xl/worksheets/_rels/sheet3.xml.rels", "xl/drawings/drawing3.xml",
                                         "xl/drawings/_rels/drawing3.xml.rels"}));
  EXPECT_EQ(find(parts, "xl/media/image1.png")->data, std::string("\1\2\3"));
  EXPECT_EQ(find(parts, "xl/media/image2.jpg")->data, std::string("\4\5"));
  EXPECT_EQ(find(parts, "xl/media/image3.gif")->data, "");
  const std::string& rels3 = find(parts, "xl/drawings/_rels/drawing3.xml.rels")->data;
  EXPECT_NE(rels3.find("Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                       "image\" Target=\"../media/image3.gif\""),
            std::string::npos);
  EXPECT_EQ(rels3.find("rId2"), std::string::npos);

  EXPECT_EQ(find(parts, "[Content_Types].xml")->data,
            std::string(kXmlDeclaration) +
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Override PartName=\"/xl/workbook.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                "<Override PartName=\"/xl/styles.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
                "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                "<Override PartName=\"/xl/drawings/drawing1.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>"
                "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                "<Override PartName=\"/xl/worksheets/sheet3.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                "<Override PartName=\"/xl/drawings/drawing3.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>"
                "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>"
                "<Default Extension=\"gif\" ContentType=\"image/gif\"/></Types>");
  EXPECT_EQ(find(parts, "xl/_rels/workbook.xml.rels")->data,
            std::string(kXmlDeclaration) +
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet1.xml\"/>"
                "<Relationship Id=\"rId2\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet2.xml\"/>"
                "<Relationship Id=\"rId3\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet3.xml\"/>"
                "<Relationship Id=\"rIdStyles\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                "Target=\"styles.xml\"/></Relationships>");
  EXPECT_EQ(find(parts, "_rels/.rels")->data,
            std::string(kXmlDeclaration) +
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                "Target=\"xl/workbook.xml\"/></Relationships>");
}

TEST_F(XlsxTest, WorkbookNamesEachSheetEscapedWithItsIdAndRelationship) {
  std::vector<XlsxSheet> sheets(2);
  sheets[0].name = "R&D <1>";
  EXPECT_EQ(xlsx_workbook_xml(sheets),
            std::string(kXmlDeclaration) +
                "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                "<sheet name=\"R&amp;D &lt;1&gt;\" sheetId=\"1\" r:id=\"rId1\"/>"
                "<sheet name=\"Sheet2\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>");
}

TEST(XlsxSheetNameTest, ForbiddenCharactersLengthAndApostrophes) {
  const std::string cjk = "\xE4\xB8\xAD";
  std::string cjk31, cjk32;
  for (int i = 0; i < 31; ++i) cjk31 += cjk;
  cjk32 = cjk31 + "\xE6\x96\x87";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b:c", "a_b_c"},
      {"*?[]\\/:", "_______"},
      {std::string(40, 'n'), std::string(31, 'n')},
      {cjk31, cjk31},
      {cjk32, cjk31},
      {"", "Sheet"},
      {"'quoted'", "_quoted_"},
      {"'", "_"},
      {"it's", "it's"},
      {std::string(30, 'x') + "'y", std::string(30, 'x') + "_"},  // the cut leaves a trailing apostrophe
      {"  spaced  ", "  spaced  "},
      {"History", "History"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(xlsx_sheet_name(in), out) << in;
}

TEST(XlsxSheetNameTest, WorkbookNamesAreMadeUniqueIgnoringCase) {
  auto names = [](std::vector<std::string> given) {
    std::vector<XlsxSheet> sheets;
    for (auto& g : given) sheets.push_back(XlsxSheet{.name = g});
    return xlsx_workbook_sheet_names(sheets);
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names({"Sheet3", "", ""}), (V{"Sheet3", "Sheet2", "Sheet3 (2)"}));
  EXPECT_EQ(names({"Data", "data", "DATA", "Data (2)"}), (V{"Data", "data (2)", "DATA (3)", "Data (2) (2)"}));
  EXPECT_EQ(names({"Stra\xC3\x9F" "e", "STRASSE"}), (V{"Stra\xC3\x9F" "e", "STRASSE (2)"}));
  EXPECT_EQ(names({std::string(35, 'L'), std::string(31, 'L')}), (V{std::string(31, 'L'), std::string(27, 'L') + " (2)"}));
  // Code points XML cannot carry are removed first; nothing left gives "Sheet".
  EXPECT_EQ(names({"a\x01" "b\x0B", std::string("\0", 1), "x\xFFy", "tab\there\r\n"}),
            (V{"ab", "Sheet", "x\xEF\xBF\xBDy", "tab here  "}));
}

TEST_F(XlsxTest, ExistingFileIsReplacedWhole) {
  const fs::path file = dir_ / "out.xlsx";
  ASSERT_TRUE(write_file_atomic(file, std::string_view(std::string(100000, 'o'))));
  std::vector<XlsxSheet> sheets(1);
  sheets[0].rows = {{"new"}};
  ASSERT_TRUE(write_xlsx(file, sheets));
  EXPECT_NE(find(read_parts(file), "xl/worksheets/sheet1.xml")->data.find(">new<"), std::string::npos);
  EXPECT_EQ(folder(), std::vector<std::string>{"out.xlsx"});
}

TEST_F(XlsxTest, MissingFolderIsTheCreationErrorAndLeavesNoFile) {
  auto r = write_xlsx(dir_ / "no/such/folder/out.xlsx", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::kIo);
  EXPECT_NE(r.error().text().find("No such file or directory"), std::string::npos) << r.error().text();
  EXPECT_TRUE(folder().empty());
}

// A write that fails half-way (the file system refuses more bytes) returns
// that error; the old file stays as it was and no temporary is left.
TEST_F(XlsxTest, FailureHalfWayLeavesTheOldFileAndNoTemporary) {
  const fs::path file = dir_ / "out.xlsx";
  ASSERT_TRUE(write_file_atomic(file, std::string_view("old workbook")));
  std::vector<XlsxSheet> sheets(1);
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) sheets[0].rows.push_back({std::to_string(rng()), std::to_string(rng())});

  auto r = [&] {
    test_util::FileSizeLimit limit(64 * 1024);
    EXPECT_TRUE(limit.ok());
    return write_xlsx(file, sheets);
  }();

  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("File too large"), std::string::npos) << r.error().text();
  EXPECT_EQ(folder(), std::vector<std::string>{"out.xlsx"});
  EXPECT_EQ(read_file(file).value(), "old workbook");
}

}  // namespace
}  // namespace tobrin::unback::xlsx
