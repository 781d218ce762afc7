#include "unback/readers/notes/note_body.h"

#include <gtest/gtest.h>

#include <random>

#include <zlib.h>

#include "unback/readers/notes/note_record.h"
#include "unback/readers/notes/testing/notes_test_env.h"

namespace tobrin::unback::notes {
namespace {

using json = nlohmann::ordered_json;

json segments_json(const std::vector<NoteSegment>& segments) {
  json out = json::array();
  for (const auto& s : segments) out.push_back(to_json_record(s));
  return out;
}

std::string note_text(const Note& n) { return to_json_record(n).dump(); }

std::vector<std::string> texts(const NoteSegment& s) {
  std::vector<std::string> out;
  for (const auto& r : s.Inlines) out.push_back(r.Text);
  return out;
}

TEST(NoteInflate, OnlyGzipAndZlibAndNothingEmpty) {
  const Bytes gz = encode_note("body", {{"document", {{"text", "x"}}}}, "gzip");
  const Bytes zl = encode_note("body", {{"document", {{"text", "x"}}}}, "zlib");
  const Bytes raw = encode_note("body", {{"document", {{"text", "x"}}}}, "none");
  EXPECT_EQ(inflate_note_data(gz), raw);
  EXPECT_EQ(inflate_note_data(zl), raw);
  EXPECT_FALSE(inflate_note_data(raw));
  EXPECT_FALSE(inflate_note_data(Bytes{0x1F}));
  EXPECT_FALSE(inflate_note_data(encode_note("body", json::object(), "gzip"))) << "inflates to zero bytes";
  Bytes damaged = gz;
  damaged[3] = 0xE0;  // reserved flag bits: a header error, not retried as zlib
  EXPECT_FALSE(inflate_note_data(damaged));
  EXPECT_EQ(note_snippet_from_data(gz), "x");
}

TEST(NoteInflate, ABombGivesNothing) {
  const Bytes zeros((kMaxInflatedNote) + 1, 0);
  uLongf size = compressBound(zeros.size());
  Bytes packed(size);
  ASSERT_EQ(compress(packed.data(), &size, zeros.data(), zeros.size()), Z_OK);
  packed.resize(size);
  EXPECT_FALSE(inflate_note_data(packed));
}

TEST(NoteText, ParagraphsRunsAndStyles) {
  // "a" bold, "b\n" italic in a done checklist, "c  \n" underlined body text,
  // a zero-length heading run, then " d" that no run covers.
  const json runs = json::array({
      {{"length", 1}, {"font", {{"hints", 1}}}, {"style", {{"style", 0}}}},
      {{"length", 2}, {"font", {{"hints", 2}}}, {"style", {{"style", 103}, {"checklist", {{"done", 1}}}}}},
      {{"length", 4}, {"style", {{"style", 3}}}, {"underline", 1}, {"superscript", -1}, {"link", "https://x.test/"},
       {"color", {{"green", 0.5}}}},
      {{"length", 0}, {"style", {{"style", 1}}}},
  });
  const auto segments = decode_note_text(note_body("ab\nc  \n d", runs), nullptr);
  ASSERT_EQ(segments.size(), 2u) << segments_json(segments).dump();
  EXPECT_EQ(texts(segments[0]), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(segments[0].Inlines[0].Bold);
  EXPECT_TRUE(segments[0].Inlines[1].Italic);
  EXPECT_EQ(segments[0].Style, "checklist") << "the style of the run holding the newline";
  EXPECT_EQ(segments[0].Checked, 1);
  EXPECT_EQ(texts(segments[1]), (std::vector<std::string>{"c  "}));
  EXPECT_EQ(segments[1].Style, "body") << "style 3 is body; the paragraph ends inside the third run";
  const NoteInline& c = segments[1].Inlines[0];
  EXPECT_TRUE(c.Underline);
  EXPECT_EQ(c.Superscript, -1) << "a ten-byte -1";
  EXPECT_EQ(c.Link, "https://x.test/");
  EXPECT_EQ(c.Color, "rgb(0, 128, 0)");
  EXPECT_EQ(segments[1].Checked, -1);
  EXPECT_EQ(segments_json(segments)[1]["Checked"], -1);
}

TEST(NoteText, PlainSplitsEmptyLinesAndTheLastRunsStyle) {
  auto segments = decode_note_text(note_body("a\n\nb", json::array({{{"length", 4}}})), nullptr);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(texts(segments[0]), std::vector<std::string>{"a"});
  EXPECT_EQ(texts(segments[1]), std::vector<std::string>{"b"});
  EXPECT_EQ(segments[1].Style, "body");
  EXPECT_EQ(segments[1].Checked, -1);
  EXPECT_EQ(segments_json(segments)[0]["Checked"], -1);

  // A last run of length 0 gives the last paragraph its style; an open checklist is 0 and not written.
  segments = decode_note_text(
      note_body("xy", json::array({{{"length", 2}}, {{"length", 0}, {"style", {{"style", 103}, {"checklist", {{"uuid", ""}}}}}}})),
      nullptr);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].Style, "checklist");
  EXPECT_EQ(segments[0].Checked, 0);
  EXPECT_FALSE(to_json_record(segments[0]).contains("Checked"));

