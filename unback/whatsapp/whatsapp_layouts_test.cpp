// The WhatsApp readers and exports on trees in layouts of real devices
// (oracle/whatsapp_layouts.py): the call entries' JID columns in both forms
// of their names, captions kept with the media items.
#include <gtest/gtest.h>

#include "base/file_util.h"
#include "unback/export/testing/scripted_destination.h"
#include "unback/whatsapp/calls.h"
#include "unback/whatsapp/chat_export.h"
#include "unback/whatsapp/testing/whatsapp_test_env.h"

namespace tobrin::unback::whatsapp {
namespace {

using nlohmann::json;

constexpr const char* kPia = "4915550101@s.whatsapp.net";

class WhatsAppLayoutsTest : public export_::ScriptedExportTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    export_::ScriptedExportTest::SetUp();
    ASSERT_EQ(test_util::run_program({"/usr/bin/python3", std::string(TOBRIN_WHATSAPP_ORACLE_DIR) + "/whatsapp_layouts.py",
                                      tree(), GetParam()})
                  .exit_code,
              0);
  }
  std::string tree() const { return (dir_.path() / "tree").string(); }
  test_util::TempDir dir_;
};

TEST_P(WhatsAppLayoutsTest, CallsNameTheirPeersInEitherColumnForm) {
  const auto calls = read_whatsapp_calls(tree());
  ASSERT_TRUE(calls) << calls.error().message();
  const auto data = to_json_records(*calls);
  const struct {
    std::string jid, name;
    bool group, missed, incoming, video;
    std::int64_t duration;
  } want[] = {
      {"4915550102@s.whatsapp.net", "Carlo", false, true, true, false, 0},  // newest first
      {"120363-88@g.us", "Hikers", true, false, true, true, 300},
      {kPia, "Pia", false, false, false, false, 61},
  };
  ASSERT_EQ(data.size(), std::size(want)) << data.dump();
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto& c = data[i];
    EXPECT_EQ(c["JID"], want[i].jid) << i;
    EXPECT_EQ(c["Name"], want[i].name) << i;
    EXPECT_EQ(c["IsGroup"], want[i].group) << i;
    EXPECT_EQ(c["Missed"], want[i].missed) << i;
    EXPECT_EQ(c["Incoming"], want[i].incoming) << i;
    EXPECT_EQ(c["Video"], want[i].video) << i;
    EXPECT_EQ(c["Duration"], want[i].duration) << i;
  }
}

TEST_P(WhatsAppLayoutsTest, PicturesAndVideosShowTheirCaptions) {
  const auto page = read_whatsapp_message_page(tree(), kPia, 1000, 0);
  ASSERT_TRUE(page) << page.error().message();
  const auto data = to_json_record(*page);
  const auto& ms = data["Messages"];
  ASSERT_EQ(ms.size(), 4u) << data.dump();
  const struct {
    std::string kind, text;
  } want[] = {{"image", "Sunset at the lake"}, {"video", "our hike"}, {"image", ""}, {"text", "plain words"}};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(ms[i]["Kind"], want[i].kind) << i;
    EXPECT_EQ(ms[i]["Text"], want[i].text) << i;
  }
  // The table and the document show a caption where a bare picture shows its label.
  dest.answer({(dir_.path() / "pia.csv").string(), ""});
  const auto csv = export_whatsapp_chat(dest, tree(), kPia, "csv");
  ASSERT_TRUE(csv) << csv.error().text();
  const auto out = test_util::run_program(
      {"/usr/bin/python3", std::string(TOBRIN_WHATSAPP_ORACLE_DIR) + "/read_export.py", "csv", csv->path});
  ASSERT_EQ(out.exit_code, 0);
  const auto rows = json::parse(out.out);
  ASSERT_EQ(rows.size(), 5u);
  ASSERT_EQ(rows[0][4], "Content");
  EXPECT_EQ(rows[1][4], "Sunset at the lake");
  EXPECT_EQ(rows[2][4], "our hike");
  EXPECT_EQ(rows[3][4], "[Image]");
  dest.answer({(dir_.path() / "pia.html").string(), ""});
  const auto html = export_whatsapp_chat(dest, tree(), kPia, "html");
  ASSERT_TRUE(html) << html.error().text();
  const std::string doc = MUST(read_file(html->path));
  EXPECT_NE(doc.find("Sunset at the lake"), std::string::npos);
  EXPECT_NE(doc.find("our hike"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Forms, WhatsAppLayoutsTest, ::testing::Values("bare", "string"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tobrin::unback::whatsapp
