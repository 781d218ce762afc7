#include "unback/readers/personal/privacy.h"

#include "testing/test_util/read_result.h"
#include "unback/readers/personal/testing/personal_test_env.h"

namespace tobrin::unback::personal {
namespace {

using test_util::error_text;
using test_util::records_json;

constexpr const char* kTccDb = "var/mobile/Library/TCC/TCC.db";
constexpr const char* kCallDb = "var/mobile/Library/CallHistoryDB/CallHistory.storedata";
constexpr std::int64_t k2001 = 978307200;

const std::string kTccSchema =
    "CREATE TABLE access(service TEXT, client TEXT, client_type INTEGER, auth_value INTEGER, auth_reason INTEGER,"
    " last_modified INTEGER);";
const std::string kCallSchema =
    "CREATE TABLE ZCALLRECORD(Z_PK INTEGER PRIMARY KEY, ZADDRESS BLOB, ZNAME TEXT, ZDATE REAL, ZDURATION REAL,"
    " ZORIGINATED INTEGER, ZANSWERED INTEGER, ZCALLTYPE INTEGER, ZSERVICE_PROVIDER TEXT);";

class PrivacyTest : public PersonalTest {};

TEST_F(PrivacyTest, PermissionsTakeTheNameOfExactlyTheirClient) {
  make_db(in_tree(kTccDb), kTccSchema +
                               "INSERT INTO access VALUES('kTCCServiceCamera', 'com.example.cam', 0, 2, 1, 1700000000);"
                               "INSERT INTO access VALUES('kTCCServicePhotos', 'com.example.cam', 0, 3, 1, 0);"
                               "INSERT INTO access VALUES('kTCCServiceAddressBook', 'COM.EXAMPLE.CAM', 0, 5, 1, 0);"
                               "INSERT INTO access VALUES('kTCCServiceCalendar', 'com.example.cam ', 0, 0, 1, 7);"
                               "INSERT INTO access VALUES('kTCCServiceMicrophone', NULL, 0, 2, 1, 7);");
  int asked = 0;
  const auto r = read_permissions(tree(), [&] {
    ++asked;
    return std::make_shared<const AppNames>(AppNames{{"com.example.cam", "Camera+"}});
  });
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(records_json(r).size(), 4u);  // the NULL client makes a row unreadable
  EXPECT_EQ(records_json(r)[0].dump(),
            R"({"Service":"kTCCServiceAddressBook","Client":"COM.EXAMPLE.CAM","ClientName":"","AuthValue":5,"LastModified":0})");
  EXPECT_EQ(records_json(r)[1]["Client"], "com.example.cam ");
  EXPECT_EQ(records_json(r)[1]["ClientName"], "");
  EXPECT_EQ(records_json(r)[2]["ClientName"], "Camera+");
  EXPECT_EQ(records_json(r)[2]["LastModified"], 1700000000);
  EXPECT_EQ(records_json(r)[3]["ClientName"], "Camera+");
  EXPECT_EQ(records_json(r)[3]["AuthValue"], 3);
}

TEST_F(PrivacyTest, PermissionsOfAnOlderSchemaAndOtherFailuresAreErrors) {
  EXPECT_EQ(records_json(read_permissions(tree(), nullptr)).dump(), "[]");
  make_db(in_tree(kTccDb), "CREATE TABLE access(service TEXT, client TEXT, allowed INTEGER, last_modified INTEGER);"
                           "INSERT INTO access VALUES('kTCCServiceCamera', 'a', 1, 0);");
  const auto old = read_permissions(tree(), nullptr);
  EXPECT_FALSE(old);
  EXPECT_NE(error_text(old).find("no such column: auth_value"), std::string::npos) << error_text(old);
  std::filesystem::remove(in_tree(kTccDb));
  make_db(in_tree(kTccDb), "CREATE TABLE other(x);");
  const auto no_table = read_permissions(tree(), nullptr);
  EXPECT_FALSE(no_table);
  EXPECT_NE(error_text(no_table).find("no such table"), std::string::npos) << error_text(no_table);
}

TEST_F(PrivacyTest, CallsConvertAddressTimeAndDuration) {
  make_db(in_tree(kCallDb),
          kCallSchema +
              "INSERT INTO ZCALLRECORD VALUES(1, X'2B3439313233000000', 'Ann', 0, 59.99, 1, 0, 1, NULL);"
              "INSERT INTO ZCALLRECORD VALUES(2, X'6100620000', 'Bob', 0.9, 10, 0, 1, 8, NULL);"
              "INSERT INTO ZCALLRECORD VALUES(3, NULL, 'Cy', -5, 0, 0, 0, 16, NULL);"
              "INSERT INTO ZCALLRECORD VALUES(4, '+1 555', NULL, 100, 1, 0, 0, 1, NULL);"
              "INSERT INTO ZCALLRECORD VALUES(5, '+1 555', 'Di', 86400.7, -3.5, 0, 0, 2, NULL);");
  const auto r = read_call_history(tree());
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(records_json(r).size(), 5u);
  EXPECT_EQ(records_json(r)[0].dump(),
            R"({"ID":5,"Address":"+1 555","Name":"Di","Date":978393600,"Duration":-3,"Originated":0,"Answered":0,"CallType":2})");
  EXPECT_EQ(records_json(r)[1]["ID"], 4);
  EXPECT_EQ(records_json(r)[2]["ID"], 2);
  EXPECT_EQ(records_json(r)[2]["Address"], std::string("a\0b", 3));
  EXPECT_EQ(records_json(r)[2]["Date"], k2001);
  EXPECT_EQ(records_json(r)[3]["ID"], 1);
  EXPECT_EQ(records_json(r)[3]["Address"], "+49123");
  EXPECT_EQ(records_json(r)[3]["Date"], 0);
  EXPECT_EQ(records_json(r)[3]["Duration"], 59);
  EXPECT_EQ(records_json(r)[4]["ID"], 3);
  EXPECT_EQ(records_json(r)[4]["Address"], "");
  EXPECT_EQ(records_json(r)[4]["Date"], 0);
}

// The device keeps no name for a caller it does not know: the call stays,
// named by its number, or as unknown when it came without one.
TEST_F(PrivacyTest, CallsWithoutANameAreKeptUnderTheirNumber) {
  make_db(in_tree(kCallDb),
          kCallSchema +
              "INSERT INTO ZCALLRECORD VALUES(1, X'2B313535353031303000', NULL, 300, 20, 0, 1, 1, NULL);"
              "INSERT INTO ZCALLRECORD VALUES(2, NULL, NULL, 200, 0, 0, 0, 1, NULL);"
              "INSERT INTO ZCALLRECORD VALUES(3, '', '', 100, 0, 0, 0, 16, NULL);"
              "INSERT INTO ZCALLRECORD VALUES(4, '+1 555 0111', 'Ann', 50, 5, 1, 1, 8, NULL);");
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& c : MUST(read_call_history(tree()))) out.push_back(c.Name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"+15550100", "Unknown", "Unknown", "Ann"}));
  ASSERT_TRUE(i18n::select_language("zh-CN"));
  EXPECT_EQ(names(), (std::vector<std::string>{"+15550100", "未知", "未知", "Ann"}));
}

