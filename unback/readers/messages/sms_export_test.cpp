#include "unback/readers/messages/sms_export.h"

#include <gtest/gtest.h>

#include "i18n/catalogue.h"
#include "testing/test_util/temp_dir.h"
#include "unback/export/testing/scripted_destination.h"
#include "unback/readers/messages/testing/messages_test_env.h"

namespace tobrin::unback::messages {
namespace {

using json = nlohmann::ordered_json;
using namespace std::string_literals;

const std::string kJpeg = "\xFF\xD8\xFF\xE0 a picture"s;

class SmsExport : public export_::ScriptedExportTest {
 protected:
  void SetUp() override {
    export_::ScriptedExportTest::SetUp();
    const fs::path att = tree / "var/mobile/Library/SMS/Attachments/aa";
    write_file(att / "a#1.jpg", kJpeg);
    write_file(att / "50%.png", "\x89PNG\r\n\x1A\n png"s);
    make_heic(att / "IMG_0001.HEIC", 24, 16, false);
    write_file(att / "clip.mov", "\x00\x00\x00\x14" "ftypqt  "s);
    write_file(att / "other/a#1.jpg", kJpeg + "2");
    make_sms_db(tree, sms_schema() +
        "INSERT INTO attachment (ROWID, filename, mime_type) VALUES"
        " (1, '~/Library/SMS/Attachments/aa/a#1.jpg', 'image/jpeg'),"
        " (2, '~/Library/SMS/Attachments/aa/IMG_0001.HEIC', 'image/heic'),"
        " (3, '~/Library/SMS/Attachments/aa/clip.mov', 'video/quicktime'),"
        " (4, '~/Library/SMS/Attachments/aa/gone.jpg', 'image/jpeg'),"
        " (5, '~/Library/SMS/Attachments/aa/50%.png', NULL),"
        " (6, '~/Library/SMS/Attachments/aa/other/a#1.jpg', 'image/jpeg');");
  }
  Result<export_::Written> run(const json& payload) {
    dest.answer({out.string(), ""});
    return export_sms_html(dest, tree.string(), payload.dump());
  }
  json parsed() {
    const auto r = test_util::run_program({"/usr/bin/python3", TOBRIN_MESSAGES_ORACLE_DIR "/check_html.py", out.string(),
                                           (dir.path() / "chat").string()});
    EXPECT_EQ(r.exit_code, 0);
    return json::parse(r.out);
  }

  test_util::TempDir dir{"sms-export"};
  fs::path tree = dir.path() / "tree";
  fs::path out = dir.path() / "chat.html";
};

json msg(const std::string& peer, std::int64_t date, bool from_me, const std::string& text, json attachments = json::array()) {
  json m = {{"ID", date}, {"Text", text}, {"Peer", peer}, {"IsFromMe", from_me}, {"Date", date}, {"Service", "iMessage"}};
  if (!attachments.empty()) m["Attachments"] = attachments;
  return m;
}
json att(std::int64_t id, const std::string& name, const std::string& mime = "") {
  return {{"ID", id}, {"Filename", name}, {"MimeType", mime}, {"Kind", "image"}, {"CardAsset", true}};
}

TEST_F(SmsExport, ThreadsMessagesAttachmentsAndLinks) {
  const json payload = json::array({
      msg("+1 555", 1000, false, "first <hi> & \"you\" 'too'\nsecond line"),
      msg("Bob", 2000, true, "", json::array({att(1, "a#1.jpg", "image/jpeg")})),
      msg("+1 555", 2000, true, "pics", json::array({att(2, "IMG_0001.HEIC", "image/heic"), att(3, "clip.mov")})),
      msg("", 500, false, "", json::array({att(4, "gone.jpg"), att(77, "")})),
      msg("+1 555", 0, false, ""),
      msg("Bob", 1500, false, "", json::array({att(1, "a#1.jpg"), att(5, "50%.png"), att(6, "a#1.jpg")})),
      msg("+1 555", 1000, true, "same time, later in the payload"),
  });
  const auto r = run(payload);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->path, out.string());
  const json doc = parsed();
  EXPECT_EQ(doc["lang"], "en");
  EXPECT_EQ(doc["title"], "Messages");
  EXPECT_EQ(doc["unresolved"], json::array());
  ASSERT_EQ(doc["threads"].size(), 3u);
  // Equal last dates keep the order of first appearance.
  EXPECT_EQ(doc["threads"][0]["name"], "+1 555");
  EXPECT_EQ(doc["threads"][0]["count"], "4 messages");
  EXPECT_EQ(doc["threads"][1]["name"], "Bob");
  EXPECT_EQ(doc["threads"][2]["name"], "Unknown number");

