// The parts that exist only for a sheet with pictures: the worksheet's
// relationship to its drawing, the drawing that anchors each picture at its
// cell (one fixed 1047750 x 1047750 EMU extent, 110 px square), and the
// drawing's relationships to the media parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::xlsx {

inline constexpr std::int64_t kPictureExtentEmu = 1047750;
// The worksheet's relationship to its drawing, named by the drawing reference.
inline constexpr std::string_view kDrawingRelationshipId = "rId1";
// Media targets, relative to the drawing part.
inline constexpr std::string_view kMediaTargetPrefix = "../media/";

// "png", "jpg" or "gif": trimmed, lower-cased, one leading dot removed;
// "jpeg" gives "jpg", anything else "png".
std::string xlsx_picture_ext(std::string_view ext);
// The relationship of picture j (0-based) of a sheet to media part m.
XlsxRelationship xlsx_picture_relationship(std::size_t j, std::size_t m, std::string_view ext);

std::string xlsx_sheet_rels(std::size_t n);
// One anchor per j while both lists have an entry j.
std::string xlsx_drawing_xml(std::span<const XlsxPicture> pictures, std::span<const XlsxRelationship> rels);
std::string xlsx_drawing_rels(std::span<const XlsxRelationship> rels);

}  // namespace tobrin::unback::xlsx
