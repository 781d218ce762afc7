#include "unback/readers/personal/vcard.h"

#include "base/base64.h"
#include "unback/readers/personal/testing/personal_test_env.h"

namespace tobrin::unback::personal {
namespace {

namespace fs = std::filesystem;

class VcardTest : public PersonalTest {
 protected:
  nlohmann::json parse(const std::string& text) {
    const fs::path file = dir.path() / "cards.vcf";
    std::ofstream(file, std::ios::binary) << text;
    return read_cards("vcf", file);
  }
};

Contact named(std::string first, std::string last, std::string org = "", std::string nick = "") {
  Contact c;
  c.ID = 1;
  c.FirstName = std::move(first);
  c.LastName = std::move(last);
  c.Organization = std::move(org);
  c.Nickname = std::move(nick);
  return c;
}

TEST_F(VcardTest, EveryLineOfAFullCardInOrder) {
  Contact c = named("Ann", "Lee, Jr.", "Acme; Inc", "Annie");
  c.Department = "R\\D";
  c.JobTitle = " ";
  c.Note = "line 1\r\nline 2";
  c.Phone = "not written";
  c.Phones = {{"Mobile", "+1 555"}, {"Home", "+1 556"}};
  c.Emails = {{"Home", "a@example.com"}};
  c.URLs = {{"Home Page", "https://example.com/a,b"}};
  c.Addresses = {{"Work", "Town\nMain St 1\n12345"}};
  const std::string text = write_vcards_text({c}, {});
  EXPECT_EQ(text,
            "BEGIN:VCARD\r\nVERSION:3.0\r\n"
            "N:Lee\\, Jr.;Ann;;;\r\n"
            "FN:Ann Lee\\, Jr.\r\n"
            "ORG:Acme\\; Inc;R\\\\D\r\n"
            "TITLE: \r\n"
            "NICKNAME:Annie\r\n"
            "TEL;TYPE=CELL:+1 555\r\nTEL;TYPE=HOME:+1 556\r\n"
            "EMAIL;TYPE=HOME:a@example.com\r\n"
            "URL;TYPE=\"Home Page\":https://example.com/a\\,b\r\n"
            "ADR;TYPE=WORK:;;Town\\nMain St 1\\n12345;;;;\r\n"
            "NOTE:line 1\\nline 2\r\n"
            "END:VCARD\r\n");
  const auto card = parse(text)["components"].at(0);
  EXPECT_EQ(prop_values(card, "NOTE"), std::vector<std::string>{"line 1\nline 2"});
  EXPECT_EQ(prop_values(card, "ADR"), std::vector<std::string>{R"(["","","Town\nMain St 1\n12345","","","",""])"});
  EXPECT_EQ(prop_values(card, "N"), std::vector<std::string>{R"(["Lee, Jr.","Ann","","",""])"});
  EXPECT_EQ(prop_values(card, "ORG"), std::vector<std::string>{R"(["Acme; Inc","R\\D"])"});
}

TEST_F(VcardTest, TheFormattedNameFallsBackInOrder) {
  Contact dept_only = named("", "");
  dept_only.Department = "Sales";
  struct Case {
    Contact c;
    const char* lines;
  } cases[] = {
      {named("", "Lee"), "N:Lee;;;;\r\nFN:Lee\r\n"},
      {named("  ", "", " Org ", "Nick"), "N:;  ;;;\r\nFN:Org\r\nORG: Org ;\r\nNICKNAME:Nick\r\n"},
      {named("", "", "", " Nick "), "N:;;;;\r\nFN:Nick\r\nNICKNAME: Nick \r\n"},
      {named("", ""), "N:;;;;\r\nFN:\r\n"},
      {dept_only, "N:;;;;\r\nFN:\r\nORG:;Sales\r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(write_vcards_text({c.c}, {}), "BEGIN:VCARD\r\nVERSION:3.0\r\n" + std::string(c.lines) + "END:VCARD\r\n");
}

TEST_F(VcardTest, FoldingCountsBytes) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> physical;
  } cases[] = {{0, {0}}, {75, {75}}, {76, {75, 2}}, {149, {75, 75}}, {150, {75, 75, 2}}, {300, {75, 75, 75, 75, 4}}};
  for (const auto& c : cases) {
    std::string line;
    for (std::size_t i = 0; i < c.length; ++i) line += static_cast<char>('a' + i % 26);
    const std::string folded = vcard_fold_line(line);
    std::vector<std::size_t> lengths;
    std::string joined;
    std::size_t at = 0;
    for (std::size_t end; (end = folded.find("\r\n", at)) != std::string::npos; at = end + 2) {
      std::string physical = folded.substr(at, end - at);
      lengths.push_back(physical.size());
      if (at != 0) {
        ASSERT_EQ(physical[0], ' ');
        physical.erase(0, 1);
      }
      joined += physical;
    }
    EXPECT_EQ(at, folded.size());
    EXPECT_EQ(lengths, c.physical) << c.length;
    EXPECT_EQ(joined, line);
  }
}

TEST_F(VcardTest, PhotoLinesCarryTheStoredBytes) {
  Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  for (int i = 0; i < 200; ++i) png.push_back(static_cast<std::uint8_t>(i * 7));
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  Contact by_avatar = named("A", "");
  by_avatar.HasAvatar = true;
  by_avatar.AvatarID = 42;
  Contact by_id = named("B", "");
  by_id.ID = 5;
  by_id.HasAvatar = true;
  Contact missing = named("C", "");
  missing.ID = 6;
  missing.HasAvatar = true;
  Contact not_flagged = named("D", "");
  not_flagged.ID = 42;
  const std::map<std::int64_t, Bytes> pictures = {{42, png}, {5, jpeg}};
  const std::string text = write_vcards_text({by_avatar, by_id, missing, not_flagged}, pictures);
  EXPECT_EQ(vcard_photo_line({}), "");
  const auto parsed = parse(text);
  const auto& cards = parsed["components"];
  ASSERT_EQ(cards.size(), 4u);
  const auto photo = [&](int i) { return cards[i]["props"].back(); };
  EXPECT_EQ(photo(0)[0], "PHOTO");
  EXPECT_EQ(photo(0)[1].dump(), R"(["ENCODING=b","TYPE=PNG"])");
  EXPECT_EQ(photo(0)[2], base64_encode(png));
  EXPECT_EQ(photo(1)[1].dump(), R"(["ENCODING=b","TYPE=JPEG"])");
  EXPECT_EQ(photo(1)[2], base64_encode(jpeg));
  EXPECT_TRUE(prop_values(cards[2], "PHOTO").empty());
  EXPECT_TRUE(prop_values(cards[3], "PHOTO").empty());
  for (const auto& n : parsed["physical_lengths"]) EXPECT_LE(n.get<int>(), 75);
}

// Labels become TYPE parameters: built-in ones (in the language they were
// read in) their vCard types, the user's own their text; an address goes
// into its components, the district and parts without a place of their own
// into the extended address. Read back by Debian's vCard parser.
TEST_F(VcardTest, LabelsAreTypesAndAddressesTheirComponents) {
  Contact c = named("Mei", "Wang");
  c.Phones = {{"Mobile", "+1 555"}, {"住宅传真", "+1 556"}, {"iPhone", "+1 557"}, {"Grandma's, \"old\"; line", "+1 558"},
              {"", "+1 559"}, {"Pager", "+1 560"}};
  c.Emails = {{"工作", "mei@work.example"}};
  c.URLs = {{"Home Page", "https://mei.example"}};
  c.Addresses = {
      {"Home", "China\nGuangdong\nShenzhen\nNanshan\nKeyuan Rd 1\n518000",
       {{"Country", "China"}, {"State", "Guangdong"}, {"City", "Shenzhen"}, {"SubLocality", "Nanshan"},
        {"Street", "Keyuan Rd 1"}, {"ZIP", "518000"}}},
      {"Work", "Springfield\n1 Main; St", {{"City", "Springfield"}, {"Street", "1 Main; St"}}},
      {"", "only text\nsecond line", {}},
  };
  const fs::path file = dir.path() / "labels.vcf";
  std::ofstream(file, std::ios::binary) << write_vcards_text({c}, {});
  EXPECT_EQ(read_cards("vcf", file)["components"].size(), 1u);  // our own reader accepts it too
  const nlohmann::json card = read_parsed_cards("vcf", file).at(0);
  const auto types = [&](const char* name) {
    std::vector<std::vector<std::string>> out;
    for (const auto& v : card[name]) out.push_back(v["types"].get<std::vector<std::string>>());
    return out;
  };
  using T = std::vector<std::vector<std::string>>;
  EXPECT_EQ(types("tel"), (T{{"CELL"}, {"HOME", "FAX"}, {"iPhone"}, {"Grandma's, old; line"}, {}, {"PAGER"}}));
  EXPECT_EQ(card["tel"][3]["value"], "+1 558");
  EXPECT_EQ(types("email"), (T{{"WORK"}}));
  EXPECT_EQ(types("url"), (T{{"Home Page"}}));
  EXPECT_EQ(types("adr"), (T{{"HOME"}, {"WORK"}, {}}));
  using C = std::vector<std::string>;
  EXPECT_EQ(card["adr"][0]["value"].get<C>(), (C{"", "Nanshan", "Keyuan Rd 1", "Shenzhen", "Guangdong", "518000", "China"}));
  EXPECT_EQ(card["adr"][1]["value"].get<C>(), (C{"", "", "1 Main; St", "Springfield", "", "", ""}));
  EXPECT_EQ(card["adr"][2]["value"].get<C>(), (C{"", "", "only text\nsecond line", "", "", "", ""}));
}

class VcardExportTest : public VcardTest {
 protected:
  void SetUp() override {
    VcardTest::SetUp();
    make_db(in_tree("var/mobile/Library/AddressBook/AddressBook.sqlitedb"),
            "CREATE TABLE ABPerson(ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, Organization TEXT,"
            " Department TEXT, Note TEXT, JobTitle TEXT, Nickname TEXT, PersonLink INTEGER);"
            "CREATE TABLE ABMultiValue(UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER,"
            " identifier INTEGER, label INTEGER, value TEXT);"
            "CREATE TABLE ABMultiValueLabel(ROWID INTEGER PRIMARY KEY, value TEXT);"
            "CREATE TABLE ABMultiValueEntry(parent_id INTEGER, key INTEGER, value TEXT);"
            "CREATE TABLE ABMultiValueEntryKey(ROWID INTEGER PRIMARY KEY, value TEXT);"
            "INSERT INTO ABPerson VALUES(1, 'Ann', 'Lee', NULL, NULL, NULL, NULL, NULL, -1);"
            "INSERT INTO ABPerson VALUES(2, 'Bo', NULL, NULL, NULL, NULL, NULL, NULL, -1);"
            "INSERT INTO ABMultiValue VALUES(1, 1, 3, 0, NULL, '+86 100');");
    make_db(in_tree("var/mobile/Library/AddressBook/AddressBookImages.sqlitedb"),
            "CREATE TABLE ABFullSizeImage(record_id INTEGER, data BLOB);"
            "INSERT INTO ABFullSizeImage VALUES(2, x'ffd8ffe000104a464946');");
  }
  nlohmann::json export_cards(const std::string& payload) {
    const fs::path out = dir.path() / "out.vcf";
    dest.answer({out.string(), ""});
    const auto r = write_vcards(dest, tree(), payload);
    EXPECT_TRUE(r) << r.error().text();
    EXPECT_EQ(r ? r->path : "", out.string());
    return read_cards("vcf", out)["components"];
  }
};

TEST_F(VcardExportTest, AllContactsWithTheirPicturesOrTheSelection) {
  for (const char* payload : {"", "[]", "null", " "}) {
    const auto cards = export_cards(payload);
    ASSERT_EQ(cards.size(), 2u) << payload;
    EXPECT_EQ(prop_values(cards[0], "FN"), std::vector<std::string>{"Ann Lee"});
    EXPECT_EQ(prop_values(cards[0], "TEL"), std::vector<std::string>{"+86 100"});
    EXPECT_EQ(prop_values(cards[1], "PHOTO"), std::vector<std::string>{"/9j/4AAQSkZJRg=="});
  }
  const auto picked = export_cards(R"([{"ID":9,"FirstName":"Zed","HasAvatar":true,"AvatarID":2,"_row":1}])");
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(prop_values(picked[0], "FN"), std::vector<std::string>{"Zed"});
  EXPECT_EQ(prop_values(picked[0], "PHOTO"), std::vector<std::string>{"/9j/4AAQSkZJRg=="});
  const auto& o = dest.asked.back();
  EXPECT_EQ(o.title, "Export Contacts");
  EXPECT_EQ(o.filter_name, "vCard files (*.vcf)");
  EXPECT_EQ(o.pattern, "*.vcf");
  EXPECT_TRUE(o.default_name.starts_with("contacts_"));
  EXPECT_FALSE(write_vcards(dest, tree(), R"([{"Phones":"+1"}])"));
}

TEST_F(VcardExportTest, NoContactsStillSavesAnEmptyFile) {
  fs::remove_all(in_tree("var"));
  const fs::path out = dir.path() / "empty.vcf";
  dest.answer({out.string(), ""});
  const auto r = write_vcards(dest, tree(), "");
  ASSERT_TRUE(r);
  ASSERT_TRUE(fs::exists(out));
  EXPECT_EQ(fs::file_size(out), 0u);
}

}  // namespace
}  // namespace tobrin::unback::personal
