#include "unback/readers/messages/attachments.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "testing/test_util/read_result.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"
#include "unback/common/backup_db.h"
#include "unback/readers/messages/testing/messages_test_env.h"

namespace tobrin::unback::messages {
namespace {

using json = nlohmann::ordered_json;
using namespace std::string_literals;

class Attachments : public ::testing::Test {
 protected:
  Result<std::map<std::int64_t, std::vector<SMSAttachment>>> read(std::span<const std::int64_t> ids) {
    auto db = TRY(common::open_backup_sqlite(sms_db_path(tree).string()));
    return read_sms_attachments(db, tree.string(), ids);
  }
  std::map<std::int64_t, std::vector<SMSAttachment>> list(std::span<const std::int64_t> ids) {
    auto r = read(ids);
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : std::map<std::int64_t, std::vector<SMSAttachment>>{};
  }
  test_util::TempDir dir{"sms-attachments"};
  fs::path tree = dir.path() / "tree";
  std::string home() const { return (tree / "var/mobile").string(); }
};

TEST_F(Attachments, StoredPathsResolveBelowTheMobileHome) {
  const struct {
    const char* stored;
    const char* relative;  // "" when refused
  } cases[] = {
      {"~/Library/SMS/Attachments/a/IMG.jpg", "Library/SMS/Attachments/a/IMG.jpg"},
      {"file:///var/mobile/Library/SMS/Attachments/a/IMG.jpg", "Library/SMS/Attachments/a/IMG.jpg"},
      {"/private/var/mobile/Library/SMS/Attachments/a/IMG.jpg", "Library/SMS/Attachments/a/IMG.jpg"},
      {" ~\\Library\\SMS\\Attachments\\a\\IMG.jpg ", "Library/SMS/Attachments/a/IMG.jpg"},
      {"Attachments/b/x.png", "Library/SMS/Attachments/b/x.png"},
      {"b/x.png", "Library/SMS/Attachments/b/x.png"},
      {"~/Library/../../../etc/passwd", ""},
      {"~/Library/SMS/./x", ""},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    const std::string want = *c.relative ? std::string("var/mobile/") + c.relative : "";
    EXPECT_EQ(sms_attachment_path(c.stored), want) << c.stored;
  }
}

// The size is the one the database records for the attachment; a database
// without it, or a size that is no number, gives 0 and keeps the attachment.
TEST_F(Attachments, SizesAsTheDatabaseRecordsThem) {
  make_sms_db(tree, sms_schema() + "ALTER TABLE attachment ADD COLUMN total_bytes INTEGER;"
      "INSERT INTO attachment (ROWID, filename, mime_type, total_bytes) VALUES"
      " (1, '~/Library/SMS/Attachments/a/IMG_1.HEIC', 'image/heic', 2456789), (2, 'b/clip.mov', NULL, NULL),"
      " (3, 'c/odd.bin', NULL, 'many'), (4, 'd/big.mov', NULL, 5000000000.0);"
      "INSERT INTO message_attachment_join VALUES (7, 1), (7, 2), (7, 3), (7, 4);");
  const std::int64_t ids[] = {7};
  auto sizes = [&] {
    std::vector<std::int64_t> out;
    const auto all = list(ids);
    if (const auto it = all.find(7); it != all.end())
      for (const auto& a : it->second) out.push_back(a.Size);
    return out;
  };
  EXPECT_EQ(sizes(), (std::vector<std::int64_t>{2456789, 0, 0, 5000000000}));
  EXPECT_EQ(to_json(list(ids).at(7).at(0))["Size"], 2456789);

  fs::remove(sms_db_path(tree));
  make_sms_db(tree, sms_schema() + "INSERT INTO attachment (ROWID, filename) VALUES (1, 'a/x.jpg');"
                                   "INSERT INTO message_attachment_join VALUES (7, 1);");
  EXPECT_EQ(sizes(), (std::vector<std::int64_t>{0}));
}

// The viewer's attachment is read beneath the tree: a link inside it that
// leads out is not followed, one that stays inside is.
TEST_F(Attachments, LinksLeavingTheTreeAreNotRead) {
  test_util::SentinelFolder sentinel(dir.path() / "sentinel");
  sentinel.put("secret.jpg", "\xFF\xD8\xFF secret");
  const fs::path att = tree / "var/mobile/Library/SMS/Attachments";
  write_file(att / "in.jpg", "\xFF\xD8\xFF inside");
  fs::create_directories(att / "l");
  fs::create_symlink(sentinel.path() / "secret.jpg", att / "l/out.jpg");
  fs::create_symlink("../../../../../../sentinel", att / "up");
  fs::create_symlink("../in.jpg", att / "l/in.jpg");
  make_sms_db(tree, sms_schema() +
      "INSERT INTO attachment (ROWID, filename, mime_type) VALUES"
      " (1, '~/Library/SMS/Attachments/l/out.jpg', 'image/jpeg'), (2, '~/Library/SMS/Attachments/up/secret.jpg', NULL),"
      " (3, '~/Library/SMS/Attachments/l/in.jpg', 'image/jpeg');");
  for (std::int64_t id : {1, 2}) {
    const auto r = read_sms_attachment_url(tree.string(), id);
    ASSERT_TRUE(r) << id << ": " << test_util::error_text(r);
    EXPECT_EQ(*r, "") << id;
  }
  const auto inside = read_sms_attachment_url(tree.string(), 3).value_or("<unreadable>");
  EXPECT_EQ(inside.empty(), !confined_by_kernel()) << "a link inside is followed where the kernel resolves beneath";
  EXPECT_TRUE(sentinel.unchanged());
}

TEST_F(Attachments, KindsStickersAndSourceApps) {
  write_file(tree / "var/mobile/Library/SMS/Attachments/p/sticker", "\x89PNG\r\n\x1A\n...."s);
  const Bytes named = make_plist({{"name", "  Maps "}, {"other", 1}});
  const Bytes xml_named = make_plist({{"name", "Xml App"}}, false);
  const Bytes unnamed = make_plist({{"title", "no name"}});
  const Bytes not_text = make_plist({{"name", 5}});
  make_sms_db(tree, sms_schema() +
      "INSERT INTO attachment VALUES"
      " (1, '~/Library/SMS/Attachments/p/sticker', NULL, X'" + hex_lower(named) + "', 1),"
      " (2, '~/Library/SMS/Attachments/p/a.mov/', 'video/quicktime', X'" + hex_lower(xml_named) + "', 1),"
      " (3, '~/Library/SMS/Attachments/p/voice.caf', '', X'" + hex_lower(unnamed) + "', 0),"
      " (4, '', 'text/vcard', X'" + hex_lower(not_text) + "', 0),"
      " (5, '~/../../outside.jpg', '', NULL, 0),"
      " (6, '~/Library/SMS/Attachments/p/song.m4a', 'audio/x-m4a', NULL, 1);"
      "INSERT INTO message_attachment_join VALUES (10, 1), (10, 2), (11, 3), (11, 4), (12, 5), (12, 6);");
  const std::int64_t ids[] = {10, 11, 12, 13};
  const auto map = list(ids);
  ASSERT_EQ(map.size(), 3u);
  const auto& m10 = map.at(10);
  ASSERT_EQ(m10.size(), 2u);
  EXPECT_EQ(to_json(m10[0]).dump(),
            R"({"ID":1,"Filename":"sticker","MimeType":"","Size":0,"IsImage":true,"Kind":"image","CardAsset":false,"SourceApp":"Maps"})");
  EXPECT_EQ(m10[1].Filename, "a.mov");
  EXPECT_EQ(m10[1].Kind, "sticker");
  EXPECT_EQ(m10[1].SourceApp, "Xml App");
  const auto& m11 = map.at(11);
  EXPECT_EQ(m11[0].Kind, "other");  // a ".caf" without a RIFF head
  EXPECT_EQ(m11[0].SourceApp, "");
  EXPECT_EQ(m11[1].Filename, "");
  EXPECT_EQ(m11[1].SourceApp, "");
  const auto& m12 = map.at(12);
  EXPECT_EQ(m12[0].Kind, "image");  // kind from the stored path when it cannot be resolved
  EXPECT_EQ(m12[1].Kind, "sticker");  // audio stickers are stickers
}

// 750 messages with one attachment each; the second chunk's rows fail.
std::string chunked_attachments_db(bool second_fails) {
  const std::string n = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 750) ";
  return sms_schema() + "DROP TABLE attachment;" +
         "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime TEXT, attribution_info BLOB, "
         "is_sticker INTEGER);" +
         n + "INSERT INTO attachment (ROWID, filename, mime) SELECT i, 'a' || i || '.jpg', 'image/jpeg' FROM n;" +
         // A generated column, computed as it is read.
         "ALTER TABLE attachment ADD COLUMN mime_type TEXT AS (" +
         (second_fails ? "CASE WHEN ROWID > 500 THEN abs(-9223372036854775808 + ROWID - ROWID) ELSE mime END" : "mime") +
         ");" +
         n + "INSERT INTO message_attachment_join SELECT i, i FROM n;";
}

TEST_F(Attachments, ChunksOf500AndTheirFailures) {
  std::vector<std::int64_t> ids;
  for (int i = 1; i <= 750; ++i) ids.push_back(i);
  make_sms_db(tree, chunked_attachments_db(false));
  EXPECT_EQ(list(ids).size(), 750u);

  // The first chunk read, the second failing: no half of the attachments.
  tree = dir.path() / "failing";
  make_sms_db(tree, chunked_attachments_db(true));
  const auto failed = read(ids);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("integer overflow"), std::string::npos) << failed.error().text();

