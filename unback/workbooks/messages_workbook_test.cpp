#include "unback/workbooks/messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/file_util.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"
#include "unback/common/tree_paths.h"
#include "unback/export/testing/scripted_destination.h"
#include "unback/workbooks/testing/read_workbook.h"

namespace tobrin::unback::workbooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Stand-ins of the message reader's helpers: "~/" and "/var/mobile/" paths
// map into the tree, nothing else; the media type is the hint, else sniffed.
export_::SmsReaders readers() {
  export_::SmsReaders r;
  r.resolve_path = [](const std::string& stored) -> std::string {
    if (stored.rfind("~/", 0) == 0 && stored.find("..") == std::string::npos) return "var/mobile/" + stored.substr(2);
    if (stored.rfind("/var/mobile/", 0) == 0 && stored.find("..") == std::string::npos) return stored.substr(1);
    return "";
  };
  r.media_type = [](const common::TreeFile& file, const std::string& hint) -> std::string {
    if (!hint.empty()) return hint;
    const auto bytes = MUST(file.folder->read_file(file.path));
    if (bytes.rfind("\x89PNG", 0) == 0) return "image/png";
    if (bytes.rfind("\xFF\xD8", 0) == 0) return "image/jpeg";
    return "application/octet-stream";
  };
  return r;
}

class MessagesWorkbookTest : public export_::ScriptedExportTest {
 protected:
  fs::path tree() const { return dir.path() / "tree"; }
  fs::path attachments() const { return tree() / "var/mobile/Library/SMS/Attachments"; }
  json pictures(const std::vector<std::string>& specs) const {
    return testing::make_pictures(TOBRIN_WORKBOOKS_ORACLE_DIR, attachments(), specs);
  }
  void attachment_table(const std::string& rows) const {
    const fs::path db = tree() / common::tree::kSmsDb;
    const auto out = test_util::run_program(
        {"/usr/bin/python3", "-c",
         "import sqlite3,sys\ncon=sqlite3.connect(sys.argv[1])\n"
         "con.executescript('CREATE TABLE attachment(ROWID INTEGER PRIMARY KEY, guid TEXT, filename TEXT, mime_type TEXT,"
         " transfer_name TEXT, total_bytes INTEGER, uti TEXT, is_sticker INTEGER);' + sys.argv[2])\ncon.commit()",
         db.string(), rows});
    ASSERT_EQ(out.exit_code, 0);
  }
  std::string target() const { return (dir.path() / "Messages.xlsx").string(); }
  test_util::TempDir dir;
};

TEST_F(MessagesWorkbookTest, FirstLoadablePictureInColumnFAndEachAttachmentCopiedOnce) {
  const json hashes = pictures({"aa/a.jpg:JPEG:20", "cc/photo.dat:JPEG:24", "ee/x:PNG:16"});
  fs::create_directories(attachments() / "bb");
  std::ofstream(attachments() / "bb" / "doc.pdf") << "%PDF";
  {
    std::ofstream big(attachments() / "bb" / "big.jpg", std::ios::binary);
    big << "\xFF\xD8" << std::string(export_::kMaxAttachmentPictureBytes, 'x');
  }
  attachment_table(
      "INSERT INTO attachment(ROWID, filename, mime_type) VALUES"
      " (1, '~/Library/SMS/Attachments/aa/a.jpg', 'image/jpeg'),"
      " (2, '/var/mobile/Library/SMS/Attachments/bb/doc.pdf', 'application/pdf'),"
      " (3, '~/Library/SMS/Attachments/cc/photo.dat', NULL),"
      " (4, '~/Library/SMS/Attachments/dd/missing.jpg', 'image/jpeg'),"
      " (5, '~/Library/SMS/Attachments/bb/big.jpg', 'image/jpeg'),"
      " (6, '', NULL),"
      " (7, '~/Library/SMS/Attachments/ee/x', NULL),"
      " (8, '~/../../secret.jpg', 'image/jpeg');");
  auto att = [](std::int64_t id, const char* name, bool image) {
    return json{{"ID", id}, {"Filename", name}, {"IsImage", image}};
  };
  const json messages = json::array({
      {{"Peer", "Bo"}, {"Sender", "Bo"}, {"Receiver", "Me"}, {"Text", "look"}, {"IsFromMe", false}, {"Date", 1700000000},
       {"Attachments", json::array({att(2, "doc.pdf", false), att(1, "a.jpg", true)})}},
      {{"Sender", "Me"}, {"Receiver", "Bo"}, {"Text", "again"}, {"IsFromMe", true},
       {"Attachments", json::array({att(3, "photo.dat", true), att(1, "a.jpg", true)})}},
      {{"Sender", "Bo"}, {"Text", "gone"},
       {"Attachments", json::array({att(4, "missing.jpg", true), att(5, "big.jpg", true), att(6, "", false),
                                    att(8, "secret.jpg", true)})}},
      {{"Sender", "Bo"}, {"Attachments", json::array({att(7, "", true)})}},
  });
  dest.answer({target(), ""});
  const auto res = build_messages_workbook(dest, tree().string(), "sms", messages.dump(), readers());
  ASSERT_TRUE(res) << res.error().text();

  const fs::path media = dir.path() / "Messages" / "media";
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(media)) names.insert(e.path().filename().string());
  // A shared attachment once; a JPEG named .dat gets .jpg, a picture without extension the picture's.
  EXPECT_EQ(names, (std::set<std::string>{"a.jpg", "doc.pdf", "photo.jpg", "big.jpg", "x.png"}));

  const json s = testing::read_workbook(TOBRIN_WORKBOOKS_ORACLE_DIR, target())["sheets"][0];
  const json& rows = s["rows"];
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], json({"Contact", "Sender", "Receiver", "Content", "Attachment", "Image", "Direction", "Time"}));
  EXPECT_EQ(rows[1][0], "Bo");
  EXPECT_EQ(rows[1][4], "Attachment: media/doc.pdf\nImage: media/a.jpg");
  EXPECT_EQ(rows[1][6], "Received");
  EXPECT_EQ(rows[1][7], "2023-11-14 22:13");
  EXPECT_EQ(rows[2][6], "Sent");
  EXPECT_EQ(rows[2][7], "");
  EXPECT_EQ(rows[3][4], "Image: missing.jpg\nImage: media/big.jpg\nAttachment\nImage: secret.jpg");
  std::map<int, std::string> shown;
  for (const auto& img : s["images"]) {
    EXPECT_EQ(img["col"], 5);
    shown[img["row"].get<int>()] = img["sha256"];
  }
  EXPECT_EQ(shown, (std::map<int, std::string>{{1, hashes["aa/a.jpg"]}, {2, hashes["cc/photo.dat"]}, {4, hashes["ee/x"]}}));
  EXPECT_EQ(s["heights"], json({{"2", 84.0}, {"3", 84.0}, {"5", 84.0}}));
}

TEST_F(MessagesWorkbookTest, WithoutADatabaseNothingIsCopiedAndNoFolderMade) {
  const json messages = json::array({{{"Sender", "Bo"}, {"Attachments", json::array({{{"ID", 1}, {"IsImage", true}}})}}});
  dest.answer({target(), ""});
  ASSERT_TRUE(build_messages_workbook(dest, tree().string(), "sms", messages.dump(), readers()));
  EXPECT_FALSE(fs::exists(dir.path() / "Messages"));
  EXPECT_EQ(testing::read_workbook(TOBRIN_WORKBOOKS_ORACLE_DIR, target())["sheets"][0]["images"].size(), 0u);
}

}  // namespace
}  // namespace tobrin::unback::workbooks
