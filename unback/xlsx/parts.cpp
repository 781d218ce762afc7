/*
 * Builds the names of the numbered package parts and the complete text of the content types,
 * workbook, styles and relationship parts. The parts refer to one another by name and id: the
 * workbook lists a sheet under an rId, the workbook relationships map that id to a worksheet file,
 * and the content types declare the same file. All of them derive from the 1-based sheet number n,
 * so a change to the numbering or to a file name has to be made in each place that spells it. The
 * two fixed texts are built once and handed out as views.
 */
#include "unback/xlsx/parts.h"

#include "unback/xlsx/xml_text.h"

namespace tobrin::unback::xlsx {
namespace {

bool has_pictures(const XlsxSheet& sheet) { return !sheet.pictures.empty(); }

}  // namespace

// Only id and target go through escaping. The type is appended raw behind the fixed prefix, so it
// has to be a plain word that is valid inside an attribute.
void append_relationship(std::string& out, std::string_view id, std::string_view type, std::string_view target) {
  out += "<Relationship Id=\"";
  append_xml_escaped(out, id);
  out += "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  out += type;
  out += "\" Target=\"";
  append_xml_escaped(out, target);
  out += "\"/>";
}

std::string worksheet_part(std::size_t n) { return "xl/worksheets/sheet" + std::to_string(n) + ".xml"; }
std::string worksheet_rels_part(std::size_t n) {
  return "xl/worksheets/_rels/sheet" + std::to_string(n) + ".xml.rels";
}
// A drawing takes the number of its sheet, not a running count. If only sheets 1 and 3 have
// pictures, the parts are drawing1.xml and drawing3.xml.
std::string drawing_part(std::size_t n) { return "xl/drawings/drawing" + std::to_string(n) + ".xml"; }
std::string drawing_rels_part(std::size_t n) {
  return "xl/drawings/_rels/drawing" + std::to_string(n) + ".xml.rels";
}
std::string media_file_name(std::size_t m, std::string_view ext) {
  return "image" + std::to_string(m) + "." + std::string(ext);
}
std::string media_part(std::size_t m, std::string_view ext) { return "xl/media/" + media_file_name(m, ext); }

std::string_view xlsx_package_rels() {
  // The static string is built on the first call and lives until the program ends, which keeps the
  // returned view valid. The target has no leading folder because package relationships resolve
  // from the package root.
  static const std::string text = [] {
    std::string out(kXmlDeclaration);
    out += kRelationshipsOpen;
    append_relationship(out, "rId1", "officeDocument", kWorkbookPart);
    out += kRelationshipsClose;
    return out;
  }();
  return text;
}

// The relationship parts need no entry of their own, since the "rels" default covers them by
// extension. Worksheets, drawings, workbook and styles need overrides because the "xml" default
// would give them only the generic XML type.
std::string xlsx_content_types(std::span<const XlsxSheet> sheets) {
  std::string out(kXmlDeclaration);
  out +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  // Collected in the sheet loop so that the image defaults are written once for the package,
  // however many sheets have pictures.
  bool any_pictures = false;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::size_t n = i + 1;
    out += "<Override PartName=\"/" + worksheet_part(n) +
           "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    if (has_pictures(sheets[i])) {
      any_pictures = true;
      out += "<Override PartName=\"/" + drawing_part(n) +
             "\" ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>";
    }
  }
  // These three extensions are exactly the results xlsx_picture_ext can give. A further picture
  // format needs an entry here as well.
  if (any_pictures) {
    out +=
        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
        "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>"
        "<Default Extension=\"gif\" ContentType=\"image/gif\"/>";
  }
  out += "</Types>";
  return out;
}

std::string xlsx_workbook_xml(std::span<const XlsxSheet> sheets) {
  std::string out(kXmlDeclaration);
  out +=
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  const std::vector<std::string> names = xlsx_workbook_sheet_names(sheets);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // One number serves as sheetId and as relationship id. The second sheet gets sheetId 2 and
    // rId2, which xlsx_workbook_rels maps to worksheets/sheet2.xml.
    const std::string n = std::to_string(i + 1);
    out += "<sheet name=\"";
    append_xml_escaped(out, names[i]);
    out += "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
  }
  out += "</sheets></workbook>";
  return out;
}

// The count has to equal the number of sheets listed by xlsx_workbook_xml, or an r:id there has no
// relationship here. Targets are relative to the xl folder, so they lack the "xl/" that
// worksheet_part puts in front.
std::string xlsx_workbook_rels(std::size_t count) {
  std::string out(kXmlDeclaration);
  out += kRelationshipsOpen;
  for (std::size_t n = 1; n <= count; ++n) {
    append_relationship(out, "rId" + std::to_string(n), "worksheet", "worksheets/sheet" + std::to_string(n) + ".xml");
  }
  // The id has a word after "rId" and so cannot collide with the numbered sheet ids.
  append_relationship(out, "rIdStyles", "styles", "styles.xml");
  out += kRelationshipsClose;
  return out;
}

// Cells select a format by its position in cellXfs, and a format selects its font by position in
// fonts, so reordering either list changes how written cells look. Each count attribute has to
// follow its list when an entry is added.
std::string_view xlsx_styles_xml() {
  static const std::string text =
      std::string(kXmlDeclaration) +
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<fonts count=\"2\">"
      "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
      "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
      "</fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
      "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
      "<cellXfs count=\"2\">"
      "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
      "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
      "</cellXfs>"
      "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
      "</styleSheet>";
  return text;
}

}  // namespace tobrin::unback::xlsx