  // A database without the join table has no attachments.
  tree = dir.path() / "old";
  make_sms_db(tree, "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT);");
  EXPECT_TRUE(list(ids).empty());
  EXPECT_TRUE(list({}).empty());
}

TEST_F(Attachments, OneAttachmentAsDataUrl) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0 jpeg bytes"s;
  write_file(tree / "var/mobile/Library/SMS/Attachments/a/p.jpg", jpeg);
  make_heic(tree / "var/mobile/Library/SMS/Attachments/a/IMG.HEIC", 8, 8, false);
  write_file(dir.path() / "outside.jpg", jpeg);
  make_sms_db(tree, sms_schema() +
      "INSERT INTO attachment (ROWID, filename, mime_type) VALUES"
      " (1, '~/Library/SMS/Attachments/a/p.jpg', NULL), (2, '~/Library/SMS/Attachments/a/IMG.HEIC', 'image/heic'),"
      " (3, '~/../../../outside.jpg', 'image/jpeg'), (4, '~/Library/SMS/Attachments/a/none.jpg', 'image/jpeg');");
  const auto data = [&](std::int64_t id) {
    const auto r = read_sms_attachment_url(tree.string(), id);
    EXPECT_TRUE(r) << id << ": " << test_util::error_text(r);
    return r.value_or("<unreadable>");
  };
  EXPECT_EQ(data(1), "data:image/jpeg;base64," + base64_encode(as_bytes(jpeg)));
  EXPECT_TRUE(data(2).starts_with("data:image/png;base64,"));
  EXPECT_EQ(data(3), "");
  EXPECT_EQ(data(4), "");
  EXPECT_EQ(data(99), "");
  EXPECT_FALSE(read_sms_attachment_url((dir.path() / "no-tree").string(), 1));
}

}  // namespace
}  // namespace tobrin::unback::messages