TEST_F(PrivacyTest, CallsOfAnotherSchemaAreErrors) {
  for (const std::string schema : {"CREATE TABLE call(ROWID INTEGER PRIMARY KEY, address TEXT);",
                                   "CREATE TABLE ZCALLRECORD(Z_PK INTEGER PRIMARY KEY, ZADDRESS TEXT);"}) {
    std::filesystem::remove(in_tree(kCallDb));
    make_db(in_tree(kCallDb), schema);
    const auto r = read_call_history(tree());
    EXPECT_FALSE(r) << schema;
    EXPECT_NE(error_text(r).find("no such"), std::string::npos) << error_text(r);
  }
}

TEST_F(PrivacyTest, CallTypeLabelsInBothLanguages) {
  const std::pair<std::int64_t, const char*> english[] = {
      {1, "Phone"}, {8, "FaceTime Video"}, {16, "FaceTime Audio"}, {0, "Other"}, {2, "Other"}, {17, "Other"}};
  for (const auto& [code, text] : english) EXPECT_EQ(call_type_label(code), text) << code;
  ASSERT_TRUE(i18n::select_language("zh-CN"));
  EXPECT_EQ(call_type_label(1), "电话");
  EXPECT_EQ(call_type_label(16), "FaceTime 音频");
  EXPECT_EQ(call_type_label(9), "其他");
}

}  // namespace
}  // namespace tobrin::unback::personal
