#include "unback/readers/personal/accounts.h"

#include "testing/test_util/read_result.h"
#include "unback/readers/personal/testing/personal_test_env.h"

namespace tobrin::unback::personal {
namespace {

using test_util::error_text;
using test_util::records_json;

constexpr const char* kAccountsDb = "var/mobile/Library/Accounts/Accounts3.sqlite";

const std::string kSchema =
    "CREATE TABLE ZACCOUNTTYPE(Z_PK INTEGER PRIMARY KEY, ZACCOUNTTYPEDESCRIPTION TEXT, ZIDENTIFIER TEXT);"
    "CREATE TABLE ZACCOUNT(Z_PK INTEGER PRIMARY KEY, ZACCOUNTDESCRIPTION TEXT, ZUSERNAME TEXT, ZIDENTIFIER TEXT,"
    " ZOWNINGBUNDLEID TEXT, ZACCOUNTTYPE INTEGER, ZACTIVE INTEGER, ZAUTHENTICATED INTEGER, ZVISIBLE INTEGER,"
    " ZPARENTACCOUNT INTEGER, ZDATE REAL);"
    "INSERT INTO ZACCOUNTTYPE VALUES(1, 'CalDAV', 'com.apple.account.CalDAV'), (2, 'iCloud', 'com.apple.account.AppleAccount');";

struct CountingNames {
  AppNames names;
  int asked = 0;
  AppNamesSource source() {
    return [this] {
      ++asked;
      return std::make_shared<const AppNames>(names);
    };
  }
};

class AccountsTest : public PersonalTest {};

TEST_F(AccountsTest, RowsKeepQueryOrderAndTakeNamesByExactBundleId) {
  make_db(in_tree(kAccountsDb),
          kSchema +
              "INSERT INTO ZACCOUNT VALUES(3, 'Holiday Calendar', NULL, 'id-3', 'com.apple.mobilecal', 1, 1, 0, 1, NULL, 0);"
              "INSERT INTO ZACCOUNT VALUES(1, 'iCloud', 'me@example.com', 'id-1', 'com.apple.Preferences', 2, 1, 1, 0, NULL, 0);"
              "INSERT INTO ZACCOUNT VALUES(2, 'iCloud', 'me@example.com', 'id-1', 'com.apple.Preferences', 2, 1, 1, 0, NULL, 0);"
              "INSERT INTO ZACCOUNT VALUES(4, 'Case', 'u', 'id-4', 'COM.APPLE.MOBILECAL', 9, 0, 0, 0, NULL, 0);"
              "INSERT INTO ZACCOUNT VALUES(5, 'Spaces', 'u', 'id-5', ' com.apple.mobilecal ', 1, 0, 0, 0, NULL, 0);"
              "INSERT INTO ZACCOUNT VALUES(6, 'None', 'u', 'id-6', NULL, 1, 0, 0, 0, NULL, 0);"
              "INSERT INTO ZACCOUNT VALUES(7, 'No flag', 'u', 'id-7', 'x', 1, NULL, 0, 0, NULL, 0);");
  CountingNames names{{{"com.apple.mobilecal", "Calendar"}, {"com.apple.Preferences", "Settings"}, {"", "blank"}}};
  const auto r = read_accounts(tree(), names.source());
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(names.asked, 1);
  ASSERT_EQ(records_json(r).size(), 6u);  // the row with a NULL flag is unreadable
  EXPECT_EQ(records_json(r)[0].dump(),
            R"({"ID":1,"Description":"iCloud","Username":"me@example.com","Identifier":"id-1","Type":"iCloud",)"
            R"("TypeID":"com.apple.account.AppleAccount","OwningBundle":"com.apple.Preferences","OwningName":"Settings",)"
            R"("Active":1,"Authenticated":1,"Visible":0})");
  EXPECT_EQ(records_json(r)[1]["ID"], 2);
  EXPECT_EQ(records_json(r)[1]["OwningName"], "Settings");
  EXPECT_EQ(records_json(r)[2]["ID"], 3);
  EXPECT_EQ(records_json(r)[2]["Username"], "");
  EXPECT_EQ(records_json(r)[2]["OwningName"], "Calendar");
  EXPECT_EQ(records_json(r)[3]["OwningName"], "");  // case differs
  EXPECT_EQ(records_json(r)[3]["Type"], "");        // no such type row
  EXPECT_EQ(records_json(r)[4]["OwningName"], "");  // spaces differ
  EXPECT_EQ(records_json(r)[5]["OwningBundle"], "");
  EXPECT_EQ(records_json(r)[5]["OwningName"], "");
}

TEST_F(AccountsTest, MissingDataIsAnEmptyListAndAnotherLayoutAnErrorWithoutAskingForNames) {
  CountingNames names;
  const auto missing = read_accounts(tree(), names.source());
  EXPECT_TRUE(missing);
  EXPECT_EQ(records_json(missing).dump(), "[]");

  make_db(in_tree(kAccountsDb), "CREATE TABLE Other(x);");
  const auto no_table = read_accounts(tree(), names.source());
  EXPECT_FALSE(no_table);
  EXPECT_NE(error_text(no_table).find("no such table: ZACCOUNT"), std::string::npos) << error_text(no_table);

  std::filesystem::remove(in_tree(kAccountsDb));
  make_db(in_tree(kAccountsDb), "CREATE TABLE ZACCOUNTTYPE(Z_PK INTEGER PRIMARY KEY); CREATE TABLE ZACCOUNT(Z_PK INTEGER PRIMARY KEY);");
  const auto no_column = read_accounts(tree(), names.source());
  EXPECT_FALSE(no_column);
  EXPECT_NE(error_text(no_column).find("no such column"), std::string::npos) << error_text(no_column);
  EXPECT_EQ(names.asked, 0);
}

TEST_F(AccountsTest, ADamagedDatabaseIsAnError) {
  std::filesystem::create_directories(in_tree(kAccountsDb).parent_path());
  std::ofstream(in_tree(kAccountsDb)) << "this is not a database, only some text that is long enough to be read";
  const auto r = read_accounts(tree(), nullptr);
  EXPECT_FALSE(r);
  EXPECT_NE(error_text(r).find("not a database"), std::string::npos) << error_text(r);
}

TEST_F(AccountsTest, NoNamesLeaveOwningNamesEmpty) {
  make_db(in_tree(kAccountsDb), kSchema + "INSERT INTO ZACCOUNT VALUES(1, 'a', 'b', 'c', 'com.apple.mobilecal', 1, 1, 1, 1, NULL, 0);");
  const auto r = read_accounts(tree(), [] { return std::shared_ptr<const AppNames>(); });
  ASSERT_TRUE(r);
  ASSERT_EQ(records_json(r).size(), 1u);
  EXPECT_EQ(records_json(r)[0]["OwningName"], "");
}

}  // namespace
}  // namespace tobrin::unback::personal