  // A run starting past the end stops the decoding; the pending text still counts.
  segments = decode_note_text(note_body("pq", json::array({{{"length", 5}}, {{"length", 1}}})), nullptr);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(texts(segments[0]), std::vector<std::string>{"pq"});
}

TEST(NoteText, PositionsCountUtf16Units) {
  // U+1F600 takes two units; a boundary through it gives U+FFFD on both sides.
  auto segments = decode_note_text(note_body("\xF0\x9F\x98\x80z", json::array({{{"length", 1}}, {{"length", 2}}})),
                                   nullptr);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(texts(segments[0]), (std::vector<std::string>{"\xEF\xBF\xBD", "\xEF\xBF\xBDz"}));
  segments = decode_note_text(note_body("\xF0\x9F\x98\x80z", json::array({{{"length", 3}}})), nullptr);
  EXPECT_EQ(texts(segments[0]), (std::vector<std::string>{"\xF0\x9F\x98\x80z"}));
}

TEST(NoteText, AttachmentsTakeTheirTypeFromTheMap) {
  NoteAttachmentMap map;
  map["IMG"] = {.TypeIdentifier = "public.jpeg", .FileName = "photo.jpg"};
  map["TBL"] = {.TypeIdentifier = "com.apple.notes.table", .Table = {{"a", "b"}}};
  const json runs = json::array({
      {{"length", 2}},
      {{"length", 1}, {"attachment", {{"id", "IMG"}}}},
      {{"length", 1}, {"attachment", {{"id", "TBL"}, {"uti", "com.apple.notes.table"}}}},
      {{"length", 1}, {"attachment", {{"id", "OTHER"}, {"uti", "public.url"}}}},
      {{"length", 1}, {"attachment", {{"id", ""}}}},
  });
  const auto segments = decode_note_text(note_body("t\n\xEF\xBF\xBC\xEF\xBF\xBC\xEF\xBF\xBCu", runs), &map);
  ASSERT_EQ(segments.size(), 5u) << segments_json(segments).dump();
  EXPECT_EQ(segments[1].Type, "image");
  EXPECT_EQ(segments[1].UTI, "public.jpeg");
  EXPECT_EQ(segments[1].Filename, "photo.jpg");
  EXPECT_EQ(segments[2].Type, "table");
  EXPECT_EQ(segments[2].Table, (NoteTable{{"a", "b"}}));
  EXPECT_EQ(segments[3].Type, "attachment");
  EXPECT_EQ(segments[4].Type, "text") << "an attachment run without identifier is text";
  EXPECT_EQ(texts(segments[4]), std::vector<std::string>{"u"});
}

TEST(NoteColour, ClampAndRound) {
  const struct {
    json color;
    const char* css;
  } cases[] = {
      {{{"red", 1.7}, {"green", -0.2}, {"blue", 0.5}}, "rgb(255, 0, 128)"},
      {{{"blue", 1.0}}, "rgb(0, 0, 255)"},
      {{{"alpha", 1.0}}, ""},
  };
  for (const auto& c : cases) {
    const auto segments = decode_note_text(note_body("q", json::array({{{"length", 1}, {"color", c.color}}})), nullptr);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].Inlines[0].Color, c.css) << c.color.dump();
  }
  EXPECT_EQ(note_paragraph_style_name(3), "body");
  EXPECT_EQ(note_paragraph_style_name(5), "body");
  EXPECT_EQ(note_paragraph_style_name(99), "body");
}

json table_graph(bool with_columns_key) {
  // Objects: 0 the table, 1 the column dictionary, 2/3 column ids, 4/5 column dicts,
  // 6/7 row keys (identities 100, 200), 8..11 cell notes.
  auto ref = [](int object) { return json{{"object", object}}; };
  auto element = [&](int key, int value) { return json{{"key", ref(key)}, {"value", ref(value)}}; };
  auto cell = [](const char* text) { return json{{"note", {{"text", text}}}}; };
  auto identity = [](int id) { return json{{"map", {{"type", 1}, {"entries", {{{"key", 1}, {"value", {{"unsigned", id}}}}}}}}}; };
  json table_entries = json::array({{{"key", 2}, {"value", ref(0)}}});
  if (with_columns_key) table_entries.push_back({{"key", 0}, {"value", ref(1)}});
  return {{"wrapper",
           {{"graph",
             {{"keys", {"cellColumns", "identity", "crRows"}},
              {"types", {"com.apple.notes.ICTable", "com.apple.CRDT.NSUUID"}},
              {"objects",
               json::array({
                   {{"map", {{"type", 0}, {"entries", table_entries}}}},
                   {{"dict", {{"elements", {element(2, 4), element(3, 5)}}}}},
                   identity(1), identity(2),
                   {{"dict", {{"elements", {element(6, 8), element(7, 9)}}}}},
                   {{"dict", {{"elements", {element(7, 11), element(6, 10)}}}}},
                   identity(100), identity(200),
                   cell("r1c1"), cell("r2c1"), cell("r1c2"), cell("r2c2"),
               })}}}}}};
}

