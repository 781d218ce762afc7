#include "unback/workbooks/contacts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"
#include "unback/common/tree_paths.h"
#include "unback/export/testing/scripted_destination.h"
#include "unback/workbooks/testing/read_workbook.h"

namespace tobrin::unback::workbooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ContactsWorkbookTest : public export_::ScriptedExportTest {
 protected:
  // The image database with pictures under the keys; their hashes.
  json make_avatars(const std::vector<std::string>& specs) const {
    const fs::path db = dir.path() / "tree" / common::tree::kAddressBookImagesDb;
    fs::create_directories(db.parent_path());
    std::vector<std::string> argv = {"/usr/bin/python3", TOBRIN_WORKBOOKS_ORACLE_DIR "/make_avatars.py", db.string()};
    argv.insert(argv.end(), specs.begin(), specs.end());
    const auto out = test_util::run_program(argv);
    EXPECT_EQ(out.exit_code, 0);
    return json::parse(out.out);
  }
  std::string target() const { return (dir.path() / "Contacts.xlsx").string(); }
  Result<export_::Written> run(const json& contacts) {
    dest.answer({target(), ""});
    return build_contacts_workbook(dest, (dir.path() / "tree").string(), "contacts", contacts.dump());
  }

  test_util::TempDir dir;
};

TEST_F(ContactsWorkbookTest, PicturesSitInColumnCOfTheirRowsAndAreSavedOnce) {
  const json hashes = make_avatars({"17:png", "5:jpeg"});
  const json contacts = json::array({
      {{"ID", 17}, {"LastName", "Li"}, {"FirstName", "Lei"}, {"HasAvatar", true},
       {"Phones", json::array({{{"Label", "mobile"}, {"Value", "1"}}, {{"Label", ""}, {"Value", "2"}}})},
       {"Phone", "not shown"}},
      {{"ID", 3}, {"FirstName", "Anna"}, {"HasAvatar", true}, {"Phone", "555"},
       {"Addresses", json::array({{{"Label", "home"}, {"Value", "Main St 1\nTown\n  Land"}}})}},
      {{"ID", 4}, {"AvatarID", 5}, {"Organization", "Org"}, {"HasAvatar", true}, {"Note", "n"}},
      {{"ID", 6}, {"AvatarID", 5}, {"HasAvatar", false}},  // same key: the picture shows all the same
  });
  const auto res = run(contacts);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->path, target());

  const fs::path avatars = dir.path() / "Contacts" / "avatars";
  EXPECT_TRUE(fs::exists(avatars / "Li Lei.png"));
  EXPECT_TRUE(fs::exists(avatars / "contact_4.jpg"));  // the company plays no part in the name
  EXPECT_EQ(std::distance(fs::directory_iterator(avatars), fs::directory_iterator()), 2);

  const json s = testing::read_workbook(TOBRIN_WORKBOOKS_ORACLE_DIR, target())["sheets"][0];
  EXPECT_EQ(s["name"], "contacts");
  const json& rows = s["rows"];
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], json({"Name", "Avatar", "Avatar Picture", "Nickname", "Company", "Job Title", "Department", "Phone",
                           "Email", "URL", "Address", "Note"}));
  EXPECT_EQ(rows[1][0], "Li Lei");
  EXPECT_EQ(rows[1][1], "avatars/Li Lei.png");
  EXPECT_EQ(rows[1][2], "");
  EXPECT_EQ(rows[1][7], "mobile: 1\n2");
  EXPECT_EQ(rows[2][0], "Anna");
  EXPECT_EQ(rows[2][1], "");  // no picture stored for 3
  EXPECT_EQ(rows[2][7], "555");
  EXPECT_EQ(rows[2][10], "home: Main St 1 Town Land");
  EXPECT_EQ(rows[3][1], rows[4][1]);
  EXPECT_EQ(rows[3][4], "Org");

  std::map<int, std::string> pictures;  // 0-based row -> hash
  for (const auto& img : s["images"]) {
    EXPECT_EQ(img["col"], 2);
    pictures[img["row"].get<int>()] = img["sha256"];
  }
  EXPECT_EQ(pictures, (std::map<int, std::string>{{1, hashes["17"]}, {3, hashes["5"]}, {4, hashes["5"]}}));
  EXPECT_EQ(s["heights"], json({{"2", 84.0}, {"4", 84.0}, {"5", 84.0}}));
}

TEST_F(ContactsWorkbookTest, NoContactsGiveTheHeaderAloneAndNoFolder) {
  make_avatars({"1:png"});
  ASSERT_TRUE(run(json::array()));
  const json s = testing::read_workbook(TOBRIN_WORKBOOKS_ORACLE_DIR, target())["sheets"][0];
  EXPECT_EQ(s["rows"].size(), 1u);
  EXPECT_FALSE(fs::exists(dir.path() / "Contacts"));
}

TEST_F(ContactsWorkbookTest, CancelledDialogReadsAndWritesNothing) {
  dest.answer({"", ""});
  const auto res = build_contacts_workbook(dest, (dir.path() / "tree").string(), "contacts", "[]");
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->cancelled());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace tobrin::unback::workbooks
