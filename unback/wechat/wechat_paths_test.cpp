#include "unback/wechat/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "i18n/catalogue.h"
#include "testing/test_util/sentinel_folder.h"
#include "unback/wechat/accounts.h"
#include "unback/wechat/testing/wechat_test_env.h"
#include "unback/wechat/wechat_service.h"
#include "unback/wechat/wechat_words.h"

namespace tobrin::unback::wechat {
namespace {

class WeChatPathsTest : public WeChatTreeTest {};

TEST_F(WeChatPathsTest, Md5MatchesPythonHashlib) {
  for (const std::string s : {"", "wxid_owner_a", "12345@chatroom", "微信用户", "0:12"}) {
    const auto out = test_util::run_program(
        {"/usr/bin/python3", "-c", "import hashlib,sys;print(hashlib.md5(sys.argv[1].encode()).hexdigest())", s});
    EXPECT_EQ(md5_hex(s) + "\n", out.out) << s;
  }
}

TEST_F(WeChatPathsTest, AccountFolderNames) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {md5_hex("x"), true},
      {std::string(32, '0'), false},   // the placeholder folder
      {std::string(32, 'F'), false},   // upper-case hexadecimal
      {std::string(31, 'a'), false},
      {std::string(33, 'a'), false},
      {std::string(31, 'a') + "g", false},
      {"..", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_wechat_account_dir_name(c.name), c.ok) << c.name;
}

TEST_F(WeChatPathsTest, AnAccountIdOfTheWrongFormIsRefusedWithTheCatalogueText) {
  for (const std::string& id : std::vector<std::string>{"..", "../../../etc", std::string(32, 'A'), std::string(32, '0')}) {
    auto dir = resolve_wechat_account_dir(tree(), id);
    ASSERT_FALSE(dir) << id;
    EXPECT_EQ(dir.error().text(), kErrInvalidAccount);
    const auto r = read_wechat_friends(tree(), id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().text(), kErrInvalidAccount);
  }
  auto ok = resolve_wechat_account_dir(tree(), account_a());
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, dir_a());
}

TEST_F(WeChatPathsTest, RowCountsQuoteTheNameAndNeedTheirTable) {
  const auto tmp = own_dir_.path() / "q.sqlite";
  ASSERT_EQ(test_util::run_program({"/usr/bin/python3", "-c",
                                    "import sqlite3,sys;c=sqlite3.connect(sys.argv[1]);"
                                    "c.executescript('CREATE TABLE \"we\"\"ird\" (x); INSERT INTO \"we\"\"ird\" VALUES (1),(2);');"
                                    "c.commit()",
                                    tmp.string()})
                .exit_code,
            0);
  const std::string dir = own_dir_.path().string();
  EXPECT_EQ(MUST(count_wechat_rows(dir, "q.sqlite", "we\"ird")), 2);
  EXPECT_EQ(MUST(count_wechat_rows(dir, "none.sqlite", "we\"ird")), 0);
  // A database without the table it should hold cannot be read.
  const auto missing = count_wechat_rows(dir, "q.sqlite", "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "backup data cannot be read: q.sqlite: no table \"missing\"");
  EXPECT_FALSE(std::filesystem::exists(own_dir_.path() / "none.sqlite"));
}

TEST_F(WeChatPathsTest, MessageTablesComeFromTheSortedDatabasesAndTheFirstWins) {
  const auto tables = MUST(scan_wechat_message_tables(dir_a()));
  std::vector<std::string> seen;
  for (const auto& t : tables) seen.push_back(std::filesystem::path(t.db_path).filename().string() + ":" + t.table);
  const std::vector<std::string> want{
      "message_1.sqlite:Chat_" + md5_hex("wxid_bob"), "message_1.sqlite:Chat_" + md5_hex("12345@chatroom"),
      "message_1.sqlite:Chat_" + md5_hex("999@chatroom"), "message_2.sqlite:Chat_" + md5_hex("wxid_bob"),
      "message_2.sqlite:Chat_" + md5_hex(kOwnerA)};
  EXPECT_EQ(seen, want);
  auto bob = MUST(find_wechat_chat_table(dir_a(), "wxid_bob"));
  ASSERT_TRUE(bob);
  EXPECT_EQ(std::filesystem::path(bob->db_path).filename(), "message_1.sqlite");
  EXPECT_EQ(bob->rel, "DB/message_1.sqlite");
  EXPECT_FALSE(MUST(find_wechat_chat_table(dir_a(), "WXID_BOB")));  // another MD5
  EXPECT_EQ(MUST(count_wechat_messages(dir_a())), 450 + 6 + 0 + 1 + 1);
}

TEST_F(WeChatPathsTest, PatternCharactersInTheTreePathDoNotBreakTheGlob) {
  const auto odd = own_dir_.path() / "odd [x] *?";
  make_wechat_tree(odd);
  const auto dir = resolve_wechat_account_dir(odd.string(), account_a());
  ASSERT_TRUE(dir);
  EXPECT_EQ(MUST(scan_wechat_message_tables(*dir)).size(), 5u);
}

