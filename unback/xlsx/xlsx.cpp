#include "unback/xlsx/xlsx.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <set>

#include "base/file_util.h"
#include "base/utf8.h"
#include "unback/xlsx/parts.h"
#include "unback/xlsx/pictures.h"
#include "unback/xlsx/worksheet.h"
#include "unback/xlsx/xml_text.h"
#include "unback/xlsx/zip_writer.h"

namespace tobrin::unback::xlsx {
namespace {

constexpr std::size_t kMaxSheetNameCodePoints = 31;
// A worksheet leaves for its entry in pieces of about this size.
constexpr std::size_t kSheetFlushBytes = 64 * 1024;

// The first `n` code points of s (an ill-formed piece counting as one).
std::string_view first_code_points(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_code_point(s, i);
  return s.substr(0, i);
}

// Spreadsheet programs compare sheet names without regard to letter case.
std::string folded(std::string_view name) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .foldCase()
      .toUTF8String(out);
  return out;
}

std::string unique_name(const std::string& name, std::set<std::string>& taken) {
  if (taken.insert(folded(name)).second) return name;
  for (std::size_t k = 2;; ++k) {
    const std::string suffix = " (" + std::to_string(k) + ")";
    std::string candidate(first_code_points(name, kMaxSheetNameCodePoints - suffix.size()));
    candidate += suffix;
    if (taken.insert(folded(candidate)).second) return candidate;
  }
}

Result<void> write_entry(ZipWriter& zip, std::string_view name, std::string_view text) {
  TRY(zip.begin_entry(name));
  return zip.write(as_bytes(text));
}

Result<void> write_worksheet(ZipWriter& zip, std::size_t n, const XlsxSheet& sheet) {
  TRY(zip.begin_entry(worksheet_part(n)));
  std::string buffer;
  buffer.reserve(kSheetFlushBytes * 2);
  return write_sheet_xml(sheet, buffer, kSheetFlushBytes, [&](std::string& text) -> Result<void> {
    TRY(zip.write(as_bytes(text)));
    text.clear();
    return {};
  });
}

// Media parts in picture order, then the worksheet's relationships, the
// drawing and the drawing's relationships. `media` is the workbook-wide
// picture number, advanced past this sheet's pictures.
Result<void> write_picture_parts(ZipWriter& zip, std::size_t n, const XlsxSheet& sheet, std::size_t& media) {
  std::vector<XlsxRelationship> rels;
  rels.reserve(sheet.pictures.size());
  for (std::size_t j = 0; j < sheet.pictures.size(); ++j) {
    const XlsxPicture& p = sheet.pictures[j];
    const std::string ext = xlsx_picture_ext(p.ext);
    TRY(zip.begin_entry(media_part(media, ext)));
    if (!p.data.empty()) TRY(zip.write(p.data));
    rels.push_back(xlsx_picture_relationship(j, media, ext));
    ++media;
  }
  TRY(write_entry(zip, worksheet_rels_part(n), xlsx_sheet_rels(n)));
  TRY(write_entry(zip, drawing_part(n), xlsx_drawing_xml(sheet.pictures, rels)));
  return write_entry(zip, drawing_rels_part(n), xlsx_drawing_rels(rels));
}

Result<void> write_package(ZipWriter& zip, std::span<const XlsxSheet> sheets) {
  TRY(write_entry(zip, kContentTypesPart, xlsx_content_types(sheets)));
  TRY(write_entry(zip, kPackageRelsPart, xlsx_package_rels()));
  TRY(write_entry(zip, kWorkbookPart, xlsx_workbook_xml(sheets)));
  TRY(write_entry(zip, kWorkbookRelsPart, xlsx_workbook_rels(sheets.size())));
  TRY(write_entry(zip, kStylesPart, xlsx_styles_xml()));
  std::size_t media = 1;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    TRY(write_worksheet(zip, i + 1, sheets[i]));
    if (!sheets[i].pictures.empty()) TRY(write_picture_parts(zip, i + 1, sheets[i], media));
  }
  return zip.close();
}

}  // namespace

std::string xlsx_sheet_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    switch (c) {
      case '*': case '/': case ':': case '?': case '[': case '\\': case ']':
        c = '_';
        break;
      default:
        break;
    }
  }
  out.resize(first_code_points(out, kMaxSheetNameCodePoints).size());
  // Apostrophes quote sheet names in formulas, so a name cannot begin or end with one.
  if (!out.empty() && out.front() == '\'') out.front() = '_';
  if (!out.empty() && out.back() == '\'') out.back() = '_';
  if (out.empty()) return "Sheet";
  return out;
}

std::vector<std::string> xlsx_workbook_sheet_names(std::span<const XlsxSheet> sheets) {
  std::vector<std::string> names;
  names.reserve(sheets.size());
  std::set<std::string> taken;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string& given = sheets[i].name;
    std::string raw = given.empty() ? "Sheet" + std::to_string(i + 1) : xml_strip_invalid(given);
    // A reader turns these into blanks inside an attribute anyway.
    std::replace_if(raw.begin(), raw.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    names.push_back(unique_name(xlsx_sheet_name(raw), taken));
  }
  return names;
}

Result<void> write_xlsx(const std::filesystem::path& path, std::span<const XlsxSheet> sheets) {
  const std::vector<XlsxSheet> one_empty(1, XlsxSheet{.name = "Sheet1"});
  if (sheets.empty()) sheets = one_empty;
  auto file = TRY(AtomicFileWriter::create(path));
  ZipWriter zip(file);
  TRY(write_package(zip, sheets));
  return file.commit();
}

}  // namespace tobrin::unback::xlsx
