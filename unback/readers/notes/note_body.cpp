#include "unback/readers/notes/note_body.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "base/inflate.h"
#include "base/utf8.h"
#include "unback/common/protobuf.h"

namespace tobrin::unback::notes {
namespace {

using common::proto_bytes_field;
using common::proto_fixed32_field;
using common::proto_repeated_bytes_field;
using common::proto_varint_field;
using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 9> kImageTypes = {
    "public.jpeg",     "public.png",         "public.heic",          "public.heif",    "public.tiff",
    "com.compuserve.gif", "com.apple.drawing", "com.apple.drawing.2", "com.apple.paper",
};
constexpr std::string_view kGenericAttachment = "attachment";
constexpr std::string_view kTableObjectType = "com.apple.notes.ICTable";
constexpr std::string_view kCellColumnsKey = "cellColumns";
constexpr std::size_t kSegmentsReserved = 1024;

std::string_view text_of(ByteView b) { return as_chars(b); }

// A field that is present and not empty.
std::optional<ByteView> nonempty(std::optional<ByteView> b) {
  return b && !b->empty() ? b : std::nullopt;
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) {
      out.push_back(static_cast<char16_t>(kReplacementCharacter));
      ++i;
      continue;
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string from_utf16(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      append_utf8(out, kReplacementCharacter);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

// The note message of an inflated body: document field 3, else the document.
std::optional<ByteView> note_message(ByteView inflated) {
  auto document = nonempty(proto_bytes_field(inflated, 2));
  if (!document) return std::nullopt;
  if (auto note = nonempty(proto_bytes_field(*document, 3))) return note;
  return document;
}

// An object reference's field 6, else -1.
std::int64_t object_index(std::optional<ByteView> reference) {
  if (!reference) return -1;
  auto v = proto_varint_field(*reference, 6);
  return v ? static_cast<std::int64_t>(*v) : -1;
}

struct Graph {
  std::vector<ByteView> objects, keys, types;
  std::optional<ByteView> object(std::int64_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= objects.size()) return std::nullopt;
    return objects[static_cast<std::size_t>(i)];
  }
  std::optional<ByteView> dictionary(std::int64_t i) const {
    auto o = object(i);
    return o ? proto_bytes_field(*o, 6) : std::nullopt;
  }
  std::int64_t identity(std::int64_t i) const {
    auto o = object(i);
    auto map = o ? proto_bytes_field(*o, 13) : std::nullopt;
    if (!map) return -1;
    for (ByteView entry : proto_repeated_bytes_field(*map, 3)) {
      auto value = proto_bytes_field(entry, 2);
      if (!value) continue;
      if (auto v = proto_varint_field(*value, 2)) return static_cast<std::int64_t>(*v);
    }
    return -1;
  }
};

}  // namespace

std::optional<Bytes> inflate_note_data(ByteView blob) {
  if (blob.size() < 2) return std::nullopt;
  InflateFormat format;
  if (blob[0] == 0x1F && blob[1] == 0x8B) {
    format = InflateFormat::kGzip;
  } else if (blob[0] == 0x78) {
    format = InflateFormat::kZlib;
  } else {
    return std::nullopt;
  }
  auto out = inflate_bytes(blob, format, kMaxInflatedNote);
  if (!out || out->empty()) return std::nullopt;
  return std::move(*out);
}

std::string clean_note_snippet(std::string_view text) {
  constexpr std::string_view kObjectMark = "\xEF\xBF\xBC";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t mark = std::min(text.find(kObjectMark, i), text.size());
    out.append(text, i, mark - i);
    i = mark + kObjectMark.size();
  }
  const std::string_view trimmed = trim_unicode_space(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

std::string note_snippet_from_data(ByteView blob) {
  auto inflated = inflate_note_data(blob);
  return inflated ? note_snippet_from_inflated(*inflated) : std::string();
}

std::string note_snippet_from_inflated(ByteView inflated) {
  auto document = nonempty(proto_bytes_field(inflated, 2));
  if (!document) return {};
  std::optional<ByteView> text;
  if (auto note = nonempty(proto_bytes_field(*document, 3))) text = nonempty(proto_bytes_field(*note, 2));
  if (!text) text = nonempty(proto_bytes_field(*document, 2));
  return text ? clean_note_snippet(text_of(*text)) : std::string();
}

bool is_note_image_type(std::string_view type) {
  return std::find(kImageTypes.begin(), kImageTypes.end(), type) != kImageTypes.end() ||
         type.find("image") != std::string_view::npos;
}

std::string note_paragraph_style_name(std::uint64_t style) {
  switch (style) {
    case 0: return "title";
    case 1: return "heading";
    case 2: return "subheading";
    case 4: return "monospaced";
    case 100: return "bulleted";
    case 101: return "dashed";
    case 102: return "numbered";
    case 103: return "checklist";
    default: return "body";
  }
}

std::string read_note_paragraph_style(ByteView run) {
  auto style = proto_bytes_field(run, 2);
  auto number = style ? proto_varint_field(*style, 1) : std::nullopt;
  return number ? note_paragraph_style_name(*number) : "body";
}

int read_note_checklist_state(ByteView run) {
  auto style = proto_bytes_field(run, 2);
  auto checklist = style ? proto_bytes_field(*style, 5) : std::nullopt;
  if (!checklist) return -1;
  auto done = proto_varint_field(*checklist, 2);
  return done && *done != 0 ? 1 : 0;
}

std::string read_note_color(ByteView run) {
  auto colour = proto_bytes_field(run, 10);
  if (!colour) return {};
  int component[3] = {};
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    auto raw = proto_fixed32_field(*colour, static_cast<std::uint64_t>(i + 1));
    if (!raw) continue;
    any = true;
    double v = std::bit_cast<float>(*raw);
    if (!(v >= 0)) v = 0;  // NaN counts as 0
    v = std::min(v, 1.0);
    component[i] = static_cast<int>(v * 255 + 0.5);
  }
  return any ? fmt::format("rgb({}, {}, {})", component[0], component[1], component[2]) : std::string();
}

NoteInline read_note_attribute_run(ByteView run) {
  NoteInline r;
  if (auto font = proto_bytes_field(run, 3))
    if (auto hints = proto_varint_field(*font, 3)) {
      r.Bold = (*hints & 1) != 0;
      r.Italic = (*hints & 2) != 0;
    }
  if (auto v = proto_varint_field(run, 6)) r.Underline = *v != 0;
  if (auto v = proto_varint_field(run, 7)) r.Strikethrough = *v != 0;
  if (auto v = proto_varint_field(run, 8)) {
    const auto s = static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
    r.Superscript = s > 0 ? 1 : s < 0 ? -1 : 0;
  }
  if (auto link = nonempty(proto_bytes_field(run, 9))) r.Link = std::string(text_of(*link));
  r.Color = read_note_color(run);
  return r;
}

std::vector<NoteSegment> decode_note_text(ByteView blob, const NoteAttachmentMap* attachments) {
  auto inflated = inflate_note_data(blob);
  return inflated ? decode_inflated_note_text(*inflated, attachments) : std::vector<NoteSegment>{};
}

std::vector<NoteSegment> decode_inflated_note_text(ByteView inflated, const NoteAttachmentMap* attachments) {
  std::vector<NoteSegment> out;
  auto note = note_message(inflated);
  auto text_field = note ? nonempty(proto_bytes_field(*note, 2)) : std::nullopt;
  if (!text_field) return out;
  const std::string_view utf8 = text_of(*text_field);
  // In ASCII text a UTF-16 offset is a byte offset: no round trip needed.
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::u16string wide = ascii ? std::u16string() : to_utf16(utf8);
  const std::size_t text_size = ascii ? utf8.size() : wide.size();
  std::string converted;
  const auto covered_text = [&](std::size_t start, std::size_t count) -> std::string_view {
    if (ascii) return utf8.substr(start, count);
    converted = from_utf16(std::u16string_view(wide).substr(start, count));
    return converted;
  };
  // Room for a segment a line, as far as a sane note goes.
  out.reserve(std::min<std::size_t>(std::count(utf8.begin(), utf8.end(), '\n') + 1, kSegmentsReserved));

  std::size_t position = 0;
  std::vector<NoteInline> pending;
  std::string last_style = "body";
  int last_checked = -1;
  const auto flush = [&](const std::string& style, int checked) {
    // Pieces are whole code points, so the paragraph is blank when every piece is.
    const bool blank =
        std::all_of(pending.begin(), pending.end(), [](const NoteInline& r) { return trim_unicode_space(r.Text).empty(); });
    if (!blank) out.push_back({.Type = "text", .Style = style, .Inlines = std::move(pending), .Checked = checked});
    pending.clear();
  };

  for (ByteView run : proto_repeated_bytes_field(*note, 5)) {
    const std::uint64_t length = proto_varint_field(run, 1).value_or(0);
    if (position > text_size) break;
    const std::size_t end = length > text_size - position ? text_size : position + length;
    const std::size_t start = position;
    position = length > SIZE_MAX - position ? SIZE_MAX : position + length;

    auto info = nonempty(proto_bytes_field(run, 12));
    auto id = info ? nonempty(proto_bytes_field(*info, 1)) : std::nullopt;
    if (id) {
      flush(last_style, last_checked);
      NoteSegment s;
      s.AttachmentID = std::string(text_of(*id));
      if (auto uti = proto_bytes_field(*info, 2)) s.UTI = std::string(text_of(*uti));
      if (attachments)
        if (auto it = attachments->find(s.AttachmentID); it != attachments->end()) {
          s.Filename = it->second.FileName;
          s.Table = it->second.Table;
          s.URL = it->second.URL;
          if (s.UTI.empty()) s.UTI = it->second.TypeIdentifier;
        }
      s.Type = is_note_image_type(s.UTI) ? "image"
               : !s.Table.empty() || s.UTI == kNoteTableType ? "table"
                                                              : std::string(kGenericAttachment);
      out.push_back(std::move(s));
      continue;
    }
    const std::string style = read_note_paragraph_style(run);
    const int checked = read_note_checklist_state(run);
    const NoteInline attributes = read_note_attribute_run(run);
    const std::string_view rest = covered_text(start, end - start);
    std::size_t from = 0;
    while (true) {
      const std::size_t nl = rest.find('\n', from);
      const std::string_view piece = rest.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
      if (!piece.empty()) {
        pending.push_back(attributes);
        pending.back().Text = piece;
      }
      if (nl == std::string::npos) break;
      flush(style, checked);
      from = nl + 1;
    }
    last_style = style;
    last_checked = checked;
  }
  flush(last_style, last_checked);
  return out;
}

NoteTable decode_note_table(ByteView blob) {
  auto inflated = inflate_note_data(blob);
  if (!inflated) return {};
  auto wrapper = proto_bytes_field(*inflated, 2);
  auto graph_bytes = wrapper ? nonempty(proto_bytes_field(*wrapper, 3)) : std::nullopt;
  if (!graph_bytes) return {};
  Graph g{proto_repeated_bytes_field(*graph_bytes, 3), proto_repeated_bytes_field(*graph_bytes, 4),
          proto_repeated_bytes_field(*graph_bytes, 5)};
  if (g.objects.empty()) return {};

  std::optional<ByteView> table_map;
  for (ByteView object : g.objects) {
    auto map = proto_bytes_field(object, 13);
    auto type = map ? proto_varint_field(*map, 1) : std::nullopt;
    if (type && *type < g.types.size() && text_of(g.types[*type]) == kTableObjectType) {
      table_map = map;
      break;
    }
  }
  if (!table_map) return {};
  std::int64_t columns_index = -1;
  for (ByteView entry : proto_repeated_bytes_field(*table_map, 3)) {
    auto key = proto_varint_field(entry, 1);
    if (key && *key < g.keys.size() && text_of(g.keys[*key]) == kCellColumnsKey)
      columns_index = object_index(proto_bytes_field(entry, 2));
  }
  if (columns_index < 0) return {};
  auto columns_dict = g.dictionary(columns_index);
  if (!columns_dict) return {};
  std::vector<std::int64_t> columns;
  for (ByteView element : proto_repeated_bytes_field(*columns_dict, 1))
    columns.push_back(object_index(proto_bytes_field(element, 2)));
  if (columns.empty()) return {};

  std::map<std::int64_t, std::size_t> row_of;
  for (std::int64_t column : columns)
    if (auto dict = g.dictionary(column))
      for (ByteView element : proto_repeated_bytes_field(*dict, 1)) {
        const std::int64_t identity = g.identity(object_index(proto_bytes_field(element, 1)));
        row_of.try_emplace(identity, row_of.size());
      }
  if (row_of.empty()) return {};
  NoteTable table(row_of.size(), std::vector<std::string>(columns.size()));
  for (std::size_t c = 0; c < columns.size(); ++c)
    if (auto dict = g.dictionary(columns[c]))
      for (ByteView element : proto_repeated_bytes_field(*dict, 1)) {
        const std::size_t row = row_of[g.identity(object_index(proto_bytes_field(element, 1)))];
        std::string cell;
        if (auto object = g.object(object_index(proto_bytes_field(element, 2))))
          if (auto note = proto_bytes_field(*object, 10))
            if (auto text = proto_bytes_field(*note, 2)) cell = std::string(text_of(*text));
        table[row][c] = std::move(cell);
      }
  return table;
}

NoteTable note_lines_table(std::string_view text) {
  std::vector<std::string> lines;
  const std::string_view trimmed = trim_unicode_space(text);
  std::size_t from = 0;
  while (from <= trimmed.size()) {
    const std::size_t nl = trimmed.find('\n', from);
    const std::string_view line =
        trim_unicode_space(trimmed.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
    if (!line.empty()) lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  if (lines.empty()) return {};
  const std::size_t n = lines.size();
  const std::size_t columns = n % 2 == 0 && n > 2 ? 2 : 1;
  const std::size_t rows = n / columns + (n % columns ? 1 : 0);
  NoteTable table(rows, std::vector<std::string>(columns));
  for (std::size_t i = 0; i < n; ++i) table[i / columns][i % columns] = lines[i];
  return table;
}

}  // namespace tobrin::unback::notes
