/*
 * Produces the texts that tie pictures to a sheet. A worksheet points to its drawing, the drawing
 * places each picture and names a relationship id, and the drawing's relationships map that id to
 * a media file. The same XlsxRelationship list has to go to xlsx_drawing_xml and
 * xlsx_drawing_rels, or the ids stop matching.
 */
#include "unback/xlsx/pictures.h"

#include <algorithm>

#include "base/strings.h"
#include "unback/xlsx/parts.h"
#include "unback/xlsx/xml_text.h"

namespace tobrin::unback::xlsx {

// Blanks go before the dot is tested, so " .JPEG " becomes ".jpeg", then "jpeg", then "jpg".
std::string xlsx_picture_ext(std::string_view ext) {
  std::string e = ascii_lower(trim(ext));
  if (!e.empty() && e.front() == '.') e.erase(0, 1);
  if (e == "png" || e == "jpg" || e == "gif") return e;
  if (e == "jpeg") return "jpg";
  return "png";
}

// The id counts within one sheet while m counts through the workbook: j = 0 with m = 3 gives rId1
// and ../media/image3.jpg for "jpg". The extension is used as passed.
XlsxRelationship xlsx_picture_relationship(std::size_t j, std::size_t m, std::string_view ext) {
  return {"rId" + std::to_string(j + 1), std::string(kMediaTargetPrefix) + media_file_name(m, ext)};
}

std::string xlsx_sheet_rels(std::size_t n) {
  std::string out(kXmlDeclaration);
  out += kRelationshipsOpen;
  // The path climbs out of xl/worksheets and has to name the same file as drawing_part(n).
  append_relationship(out, kDrawingRelationshipId, "drawing", "../drawings/drawing" + std::to_string(n) + ".xml");
  out += kRelationshipsClose;
  return out;
}

std::string xlsx_drawing_xml(std::span<const XlsxPicture> pictures, std::span<const XlsxRelationship> rels) {
  std::string out(kXmlDeclaration);
  out +=
      "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
  const std::string extent = std::to_string(kPictureExtentEmu);
  for (std::size_t j = 0; j < pictures.size() && j < rels.size(); ++j) {
    const XlsxPicture& p = pictures[j];
    // Rows count from 1 in the sheet and from 0 in the drawing.
    const std::int64_t row = p.row <= 1 ? 0 : p.row - 1;
    // Negative columns are moved to column 0. Columns count from 0 already, so unlike rows they
    // need no shift.
    const std::int64_t col = std::max<std::int64_t>(p.col, 0);
    // Shape ids start at 1 and are unique within this drawing. They are separate from the
    // relationship id used in r:embed below.
    const std::string id = std::to_string(j + 1);
    out += "<xdr:oneCellAnchor><xdr:from><xdr:col>" + std::to_string(col) +
           "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + std::to_string(row) +
           "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>";
    out += "<xdr:ext cx=\"" + extent + "\" cy=\"" + extent + "\"/>";
    out += "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"" + id + "\" name=\"Picture " + id +
           "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>";
    out += "<xdr:blipFill><a:blip r:embed=\"";
    append_xml_escaped(out, rels[j].id);
    out += "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>";
    out +=
        "<xdr:spPr><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>"
        "<xdr:clientData/></xdr:oneCellAnchor>";
  }
  out += "</xdr:wsDr>";
  return out;
}

std::string xlsx_drawing_rels(std::span<const XlsxRelationship> rels) {
  std::string out(kXmlDeclaration);
  out += kRelationshipsOpen;
  // Writes every entry, including those beyond the number of pictures, for which xlsx_drawing_xml
  // makes no anchor.
  for (const XlsxRelationship& r : rels) append_relationship(out, r.id, "image", r.target);
  out += kRelationshipsClose;
  return out;
}

}  // namespace tobrin::unback::xlsx
