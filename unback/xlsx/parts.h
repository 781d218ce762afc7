// The package parts of a workbook besides the worksheets and pictures: their
// names and their complete texts.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::xlsx {

inline constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
inline constexpr std::string_view kRelationshipsOpen =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
inline constexpr std::string_view kRelationshipsClose = "</Relationships>";

// Appends one relationship of a relationships part; `type` is the last word
// of the officeDocument relationship type ("worksheet", "image", ...). Id and
// target are escaped.
void append_relationship(std::string& out, std::string_view id, std::string_view type, std::string_view target);

inline constexpr std::string_view kContentTypesPart = "[Content_Types].xml";
inline constexpr std::string_view kPackageRelsPart = "_rels/.rels";
inline constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
inline constexpr std::string_view kWorkbookRelsPart = "xl/_rels/workbook.xml.rels";
inline constexpr std::string_view kStylesPart = "xl/styles.xml";

// Numbered parts: worksheet, drawing and their relationships by sheet number
// n, media by the workbook-wide picture number m.
std::string worksheet_part(std::size_t n);
std::string worksheet_rels_part(std::size_t n);
std::string drawing_part(std::size_t n);
std::string drawing_rels_part(std::size_t n);
std::string media_file_name(std::size_t m, std::string_view ext);  // "image<m>.<ext>"
std::string media_part(std::size_t m, std::string_view ext);

// The package's relationship to its workbook part (a fixed text).
std::string_view xlsx_package_rels();
std::string xlsx_content_types(std::span<const XlsxSheet> sheets);
std::string xlsx_workbook_xml(std::span<const XlsxSheet> sheets);
std::string xlsx_workbook_rels(std::size_t count);
// Cell format 0 for data cells, 1 (bold) for header cells (a fixed text).
std::string_view xlsx_styles_xml();

}  // namespace tobrin::unback::xlsx