  const json& a = doc["threads"][0]["messages"];
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0]["time"], "");  // date 0 sorts first, no time
  EXPECT_EQ(a[0]["rest"], "-");
  EXPECT_EQ(a[0]["bubble"], "bubble");
  EXPECT_EQ(a[1]["text"], "first <hi> & \"you\" 'too'\nsecond line");
  EXPECT_EQ(a[1]["dir"], "in");
  EXPECT_EQ(a[1]["time"], "1970-01-01 00:16");
  EXPECT_EQ(a[2]["text"], "same time, later in the payload");
  EXPECT_EQ(a[2]["dir"], "out");
  EXPECT_EQ(a[3]["bubble"], "bubble");  // text and attachments
  EXPECT_EQ(a[3]["items"].dump(),
            R"([{"kind":"picture","href":"media/IMG_0001.HEIC","src":"media/IMG_0001.HEIC.png","alt":"IMG_0001.HEIC"},)"
            R"({"kind":"link","href":"media/clip.mov","label":"Attachment: clip.mov"}])");

  const json& b = doc["threads"][1]["messages"];
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0]["bubble"], "bubble media");
  // The same attachment twice: one copy; names that collide get "_1".
  EXPECT_EQ(b[0]["items"].dump(),
            R"([{"kind":"picture","href":"media/a#1.jpg","src":"media/a#1.jpg","alt":"a#1.jpg"},)"
            R"({"kind":"picture","href":"media/50%.png","src":"media/50%.png","alt":"50%.png"},)"
            R"({"kind":"picture","href":"media/a#1_1.jpg","src":"media/a#1_1.jpg","alt":"a#1.jpg"}])");
  EXPECT_EQ(b[1]["items"][0]["href"], "media/a#1.jpg");

  const json& u = doc["threads"][2]["messages"];
  EXPECT_EQ(u[0]["items"].dump(),
            R"([{"kind":"missing","label":"Not in the backup: gone.jpg"},{"kind":"missing","label":"Not in the backup: Attachment"}])");

  // The document's raw text: escaped text, percent-encoded links.
  std::ifstream in(out, std::ios::binary);
  const std::string html{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(html.find("first &lt;hi&gt; &amp; &#34;you&#34; &#39;too&#39;\nsecond line"), std::string::npos);
  EXPECT_NE(html.find("href=\"media/a%231.jpg\""), std::string::npos);
  EXPECT_NE(html.find("src=\"media/50%25.png\""), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "chat/media/IMG_0001.HEIC.png"));
  EXPECT_EQ(fs::file_size(dir.path() / "chat/media/a#1.jpg"), kJpeg.size());
}

TEST_F(SmsExport, EmptyOrBadPayloadsFailBeforeTheDialog) {
  for (const char* payload : {"[]", "null", "not json", "[{\"Date\":\"x\"}]", ""}) {
    const auto r = export_sms_html(dest, tree.string(), payload);
    EXPECT_FALSE(r) << payload;
  }
  EXPECT_TRUE(dest.asked.empty());
  const auto empty = export_sms_html(dest, tree.string(), "[]");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "no data to export");
}

TEST_F(SmsExport, CancelWritesNothingAndNoAttachmentsMakeNoFolder) {
  const json payload = json::array({msg("A", 1, false, "x", json::array({att(1, "a#1.jpg")}))});
  const auto cancelled = export_sms_html(dest, tree.string(), payload.dump());  // no answer queued: cancelled
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->cancelled());
  EXPECT_EQ(dest.asked.size(), 1u);
  EXPECT_EQ(dest.asked[0].title, "Export Messages");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir.path() / "chat"));

  const auto plain = run(json::array({msg("A", 1, false, "only text")}));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir.path() / "chat"));
}

TEST_F(SmsExport, ExistingFilesAreNeverReplaced) {
  write_file(dir.path() / "chat/media/a#1.jpg", "mine");
  const auto r = run(json::array({msg("A", 1, false, "", json::array({att(1, "a#1.jpg")}))}));
  ASSERT_TRUE(r);
  std::ifstream in(dir.path() / "chat/media/a#1.jpg", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

}  // namespace
}  // namespace tobrin::unback::messages
