#include "unback/readers/personal/contacts.h"

#include "base/base64.h"
#include "testing/test_util/read_result.h"
#include "unback/readers/personal/avatars.h"
#include "unback/readers/personal/testing/personal_test_env.h"

namespace tobrin::unback::personal {
namespace {

using test_util::error_text;
using test_util::records_json;

namespace fs = std::filesystem;

constexpr const char* kAddressBook = "var/mobile/Library/AddressBook/AddressBook.sqlitedb";
constexpr const char* kImages = "var/mobile/Library/AddressBook/AddressBookImages.sqlitedb";

const std::string kSchema =
    "CREATE TABLE ABPerson(ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, Middle TEXT, Organization TEXT,"
    " Department TEXT, Note TEXT, Kind INTEGER, JobTitle TEXT, Nickname TEXT, PersonLink INTEGER);"
    "CREATE TABLE ABMultiValue(UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER,"
    " label INTEGER, value TEXT);"
    "CREATE TABLE ABMultiValueLabel(ROWID INTEGER PRIMARY KEY, value TEXT);"
    "CREATE TABLE ABMultiValueEntry(parent_id INTEGER, key INTEGER, value TEXT);"
    "CREATE TABLE ABMultiValueEntryKey(ROWID INTEGER PRIMARY KEY, value TEXT);"
    "INSERT INTO ABMultiValueLabel VALUES(1, '_$!<Mobile>!$_'), (2, '_$!<Home>!$_'), (3, 'iPhone'),"
    " (4, '_$!<home>!$_'), (5, ' _$!<Home>!$_'), (6, '_$!<HomePage>!$_'), (7, '_$!<WorkFAX>!$_');"
    "INSERT INTO ABMultiValueEntryKey VALUES(1, 'Street'), (2, 'City'), (3, 'ZIP'), (4, 'Country'),"
    " (5, 'CountryCode'), (6, 'SubLocality'), (7, 'Extra');";

const std::string kImagesSchema = "CREATE TABLE ABFullSizeImage(record_id INTEGER, data BLOB);";

class ContactsTest : public PersonalTest {};

TEST_F(ContactsTest, ValuesAreFiledByCodeWithLabelsInTheLanguageOfTheRead) {
  make_db(in_tree(kAddressBook),
          kSchema +
              "INSERT INTO ABPerson VALUES(1, 'Ann', 'Lee', NULL, 'Acme', 'R&D', 'note', 0, 'CTO', 'Annie', -1);"
              "INSERT INTO ABPerson VALUES(2, NULL, NULL, NULL, NULL, NULL, NULL, 0, NULL, NULL, NULL);"
              "INSERT INTO ABPerson VALUES(3, 'Bad', 'Link', NULL, NULL, NULL, NULL, 0, NULL, NULL, 'x');"
              "INSERT INTO ABMultiValue VALUES(10, 1, 3, 0, 1, '+1 555');"
              "INSERT INTO ABMultiValue VALUES(11, 1, 3, 1, 3, '');"
              "INSERT INTO ABMultiValue VALUES(12, 1, 3, 2, 2, '+1 556');"
              "INSERT INTO ABMultiValue VALUES(13, 1, 3, 3, 4, '+1 556');"
              "INSERT INTO ABMultiValue VALUES(14, 1, 4, 0, 5, 'ann@example.com');"
              "INSERT INTO ABMultiValue VALUES(15, 1, 22, 0, 6, 'https://example.com');"
              "INSERT INTO ABMultiValue VALUES(16, 1, 1, 0, 1, 'ignored');"
              "INSERT INTO ABMultiValue VALUES(17, 1, 23, 0, 1, 'ignored');"
              "INSERT INTO ABMultiValue VALUES(18, 1, 5, 0, 7, NULL);"
              "INSERT INTO ABMultiValue VALUES(19, 1, 5, 1, NULL, NULL);"
              "INSERT INTO ABMultiValue VALUES(20, 99, 3, 0, 1, 'nobody');"
              "INSERT INTO ABMultiValueEntry VALUES(18, 1, 'Main St 1\nFloor 2'), (18, 2, '  Springfield '),"
              " (18, 3, '12345'), (18, 4, ''), (18, 5, 'US'), (18, 7, 'extra'), (18, 2, 'Shelbyville'),"
              " (19, 1, '   '), (19, 2, '');");
  for (const char* language : {"en-US", "zh-CN"}) {
    ASSERT_TRUE(i18n::select_language(language));
    const auto all = MUST(read_contacts(tree()));
    ASSERT_EQ(all.size(), 2u);
    const Contact& a = all[0];
    const bool en = std::string(language) == "en-US";
    EXPECT_EQ(a.Phone, "+1 555");
    ASSERT_EQ(a.Phones.size(), 3u);
    EXPECT_EQ(a.Phones[0].Label, en ? "Mobile" : "手机");
    EXPECT_EQ(a.Phones[1].Label, en ? "Home" : "家庭");
    EXPECT_EQ(a.Phones[1].Value, "+1 556");
    EXPECT_EQ(a.Phones[2].Label, "_$!<home>!$_");
    EXPECT_EQ(a.Phones[2].Value, "+1 556");
    ASSERT_EQ(a.Emails.size(), 1u);
    EXPECT_EQ(a.Emails[0].Label, " _$!<Home>!$_");
    ASSERT_EQ(a.URLs.size(), 1u);
    EXPECT_EQ(a.URLs[0].Label, en ? "Home Page" : "主页");
    ASSERT_EQ(a.Addresses.size(), 1u);
    EXPECT_EQ(a.Addresses[0].Label, en ? "Work Fax" : "工作传真");
    EXPECT_EQ(a.Addresses[0].Value, "Shelbyville\nMain St 1 Floor 2\n12345\nextra");
    ASSERT_EQ(a.Addresses[0].Components.size(), 4u);  // the lines, each under its key
    EXPECT_EQ(a.Addresses[0].Components[1].Key, "Street");
    EXPECT_EQ(a.Addresses[0].Components[1].Value, "Main St 1 Floor 2");
    EXPECT_EQ(a.Addresses[0].Components[3].Key, "Extra");
  }
  ASSERT_TRUE(i18n::select_language("en-US"));
  const auto r = read_contacts(tree());
  EXPECT_TRUE(r);
  ASSERT_EQ(records_json(r).size(), 2u);
  EXPECT_EQ(records_json(r)[1].dump(),
            R"({"ID":2,"FirstName":"","LastName":"","Organization":"","Phone":"","HasAvatar":false,"AvatarID":0})");
  EXPECT_EQ(records_json(r)[0]["JobTitle"], "CTO");
  EXPECT_EQ(records_json(r)[0]["Phones"][0].dump(), R"({"Label":"Mobile","Value":"+1 555"})");
  EXPECT_EQ(records_json(r)[0]["Addresses"][0]["Components"][0].dump(), R"({"Key":"City","Value":"Shelbyville"})");
  // The record the viewer sends back reads as it was.
  const Contact back = contact_from(export_::RecordView(nlohmann::json::parse(records_json(r)[0].dump()), "record"));
  EXPECT_EQ(to_json_record(back).dump(), records_json(r)[0].dump());
}

TEST_F(ContactsTest, LinkedCardsMergeIntoTheFirstAfterTheAvatarFlags) {
  make_db(in_tree(kAddressBook),
          kSchema +
              "INSERT INTO ABPerson VALUES(1, NULL, NULL, NULL, NULL, NULL, NULL, 0, 'Boss', NULL, 7);"
              "INSERT INTO ABPerson VALUES(2, 'Bo', 'Chen', NULL, 'Org B', NULL, 'b note', 0, 'Dev', NULL, 7);"
              "INSERT INTO ABPerson VALUES(3, 'Cy', NULL, NULL, 'Org C', NULL, NULL, 0, NULL, NULL, 7);"
              "INSERT INTO ABPerson VALUES(4, 'Di', NULL, NULL, NULL, NULL, NULL, 0, NULL, NULL, 0);"
              "INSERT INTO ABPerson VALUES(5, 'Ed', NULL, NULL, NULL, NULL, NULL, 0, NULL, NULL, 0);"
              "INSERT INTO ABPerson VALUES(6, 'Fay', NULL, NULL, NULL, NULL, NULL, 0, NULL, NULL, -1);"
              "INSERT INTO ABMultiValue VALUES(10, 1, 3, 0, 1, '111');"
              "INSERT INTO ABMultiValue VALUES(11, 2, 3, 0, 2, '111');"
              "INSERT INTO ABMultiValue VALUES(12, 2, 3, 1, 2, '222');"
              "INSERT INTO ABMultiValue VALUES(13, 3, 3, 0, 2, '333');"
              "INSERT INTO ABMultiValue VALUES(14, 3, 4, 0, 2, 'c@example.com');");
  make_db(in_tree(kImages), kImagesSchema + "INSERT INTO ABFullSizeImage VALUES(2, x'ffd8ff'), (3, x'ffd8'),"
                                            " (4, x''), (5, x'01'), (42, x'02');");
  const auto all = MUST(read_contacts(tree()));
  ASSERT_EQ(all.size(), 4u);
  const Contact& a = all[0];
  EXPECT_EQ(a.ID, 1);
  EXPECT_EQ(a.FirstName, "Bo");
  EXPECT_EQ(a.LastName, "Chen");
  EXPECT_EQ(a.Organization, "Org B");
  EXPECT_EQ(a.Note, "b note");
  EXPECT_EQ(a.JobTitle, "Boss");
  EXPECT_EQ(a.Phone, "111");
  ASSERT_EQ(a.Phones.size(), 3u);
  EXPECT_EQ(a.Phones[0].Label, "Mobile");
  EXPECT_EQ(a.Phones[1].Value, "222");
  EXPECT_EQ(a.Phones[2].Value, "333");
  ASSERT_EQ(a.Emails.size(), 1u);
  EXPECT_TRUE(a.HasAvatar);
  EXPECT_EQ(a.AvatarID, 2);
  EXPECT_EQ(all[1].ID, 4);
  EXPECT_FALSE(all[1].HasAvatar);
  EXPECT_EQ(all[2].ID, 5);
  EXPECT_TRUE(all[2].HasAvatar);
  EXPECT_EQ(all[2].AvatarID, 5);
  EXPECT_EQ(all[3].ID, 6);
}

TEST_F(ContactsTest, MissingOrBrokenDatabases) {
  EXPECT_EQ(records_json(read_contacts(tree())).dump(), "[]");
  make_db(in_tree(kAddressBook), kSchema);
  EXPECT_EQ(records_json(read_contacts(tree())).dump(), "[]");
  fs::remove(in_tree(kAddressBook));
  make_db(in_tree(kAddressBook), "CREATE TABLE Other(x);");
  const auto r = read_contacts(tree());
  EXPECT_FALSE(r);
  EXPECT_NE(error_text(r).find("no such table: ABPerson"), std::string::npos) << error_text(r);

  // Without the value tables the cards would lose their numbers and addresses: no answer instead.
  fs::remove(in_tree(kAddressBook));
  make_db(in_tree(kAddressBook),
          "CREATE TABLE ABPerson(ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, Organization TEXT,"
          " Department TEXT, Note TEXT, JobTitle TEXT, Nickname TEXT, PersonLink INTEGER);"
          "INSERT INTO ABPerson VALUES(1, 'A', 'B', NULL, NULL, NULL, NULL, NULL, NULL);");
  const auto without_values = read_contacts(tree());
  ASSERT_FALSE(without_values);
  EXPECT_NE(without_values.error().text().find("no such table: ABMultiValue"), std::string::npos)
      << without_values.error().text();

  // A picture database that is no database fails the list too.
  fs::remove(in_tree(kAddressBook));
  make_db(in_tree(kAddressBook), kSchema + "INSERT INTO ABPerson(ROWID, First, Last) VALUES(1, 'A', 'B');");
  std::ofstream(in_tree(kImages)) << std::string(1024, 'q');
  const auto bad_pictures = read_contacts(tree());
  ASSERT_FALSE(bad_pictures);
  EXPECT_NE(bad_pictures.error().text().find(kImages), std::string::npos) << bad_pictures.error().text();
}

TEST_F(ContactsTest, AddressTextTakesTheFixedKeysFirst) {
  using M = std::map<std::string, std::string>;
  struct Case {
    M in;
    const char* out;
  } cases[] = {
      {{{"Street", "1 Road"}, {"City", "Town"}, {"ZIP", "999"}, {"Country", ""}}, "Town\n1 Road\n999"},
      {{{"Country", "China"}, {"CountryCode", "cn"}, {"State", "GD"}, {"SubLocality", "Nanshan"}, {"Zzz", " z "}},
       "China\nGD\nNanshan\nz"},
      {{{"Street", "a\nb\r\nc"}}, "a b\r c"},
      {{{"Street", "  "}, {"City", "\n"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(contact_address_text(c.in), c.out);
}

TEST_F(ContactsTest, PictureKindsLookAtTwoBytesOfMoreThanEight) {
  const Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes png9 = png;
  png9.push_back(0);
  struct Case {
    Bytes bytes;
    std::string_view type;
    std::string_view ext;
  } cases[] = {
      {png9, kPngMediaType, "png"},
      {png, kJpegMediaType, "jpg"},
      {{0x89, 0x50, 1, 2, 3, 4, 5, 6, 7}, kPngMediaType, "png"},
      {{0xFF, 0xD8, 0xFF, 0, 0, 0, 0, 0, 0}, kJpegMediaType, "jpg"},
      {{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}, kJpegMediaType, "jpg"},
      {{}, kJpegMediaType, "jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image_media_type(c.bytes), c.type);
    EXPECT_EQ(detect_avatar_ext(c.bytes), c.ext);
  }
}

TEST_F(ContactsTest, AvatarsAsDataUrlsAndAsBytes) {
  EXPECT_EQ(read_contact_avatar_url(tree(), 1), "");
  const std::vector<std::int64_t> none;
  EXPECT_TRUE(read_contact_avatar_image((dir.path() / "missing").string(), none).empty());

  make_db(in_tree(kImages), kImagesSchema +
                                "INSERT INTO ABFullSizeImage VALUES(7, x'89504e470d0a1a0a00ff'),"
                                " (8, x''), (9, x'ffd8ffe0'), (10, 12);");
  const auto r7 = read_contact_avatar_url(tree(), 7);
  ASSERT_TRUE(r7) << error_text(r7);
  EXPECT_EQ(*r7, "data:image/png;base64,iVBORw0KGgoA/w==");
  EXPECT_EQ(read_contact_avatar_url(tree(), 9), "data:image/jpeg;base64,/9j/4A==");
  EXPECT_EQ(read_contact_avatar_url(tree(), 8), "");
  EXPECT_EQ(read_contact_avatar_url(tree(), 10), "");
  EXPECT_EQ(read_contact_avatar_url(tree(), 11), "");

  const std::vector<std::int64_t> ids = {7, 7, 9, 8, 11, 10};
  const auto pictures = read_contact_avatar_image(tree(), ids);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures.at(7), (Bytes{0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff}));
  EXPECT_EQ(pictures.at(9), (Bytes{0xff, 0xd8, 0xff, 0xe0}));
}

// Thumbnails as the image database keeps them: JPEG or PNG files beside
// formats of raw pixels. A card whose picture is only a thumbnail file has
// that picture; a full-size picture comes first; raw pixels are no picture.
TEST_F(ContactsTest, AThumbnailFileIsThePictureWhenThereIsNoFullSizeOne) {
  make_db(in_tree(kAddressBook), kSchema + "INSERT INTO ABPerson (ROWID, First) VALUES (1, 'Thumb'), (2, 'Both'),"
                                           " (3, 'Pixels'), (4, 'Two'), (5, 'Odd');");
  const std::string jpeg_small = "ffd8ffe000104a464946", jpeg_big = "ffd8ffe000104a4649460001010100480048";
  const std::string png = "89504e470d0a1a0a0000000d49484452";
  make_db(in_tree(kImages),
          kImagesSchema +
              "CREATE TABLE ABThumbnailImage(record_id INTEGER, format INTEGER, derived_from_format INTEGER, data BLOB);"
              "INSERT INTO ABFullSizeImage VALUES (2, x'" + png + "'), (5, 7);"
              "INSERT INTO ABThumbnailImage VALUES (1, 0, 0, x'" + jpeg_small + "'), (2, 0, 0, x'" + jpeg_big + "'),"
              " (3, 5, 0, x'00ff00ff00ff00ff00ff00ff'), (4, 0, 0, x'" + jpeg_small + "'), (4, 2, 0, x'" + jpeg_big + "'),"
              " (5, 0, 0, x'" + png + "');");
  std::map<std::int64_t, bool> has;
  for (const auto& c : MUST(read_contacts(tree()))) has[c.ID] = c.HasAvatar;
  EXPECT_EQ(has, (std::map<std::int64_t, bool>{{1, true}, {2, true}, {3, false}, {4, true}, {5, true}}));

  const auto url = [&](std::int64_t id) { return read_contact_avatar_url(tree(), id).value_or("<unreadable>"); };
  const auto base64_of = [](const std::string& hex) {
    Bytes b;
    for (std::size_t i = 0; i < hex.size(); i += 2) b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return base64_encode(b);
  };
  EXPECT_EQ(url(1), "data:image/jpeg;base64," + base64_of(jpeg_small));
  EXPECT_EQ(url(2), "data:image/png;base64," + base64_of(png));
  EXPECT_EQ(url(3), "");
  EXPECT_EQ(url(4), "data:image/jpeg;base64," + base64_of(jpeg_big));  // the largest thumbnail
  EXPECT_EQ(url(5), "data:image/png;base64," + base64_of(png));       // a full-size value that is no picture
  const std::vector<std::int64_t> ids = {1, 3, 4};
  const auto pictures = read_contact_avatar_image(tree(), ids);
  EXPECT_EQ(pictures.size(), 2u);
  EXPECT_TRUE(pictures.contains(1));
  EXPECT_TRUE(pictures.contains(4));
}

}  // namespace
}  // namespace tobrin::unback::personal
