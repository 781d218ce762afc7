#include "unback/readers/notes/note_html.h"

#include <gtest/gtest.h>

#include "unback/export/testing/english_utc_test.h"

namespace tobrin::unback::notes {
namespace {

NoteSegment paragraph(std::string style, std::vector<NoteInline> runs, int checked = -1) {
  return {.Type = "text", .Style = std::move(style), .Inlines = std::move(runs), .Checked = checked};
}

using NoteHtml = export_::EnglishUtcTest;

TEST_F(NoteHtml, EscapesRunsAndNesting) {
  EXPECT_EQ(newlines_to_br("a<b & \"c\"\n'd'>"), "a&lt;b &amp; &#34;c&#34;<br>&#39;d&#39;&gt;");
  const std::vector<NoteInline> runs = {
      {.Text = "x", .Bold = true, .Italic = true, .Link = " HTTP://Example.test/A "},
      {.Text = "", .Bold = true, .Link = "https://dropped.test/"},
      {.Text = "y", .Underline = true, .Strikethrough = true, .Superscript = -1, .Color = "rgb(1, 2, 3)"},
      {.Text = "z", .Superscript = 1, .Link = "javascript:alert(1)"},
  };
  EXPECT_EQ(render_note_inlines_html(runs),
            "<a href=\" HTTP://Example.test/A \" target=\"_blank\" rel=\"noopener noreferrer\"><strong><em>x</em>"
            "</strong></a><span style=\"color:rgb(1, 2, 3)\"><u><s><sub>y</sub></s></u></span><sup>z</sup>");
}

TEST_F(NoteHtml, LinkRule) {
  const struct {
    const char* link;
    bool kept;
  } cases[] = {{"http://a", true}, {"  HTTPS://a", true}, {"mailto:x@y", true}, {"TEL:123", true},
               {"javascript:alert(1)", false}, {"file:///etc/passwd", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(safe_note_link(c.link), c.kept ? c.link : "") << c.link;
}

TEST_F(NoteHtml, ChecklistsCountersTablesAndPlaceholders) {
  Note note;
  note.Segments = {
      paragraph("checklist", {{.Text = "open"}}, -1),
      paragraph("checklist", {{.Text = "zero"}}, 0),
      paragraph("checklist", {{.Text = "done"}}, 1),
      paragraph("numbered", {{.Text = "one"}}),
      paragraph("numbered", {{.Text = "two"}}),
      paragraph("", {{.Text = "plain"}}),
      paragraph("numbered", {{.Text = "again"}}),
      {.Type = "image", .AttachmentID = "missing", .UTI = "public.jpeg", .Filename = "a<b>.jpg"},
      {.Type = "image", .AttachmentID = "missing2", .UTI = "public.png"},
      {.Type = "attachment", .AttachmentID = "x"},
      {.Type = "table", .AttachmentID = "T"},
      {.Type = "table", .AttachmentID = "none"},
  };
  NoteAttachmentMap index;
  index["T"] = {.TypeIdentifier = std::string(kNoteTableType), .Table = {{"a\nb", "c"}, {"d"}}};
  const std::string html = render_note_html(nullptr, note, &index);
  EXPECT_EQ(html,
            "<p class=\"checklist\"><span class=\"mk\">\u2610</span>open</p>"
            "<p class=\"checklist\"><span class=\"mk\">\u2610</span>zero</p>"
            "<p class=\"checklist checked\"><span class=\"mk\">\u2611</span>done</p>"
            "<p class=\"numbered\"><span class=\"mk\">1.</span> one</p>"
            "<p class=\"numbered\"><span class=\"mk\">2.</span> two</p>"
            "<p class=\"body\">plain</p>"
            "<p class=\"numbered\"><span class=\"mk\">1.</span> again</p>"
            "<div class=\"attach attach-image\">a&lt;b&gt;.jpg</div>"
            "<div class=\"attach attach-image\">public.png</div>"
            "<div class=\"attach\">Attachment</div>"
            "<table><tr><td>a<br>b</td><td>c</td></tr><tr><td>d</td></tr></table>"
            "<div class=\"attach attach-table\">Attachment</div>");
}

TEST_F(NoteHtml, WebLinksOpenOnlyByTheLinkRule) {
  Note note;
  note.Segments = {
      {.Type = "attachment", .AttachmentID = "L1", .UTI = "public.url", .URL = "https://a.test/?q=<1>&r"},
      {.Type = "attachment", .AttachmentID = "L2", .UTI = "public.url", .URL = "javascript:alert(1)"},
      {.Type = "attachment", .AttachmentID = "L3", .UTI = "public.url"},
      paragraph("bulleted", {{.Text = "one"}}),
      paragraph("dashed", {{.Text = "two"}}),
  };
  EXPECT_EQ(render_note_html(nullptr, note, nullptr),
            "<a class=\"attach link\" href=\"https://a.test/?q=&lt;1&gt;&amp;r\" target=\"_blank\" "
            "rel=\"noopener noreferrer\">https://a.test/?q=&lt;1&gt;&amp;r</a>"
            "<div class=\"attach\">javascript:alert(1)</div>"
            "<div class=\"attach\">public.url</div>"
            "<p class=\"bulleted\"><span class=\"mk\">\u2022</span>one</p>"
            "<p class=\"dashed\"><span class=\"mk\">\u2013</span>two</p>");
}

TEST_F(NoteHtml, NotesWithoutSegmentsShowTheirText) {
  EXPECT_EQ(render_note_html(nullptr, Note{.Snippet = "s<1>"}, nullptr), "<p>s&lt;1&gt;</p>");
  EXPECT_EQ(render_note_html(nullptr, Note{.Snippet = "s", .Body = "b\nc"}, nullptr), "<p>b<br>c</p>");
  EXPECT_EQ(render_note_html(nullptr, Note{}, nullptr), "<p></p>");
}

}  // namespace
}  // namespace tobrin::unback::notes