namespace tobrin::unback::messages {
namespace {

// The workbook's pictures through the real path resolution and picture test.
TEST_F(Attachments, WorkbookPicturesUpToTheLimit) {
  const fs::path att = tree / "var/mobile/Library/SMS/Attachments/w";
  write_file(att / "limit.jpg", std::string(export_::kMaxAttachmentPictureBytes, 'j'));
  write_file(att / "over.png", std::string(export_::kMaxAttachmentPictureBytes + 1, 'p'));
  write_file(att / "small.gif", "GIF89a..");
  write_file(att / "photo", "\x89PNG\r\n\x1A\n...."s);
  make_heic(att / "IMG.HEIC", 8, 8, false);
  write_file(att / "clip.mov", "movie");
  fs::create_directories(att / "folder.jpg");
  make_sms_db(tree, sms_schema() +
      "INSERT INTO attachment (ROWID, filename, mime_type) VALUES"
      " (1, '~/Library/SMS/Attachments/w/limit.jpg', 'image/jpeg'), (2, '~/Library/SMS/Attachments/w/over.png', NULL),"
      " (3, '~/Library/SMS/Attachments/w/small.gif', NULL), (4, '~/Library/SMS/Attachments/w/photo', NULL),"
      " (5, '~/Library/SMS/Attachments/w/IMG.HEIC', 'image/heic'), (6, '~/Library/SMS/Attachments/w/clip.mov', 'video/quicktime'),"
      " (7, '~/Library/SMS/Attachments/w/folder.jpg', 'image/jpeg'), (8, '~/../../x.jpg', 'image/jpeg'), (9, NULL, NULL);");
  const std::int64_t ids[] = {1, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10};
  const auto images = export_::load_sms_attachment_images(tree.string(), ids, sms_attachment_readers());
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images.at(1).ext, "jpg");
  EXPECT_EQ(images.at(1).data.size(), export_::kMaxAttachmentPictureBytes);
  EXPECT_EQ(images.at(3).ext, "gif");
  EXPECT_EQ(images.at(4).ext, "png");  // sniffed
  EXPECT_TRUE(export_::load_sms_attachment_images((dir.path() / "none").string(), ids, sms_attachment_readers()).empty());
}

}  // namespace
}  // namespace tobrin::unback::messages
