/*
 * Checks the picture helpers by comparing their results with exact strings. The cases follow a
 * picture from its extension through its relationship to the drawing and the two relationship
 * parts. Because whole XML texts are compared, a change in attribute order or spacing fails these
 * tests even where the meaning stays the same.
 */
#include "unback/xlsx/pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tobrin::unback::xlsx {
namespace {

// Covers the three kept formats, the "jpeg" alias, and the fallback to "png" for unknown or empty
// input.
TEST(PicturesTest, ExtensionIsNormalisedToPngJpgOrGif) {
  // The edge cases show the limits of the clean-up. Tabs and newlines are trimmed like spaces,
  // "..png" loses one dot and reaches the fallback as ".png", and "j peg" keeps its inner blank
  // and so is not recognised.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"png", "png"}, {"PNG", "png"}, {"jpg", "jpg"}, {"jpeg", "jpg"}, {" .JPEG ", "jpg"}, {"\t.Jpg\n", "jpg"},
      {"GIF", "gif"}, {".gif", "gif"}, {"webp", "png"}, {"heic", "png"}, {"", "png"}, {"..png", "png"},
      {"j peg", "png"}};
  // The input is printed in quotes on failure, so that blanks in it can be seen.
  for (const auto& [in, out] : cases) EXPECT_EQ(xlsx_picture_ext(in), out) << '"' << in << '"';
}

// Uses different values for the position in the sheet and the media number, so that swapping the
// two would show.
TEST(PicturesTest, RelationshipsAreNumberedPerSheetAndPointAtTheWorkbookWideMedia) {
  const XlsxRelationship r = xlsx_picture_relationship(0, 3, "jpg");
  EXPECT_EQ(r.id, "rId1");
  EXPECT_EQ(r.target, "../media/image3.jpg");
  // Position 4 gives rId5, independent of media number 12.
  EXPECT_EQ(xlsx_picture_relationship(4, 12, "gif").id, "rId5");
}

TEST(PicturesTest, DrawingAnchorsEachPictureAtItsCellWithTheFixedExtent) {
  // Each picture tests one rule for the cell. Row 2 becomes drawing row 1 and column 1 stays 1;
  // row 0 and column -4 are both raised to 0; row 1 becomes 0 as the first sheet row; the last one
  // lies far out so that its column can be searched for.
  const std::vector<XlsxPicture> pictures = {
      {.row = 2, .col = 1}, {.row = 0, .col = -4}, {.row = 1, .col = 0}, {.row = 1000, .col = 50}};
  // One entry fewer than there are pictures, which makes the drawing stop after the third anchor
  // instead of reading past the end of this list.
  const std::vector<XlsxRelationship> rels = {xlsx_picture_relationship(0, 1, "png"),
                                              xlsx_picture_relationship(1, 2, "png"),
                                              xlsx_picture_relationship(2, 3, "png")};
  const std::string xml = xlsx_drawing_xml(pictures, rels);
  // The expected text spells out all three anchors. The second and third have the same position
  // and differ only in shape id, picture name and r:embed, which shows that pictures sharing a
  // cell are all kept.
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
            "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<xdr:oneCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff>"
            "<xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>"
            "<xdr:ext cx=\"1047750\" cy=\"1047750\"/>"
            "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"1\" name=\"Picture 1\"/>"
            "<xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>"
            "<xdr:blipFill><a:blip r:embed=\"rId1\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>"
            "<xdr:spPr><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>"
            "<xdr:clientData/></xdr:oneCellAnchor>"
            "<xdr:oneCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff>"
            "<xdr:row>0</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>"
            "<xdr:ext cx=\"1047750\" cy=\"1047750\"/>"
            "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"2\" name=\"Picture 2\"/>"
            "<xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>"
            "<xdr:blipFill><a:blip r:embed=\"rId2\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>"
            "<xdr:spPr><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>"
            "<xdr:clientData/></xdr:oneCellAnchor>"
            "<xdr:oneCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff>"
            "<xdr:row>0</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>"
            "<xdr:ext cx=\"1047750\" cy=\"1047750\"/>"
            "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"3\" name=\"Picture 3\"/>"
            "<xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>"
            "<xdr:blipFill><a:blip r:embed=\"rId3\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>"
            "<xdr:spPr><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>"
            "<xdr:clientData/></xdr:oneCellAnchor>"
            "</xdr:wsDr>");
  // The fourth picture has no relationship entry and is not anchored.
  EXPECT_EQ(xml.find("<xdr:col>50</xdr:col>"), std::string::npos);
}

// The sheet's part has one relationship under a fixed id, while the drawing's part has one for
// each list entry, in list order.
TEST(PicturesTest, RelationshipPartsNameTheDrawingAndEachMediaPart) {
  // Sheet 3 leads to drawing3.xml, although the relationship id remains rId1 because ids are local
  // to their part.
  EXPECT_EQ(xlsx_sheet_rels(3),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" "
            "Target=\"../drawings/drawing3.xml\"/></Relationships>");
  // The second entry is written by hand, since a media name from xlsx_picture_relationship would
  // not bring in the ampersand that tests escaping of the target.
  const std::vector<XlsxRelationship> rels = {xlsx_picture_relationship(0, 3, "png"), {"rId2", "../media/a&b.gif"}};
  EXPECT_EQ(xlsx_drawing_rels(rels),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
            "Target=\"../media/image3.png\"/>"
            "<Relationship Id=\"rId2\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
            "Target=\"../media/a&amp;b.gif\"/></Relationships>");
}

}  // namespace
}  // namespace tobrin::unback::xlsx
