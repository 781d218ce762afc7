#include "unback/export/table_builder.h"

#include <gtest/gtest.h>

#include "i18n/catalogue.h"
#include "unback/export/testing/english_utc_test.h"

namespace tobrin::unback::export_ {
namespace {

using Rows = std::vector<std::vector<std::string>>;

RecordLabels test_labels() {
  return {[](std::int64_t p) { return "prio" + std::to_string(p); },
          [](std::int64_t t) { return "type" + std::to_string(t); },
          [](std::string_view jid) { return std::string(jid.substr(0, jid.find('@'))); }};
}

class TableBuilderTest : public EnglishUtcTest {
 protected:
  ExportTable build(std::string_view type, std::string_view payload, const ExportMedia& media = {}) {
    return MUST(build_export_table(type, payload, media, test_labels()));
  }
};

struct KindCase {
  const char* type;
  const char* payload;
  std::size_t columns;
  Rows rows;  // in English
};

TEST_F(TableBuilderTest, EveryKindInBothLanguages) {
  ExportMedia media;
  media.sms_attachments = {{5, "media/x.jpg"}};
  media.contact_avatars = {{7, "avatars/Smith John.jpg"}};
  media.note_bodies = {{3, "body from media"}};
  media.note_images = {{3, {"media/i1.png", "media/i2.png"}}};
  media.photo_files = {{1, "media/IMG_1.HEIC"}};
  media.live_clips = {{1, "media/IMG_1.MOV"}};
  media.voice_memo_files = {"media/memo.m4a"};
  const KindCase cases[] = {
      {"sms",
       R"([{"ID":1,"Date":1700000000,"Peer":"+1","Sender":"me@x","IsFromMe":true,"Text":"hi","Attachments":[{"ID":5,"Filename":"x.jpg","IsImage":true},{"ID":6,"Filename":"a.pdf"}]},{"ID":2,"Peer":"Family","Sender":"+2","Text":"yo"}])",
       6,
       {{"2023-11-14 22:13", "+1", "me@x", "Sent", "hi", "Image: media/x.jpg\nAttachment: a.pdf"},
        {"", "Family", "+2", "Received", "yo", ""}}},
      {"notes", R"([{"ID":3,"Title":"T","Modified":0,"Body":"b"},{"ID":4,"Snippet":"s"}])", 5,
       {{"T", "", "body from media", "media/i1.png; media/i2.png", ""}, {"", "", "s", "", ""}}},
      {"contacts",
       R"([{"ID":7,"FirstName":"John","LastName":"Smith","Phone":"1","Phones":[{"Label":"home","Value":"2"}],"Addresses":[{"Label":"","Value":"a\n  b"}]},{"ID":8,"FirstName":"Ann","Phone":"9","AvatarID":7}])",
       11,
       {{"Smith John", "", "", "", "", "home: 2", "", "", "a b", "", "avatars/Smith John.jpg"},
        {"Ann", "", "", "", "", "9", "", "", "", "", "avatars/Smith John.jpg"}}},
      {"calendar",
       R"([{"Title":"Meet","Start":1700000000,"End":0,"IsUser":true,"Notes":"n"},{"Title":"Trip","Start":1735603200,"End":1735862400,"AllDay":true}])",
       5, {{"Local Calendar", "Meet", "2023-11-14 22:13", "", "n"}, {"System Calendar", "Trip", "2024-12-31", "2025-01-02", ""}}},
      {"reminders", R"([{"List":"L","Title":"T","Completed":true,"Priority":1,"Due":0,"Created":1700000000}])", 7,
       {{"L", "T", "", "Completed", "prio1", "", "2023-11-14 22:13"}}},
      {"tcc",
       R"([{"Service":"kTCCServiceCamera","Client":"com.a","ClientName":"","AuthValue":2},{"Service":"kTCCServiceNew","Client":"c","ClientName":"App","AuthValue":1}])",
       4, {{"Camera", "com.a", "Allowed", ""}, {"kTCCServiceNew", "App", "", ""}}},
      {"safari", R"([{"Title":"t","URL":"u"}])", 2, {{"t", "u"}}},
      {"safari-history", R"([{"Title":"t","URL":"u","VisitTime":1700000000}])", 3, {{"t", "u", "2023-11-14 22:13"}}},
      {"safari-tabs", R"([{"Title":"t","URL":"u","Folder":"f","Hidden":1}])", 4, {{"t", "u", "f", "Yes"}}},
      {"callhistory",
       R"([{"Address":"1","Originated":1,"Answered":0,"Duration":65,"Date":1700000000,"CallType":1},{"Address":"2","Originated":0,"Answered":1},{"Address":"3"}])",
       6,
       {{"1", "", "Outgoing", "type1", "1:05", "2023-11-14 22:13:20"},
        {"2", "", "Incoming", "type0", "0:00", ""},
        {"3", "", "Missed", "type0", "0:00", ""}}},
      {"whatsapp-calls",
       R"([{"JID":"123@s.whatsapp.net","Name":"N","Incoming":true,"Duration":5,"Time":1700000000,"Details":[{"Incoming":false,"Video":true,"Duration":61},{"Missed":true,"Incoming":true},{"Duration":1}]},{"JID":"g","Name":"G","Missed":true}])",
       6,
       {{"123", "N", "Outgoing", "Video", "1:01", ""},
        {"123", "N", "Incoming", "Voice", "Missed", ""},
        {"123", "N", "Outgoing", "Voice", "0:01", ""},
        {"g", "G", "Outgoing", "Voice", "Missed", ""}}},
      {"installed-apps", R"([{"DisplayName":"D","BundleID":"b","Version":"1","AppType":"User"}])", 4, {{"D", "b", "1", "User"}}},
      {"homescreen",
       R"([{"Dock":[{"Name":"F","Type":"folder","Page":-1,"Items":[{"Name":"A","Type":"app","BundleID":"a","Page":-1},{"Name":"B","Type":"App","Page":-1}]}],"Pages":[{"Index":9,"Items":[{"Name":"C","Type":"widget","Page":1,"Row":0,"Column":0}]},{"Index":1,"Items":[{"Name":"D","Type":"webclip","Page":2,"Row":3,"Column":1}]}]}])",
       8,
       {{"Dock", "", "", "", "F", "", "Folder", ""},
        {"Dock", "", "", "", "A", "a", "App", "F"},
        {"Dock", "", "", "", "B", "", "Unknown", "F"},
        {"Page", "1", "1", "1", "C", "", "Widget", ""},
        {"Page", "2", "4", "2", "D", "", "Web Clip", ""}}},
      {"keychain", R"([{"Class":"genp","Service":"s","Account":"a","Secret":"p","Label":"l","AccessGroup":"g","Protection":"ak","IsLogin":true}])",
       7, {{"genp", "s", "a", "p", "l", "g", "ak"}}},
      {"accounts",
       R"([{"Description":"iCloud","Username":"u","Type":"t","TypeID":"id","OwningName":"Mail","OwningBundle":"com.m","Active":1,"Authenticated":0,"Visible":5},{"OwningBundle":"com.x"}])",
       8, {{"iCloud", "u", "t", "id", "Mail (com.m)", "Yes", "No", "Yes"}, {"", "", "", "", "com.x", "No", "No", "No"}}},
      {"photos",
       R"([{"ID":1,"Filename":"IMG_1.HEIC","Directory":"DCIM/100APPLE","Width":4032,"Height":3024,"Size":1536,"Duration":0,"Kind":0,"IsLive":true},{"ID":2,"Filename":"v.mov","OriginalName":"Trip.mov","Directory":"DCIM\\101","Width":10,"Height":0,"Duration":2.5,"Kind":1}])",
       10,
       {{"IMG_1.HEIC", "media/IMG_1.HEIC", "media/IMG_1.MOV", "DCIM/100APPLE", "", "Photo", "4032\xC3\x97" "3024", "1.5 KB", "", "Live"},
        {"Trip.mov", "DCIM/101/v.mov", "", "DCIM\\101", "", "Video", "", "", "0:03", ""}}},
      {"voicememos", R"([{"Title":"m","Folder":"f","Duration":0,"Path":"p1"},{"Title":"n","Duration":59.6,"Path":"p2"}])", 5,
       {{"m", "f", "0:00", "", "media/memo.m4a"}, {"n", "", "1:00", "", "p2"}}},
  };
  ASSERT_EQ(std::size(cases), std::size(kTableDataTypes));
  for (const auto& c : cases) {
    ASSERT_TRUE(i18n::select_language("en-US"));
    const ExportTable t = build(c.type, c.payload, media);
    EXPECT_EQ(t.header_keys.size(), c.columns) << c.type;
    EXPECT_EQ(t.headers.size(), c.columns) << c.type;
    for (std::size_t i = 0; i < t.header_keys.size(); ++i) {
      EXPECT_NE(t.headers[i], t.header_keys[i]) << c.type << ": no catalogue text for " << t.header_keys[i];
      EXPECT_NE(i18n::localize_in("zh-CN", t.header_keys[i]), t.header_keys[i]) << t.header_keys[i];
    }
    EXPECT_EQ(t.rows, c.rows) << c.type;
    for (const auto& row : t.rows) EXPECT_EQ(row.size(), c.columns) << c.type;

    ASSERT_TRUE(i18n::select_language("zh-CN"));
    const ExportTable zh = build(c.type, c.payload, media);
    for (std::size_t i = 0; i < zh.header_keys.size(); ++i)
      EXPECT_EQ(zh.headers[i], i18n::localize_in("zh-CN", zh.header_keys[i])) << c.type;
    EXPECT_EQ(zh.rows.size(), c.rows.size()) << c.type;
  }
}

// An all-day event is stored as the UTC midnights of its dates: its cells
// are those dates in every zone (a local rendering puts it a day early west
// of UTC), its end the last day it covers, whether stored as the midnight
// after it or a second before.
TEST_F(TableBuilderTest, AllDayEventsAreTheirDatesInEveryZone) {
  const char* payload =
      R"([{"Start":1735603200,"End":1735689600,"AllDay":true},{"Start":1735603200,"End":1735689599,"AllDay":true},)"
      R"({"Start":1735603200,"End":1735603200,"AllDay":true},{"Start":1735603200,"End":0,"AllDay":true},)"
      R"({"Start":1735603200,"End":1735689600}])";
  const std::pair<const char*, const char*> zones[] = {{"America/Los_Angeles", "2024-12-30 16:00"},
                                                       {"Asia/Tokyo", "2024-12-31 09:00"}};
  for (const auto& [zone, timed_start] : zones) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    const ExportTable t = build("calendar", payload);
    ASSERT_EQ(t.rows.size(), 5u);
    for (int i : {0, 1, 2}) {
      EXPECT_EQ(t.rows[i][2], "2024-12-31") << zone << " " << i;
      EXPECT_EQ(t.rows[i][3], "2024-12-31") << zone << " " << i;
    }
    EXPECT_EQ(t.rows[3][3], "") << zone;
    EXPECT_EQ(t.rows[4][2], timed_start) << zone;  // an event at a time stays local
  }
}

TEST_F(TableBuilderTest, LabelCellsFollowTheLanguage) {
  ASSERT_TRUE(i18n::select_language("zh-CN"));
  const ExportTable t = build("callhistory", R"([{"Originated":1}])");
  EXPECT_EQ(t.rows[0][2], i18n::localize_in("zh-CN", "export_call_outgoing"));
  EXPECT_NE(t.rows[0][2], "Outgoing");
}

TEST_F(TableBuilderTest, UnknownTypesAndBadPayloads) {
  for (const char* type : {"health", "", "whatsapp-messages", "SMS", "keychain "}) {
    auto r = build_export_table(type, "[]", {}, test_labels());
    ASSERT_FALSE(r.has_value()) << type;
    EXPECT_NE(r.error().text().find(std::string("\"") + type + "\""), std::string::npos) << r.error().text();
  }
  for (const char* payload : {"[", "{}", "[1]", R"([{"Title":5}])", R"([{"Start":1.5}])", R"([{"IsUser":"yes"}])",
                              R"([{"End":18446744073709551615}])"}) {
    auto r = build_export_table("calendar", payload, {}, test_labels());
    EXPECT_FALSE(r.has_value()) << payload;
  }
  for (const char* payload : {"[]", "null", " [ ] "}) {
    const ExportTable t = build("contacts", payload);
    EXPECT_EQ(t.headers.size(), 11u);
    EXPECT_TRUE(t.rows.empty());
  }
  EXPECT_EQ(build("safari", R"([null,{"Title":null}])").rows, (Rows{{"", ""}, {"", ""}}));
}

// A payload field of the wrong type names the first one read and where it is.
TEST_F(TableBuilderTest, APayloadMisfitNamesTheFirstFieldRead) {
  struct Case {
    const char* type;
    const char* payload;
    const char* error;
  };
  const Case misfits[] = {
      {"calendar", "{}", "export table: payload: a object where a list belongs"},
      {"calendar", "[{},1]", "export table: payload[1]: a number where a record belongs"},
      {"calendar", R"([{"Title":5}])", R"(export table: payload[0]: field "Title" is a number, not a text)"},
      {"calendar", R"([{"Title":5,"Start":"x"}])",
       R"(export table: payload[0]: field "Start" is a string, not a signed 64-bit integer)"},
      {"calendar", R"([{"End":18446744073709551615}])",
       R"(export table: payload[0]: field "End" is a number, not a signed 64-bit integer)"},
      {"calendar", R"([{},{"IsUser":"yes"},{"Title":1}])",
       R"(export table: payload[1]: field "IsUser" is a string, not a boolean)"},
      {"photos", R"([{"Duration":"1"}])", R"(export table: payload[0]: field "Duration" is a string, not a number)"},
      {"sms", R"([{"Attachments":{}}])", R"(export table: payload[0]: field "Attachments" is a object, not a list)"},
      {"sms", R"([{"Attachments":[{},3]}])", "export table: payload[0].Attachments[1]: a number where a record belongs"},
      {"sms", R"([{"Attachments":[{"ID":"1"}],"Date":"d"}])",
       R"(export table: payload[0].Attachments[0]: field "ID" is a string, not a signed 64-bit integer)"},
  };
  for (const Case& c : misfits) {
    auto r = build_export_table(c.type, c.payload, {}, test_labels());
    ASSERT_FALSE(r.has_value()) << c.payload;
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(r.error().root_kind(), ErrorKind::kMalformed) << c.payload;
  }
}

TEST_F(TableBuilderTest, NestedFoldersGoDepthFirstAndAreBounded) {
  const ExportTable t = build("homescreen",
                              R"([{"Pages":[{"Items":[{"Name":"Outer","Type":"folder","Page":1,"Items":[{"Name":"Inner","Type":"folder","Page":1,"Items":[{"Name":"App","Type":"app","Page":1}]}]},{"Name":"Next","Type":"app","Page":1}]}]}])");
  ASSERT_EQ(t.rows.size(), 4u);
  EXPECT_EQ(t.rows[0][4], "Outer");
  EXPECT_EQ(t.rows[0][7], "");
  EXPECT_EQ(t.rows[1][7], "Outer");
  EXPECT_EQ(t.rows[2][4], "App");
  EXPECT_EQ(t.rows[2][7], "Inner");
  EXPECT_EQ(t.rows[3][7], "");
  std::string deep = R"({"Name":"x","Type":"app"})";
  for (int i = 0; i < 40; ++i) deep = R"({"Name":"f","Type":"folder","Items":[)" + deep + "]}";
  auto r = build_export_table("homescreen", R"([{"Dock":[)" + deep + "]}]", {}, test_labels());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("nested deeper"), std::string::npos);
  // Whichever comes first is the error: the depth, or a field read before it.
  auto after = build_export_table("homescreen", R"([{"Dock":[)" + deep + R"(,{"Page":"x"}]}])", {}, test_labels());
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().text(), "export table: home screen: folders nested deeper than 32 levels");
  auto before = build_export_table("homescreen", R"([{"Dock":[{"Name":7},)" + deep + "]}]", {}, test_labels());
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().text(), R"(export table: payload[0].Dock[0]: field "Name" is a number, not a text)");
}

}  // namespace
}  // namespace tobrin::unback::export_