TEST_F(WeChatPathsTest, AccountsAreListedByMessagesWithNamesFromAnyContactList) {
  auto accounts = list_wechat_accounts(tree());
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 2u);  // the placeholder, upper-case and empty folders are left out
  const auto& a = (*accounts)[0];
  EXPECT_EQ(a.ID, account_a());
  EXPECT_EQ(a.RelativePath, "Apps/com.tencent.xin/Documents/" + account_a());
  EXPECT_EQ(a.ContactCount, 10);
  EXPECT_EQ(a.ConversationCount, 10);
  EXPECT_EQ(a.MessageCount, 458);
  EXPECT_EQ(a.Name, "Alice");  // its own contact list names it first
  EXPECT_TRUE(a.AvatarDataURL.starts_with("data:image/jpeg;base64,")) << a.AvatarDataURL.substr(0, 40);
  const auto& b = (*accounts)[1];
  EXPECT_EQ(b.ID, account_b());
  EXPECT_EQ(b.MessageCount, 1);
  EXPECT_EQ(b.ContactCount, 2);
  EXPECT_EQ(b.ConversationCount, 0);
  EXPECT_EQ(b.Name, "Bea");  // no nickname: the remark
  EXPECT_EQ(b.AvatarDataURL, "");
}

TEST_F(WeChatPathsTest, OneAccountIsNotNamedAndEqualCountsSortById) {
  const auto t = fresh_tree();
  const auto docs = wechat_documents_dir(t);
  std::filesystem::remove_all(docs + "/" + account_a());
  auto one = list_wechat_accounts(t);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].Name, "");
  // A copy of B under a smaller ID has the same counts: the ID decides.
  const std::string small(32, '1');
  std::filesystem::copy(docs + "/" + account_b(), docs + "/" + small, std::filesystem::copy_options::recursive);
  auto two = list_wechat_accounts(t);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].ID, small);
  EXPECT_EQ((*two)[1].ID, account_b());
}

// An account folder or a database reached through a link that leaves the
// tree is outside: the folder is refused, the database missing. The folder
// beside the tree stays as it was.
TEST_F(WeChatPathsTest, FoldersAndDatabasesOutsideTheTreeAreNotRead) {
  namespace fs = std::filesystem;
  const auto t = fresh_tree();
  const fs::path docs = wechat_documents_dir(t);
  const fs::path outside = own_dir_.path() / "outside";
  fs::create_directories(outside / "empty");
  fs::rename(docs / account_b(), outside / account_b());
  const fs::path a = docs / account_a();
  fs::copy(a / "DB", outside / "DB", fs::copy_options::recursive);
  const auto before = test_util::folder_snapshot(outside);

  fs::create_symlink(outside / account_b(), docs / account_b());
  auto b = resolve_wechat_account_dir(t, account_b());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(), kErrAccountOutside);
  const auto friends_b = read_wechat_friends(t, account_b());
  ASSERT_FALSE(friends_b);
  EXPECT_EQ(friends_b.error().text(), kErrAccountOutside);

  const auto count_a = [&] {
    auto accounts = list_wechat_accounts(t);
    EXPECT_TRUE(accounts);
    EXPECT_EQ(accounts->size(), 1u);  // never B
    return accounts->empty() ? WeChatAccount{} : accounts->front();
  };
  EXPECT_EQ(count_a().MessageCount, 458);
  fs::remove(a / "DB/message_1.sqlite");
  fs::create_symlink(outside / "DB/message_1.sqlite", a / "DB/message_1.sqlite");
  fs::remove(a / std::string(words::kContactDb));
  fs::create_symlink("../../../../../../outside/DB/WCDB_Contact.sqlite", a / std::string(words::kContactDb));
  ASSERT_TRUE(fs::is_regular_file(a / std::string(words::kContactDb)));  // the link itself works
  const WeChatAccount cut = count_a();
  EXPECT_EQ(cut.MessageCount, 2);  // message_2 alone
  EXPECT_EQ(cut.ContactCount, 0);
  const auto friends_a = read_wechat_friends(t, account_a());
  ASSERT_TRUE(friends_a) << friends_a.error().message();
  EXPECT_TRUE(friends_a->empty());
  // A link that stays inside the account is followed.
  fs::remove(a / "DB/message_1.sqlite");
  fs::rename(a / "DB/message_2.sqlite", a / "DB/kept.sqlite");
  fs::create_symlink("kept.sqlite", a / "DB/message_2.sqlite");
  EXPECT_EQ(count_a().MessageCount, 2);
  EXPECT_EQ(test_util::folder_snapshot(outside), before);
}

TEST_F(WeChatPathsTest, NoWeChatFolderIsAnEmptyList) {
  const auto r = list_wechat_accounts((own_dir_.path() / "nothing").string());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->empty());
}

}  // namespace
}  // namespace tobrin::unback::wechat