TEST(NoteTableDocument, ColumnsInStoredOrderRowsByFirstAppearance) {
  EXPECT_EQ(decode_note_table(encode_note("table", table_graph(true))),
            (NoteTable{{"r1c1", "r1c2"}, {"r2c1", "r2c2"}}));
  EXPECT_EQ(decode_note_table(encode_note("table", table_graph(false))), NoteTable{});
}

TEST(NoteLinesTable, Shapes) {
  const struct {
    const char* text;
    std::size_t rows, columns;
  } cases[] = {{"1", 1, 1}, {"1\n2", 2, 1}, {"1\n2\n3", 3, 1}, {"1\n2\n3\n4", 2, 2}, {"1\n2\n3\n4\n5", 5, 1},
               {" 1\n\n2 \n3\n4\n5\n6\n", 3, 2}, {"  \n ", 0, 0}};
  for (const auto& c : cases) {
    const NoteTable t = note_lines_table(c.text);
    EXPECT_EQ(t.size(), c.rows) << c.text;
    if (!t.empty()) {
      EXPECT_EQ(t[0].size(), c.columns) << c.text;
    }
  }
  EXPECT_EQ(note_lines_table(" 1\n\n2 \n3\n4\n5\n6\n"), (NoteTable{{"1", "2"}, {"3", "4"}, {"5", "6"}}));
}

TEST(NoteDecoding, MutatedBlobsNeverCrash) {
  const Bytes body = encode_note("body",
                                 {{"document",
                                   {{"note",
                                     {{"text", "hello\nworld"},
                                      {"runs", json::array({{{"length", 6}, {"font", {{"hints", 3}}}},
                                                            {{"length", 5}, {"color", {{"red", 0.2}}}}})}}}}}},
                                 "none");
  const Bytes table = encode_note("table", table_graph(true), "none");
  std::mt19937 rng(105);
  for (int round = 0; round < 600; ++round) {
    Bytes b = round % 2 ? body : table;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
    uLongf size = compressBound(b.size());
    Bytes packed(size);
    ASSERT_EQ(compress(packed.data(), &size, b.data(), b.size()), Z_OK);
    packed.resize(size);
    (void)decode_note_text(packed, nullptr);
    (void)note_snippet_from_data(packed);
    const NoteTable t = decode_note_table(packed);
    for (const auto& row : t) EXPECT_EQ(row.size(), t.front().size());
  }
}

// The viewer reads these keys in this order; flags, marks and links that are
// not set are left out, a note without segments has them null.
TEST(NoteTexts, SegmentsAndNotes) {
  NoteSegment text{"text", "checklist", {{"a", true, false, true, false, -1, "https://x/", "#ff0000"}, {"b"}}, 1,
                   "", "", "", {}, ""};
  NoteSegment table{"table", "", {}, 0, "T1", "com.apple.notes.table", "t.csv", {{"1", "2"}, {"x\ty"}}, ""};
  NoteSegment link{"attachment", "", {}, -1, "L1", "public.url", "", {}, "https://y/"};
  EXPECT_EQ(segments_json({text, table, link}).dump(),
            R"([{"Type":"text","Style":"checklist","Inlines":[{"Text":"a","Bold":true,"Underline":true,)"
            R"("Superscript":-1,"Link":"https://x/","Color":"#ff0000"},{"Text":"b"}],"Checked":1,"AttachmentID":"",)"
            R"("UTI":"","Filename":"","Table":[]},)"
            R"({"Type":"table","Style":"","AttachmentID":"T1","UTI":"com.apple.notes.table","Filename":"t.csv",)"
            R"("Table":[["1","2"],["x\ty"]]},)"
            R"({"Type":"attachment","Style":"","Checked":-1,"AttachmentID":"L1","UTI":"public.url","Filename":"",)"
            R"("Table":[],"URL":"https://y/"}])");
  Note bare{4, "T", "s", "", "<p>", 978307200, {}};
  EXPECT_EQ(note_text(bare), R"({"ID":4,"Title":"T","Snippet":"s","Body":"","HTML":"<p>","Modified":978307200,"Segments":null})");
  Note with{5, "", "", "b", "", 0, {link}};
  EXPECT_EQ(note_text(with),
            R"({"ID":5,"Title":"","Snippet":"","Body":"b","HTML":"","Modified":0,"Segments":[{"Type":"attachment",)"
            R"("Style":"","Checked":-1,"AttachmentID":"L1","UTI":"public.url","Filename":"","Table":[],"URL":"https://y/"}]})");
}

}  // namespace
}  // namespace tobrin::unback::notes
