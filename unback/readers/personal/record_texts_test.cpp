// The texts the viewer and the export payloads read: keys, their order, what
// is left out when empty, and the number forms.
#include <gtest/gtest.h>

#include <string>

#include "unback/readers/personal/accounts.h"
#include "unback/readers/personal/calendar.h"
#include "unback/readers/personal/contacts.h"
#include "unback/readers/personal/health.h"
#include "unback/readers/personal/health_samples.h"
#include "unback/readers/personal/keychain.h"
#include "unback/readers/personal/privacy.h"
#include "unback/readers/personal/reminders.h"
#include "unback/readers/personal/safari.h"

namespace tobrin::unback::personal {
namespace {

template <class T>
std::string text_of(const T& record) {
  return to_json_record(record).dump();
}

TEST(RecordTexts, BrowserPrivacyAndAccounts) {
  EXPECT_EQ(text_of(SafariBookmark{3, "Caf\xc3\xa9", "https://a/?q=\"1\""}),
            R"({"ID":3,"Title":"Café","URL":"https://a/?q=\"1\""})");
  EXPECT_EQ(text_of(SafariHistoryItem{4, "https://b/", "B", 1700000000}),
            R"({"ID":4,"URL":"https://b/","Title":"B","VisitTime":1700000000})");
  EXPECT_EQ(text_of(SafariTab{5, "T", "https://c/", "Work", 1, -2}),
            R"({"ID":5,"Title":"T","URL":"https://c/","Folder":"Work","Hidden":1,"OrderIndex":-2})");
  EXPECT_EQ(text_of(TCCPermission{"kTCCServiceCamera", "com.x", "X", 2, 978307200}),
            R"({"Service":"kTCCServiceCamera","Client":"com.x","ClientName":"X","AuthValue":2,"LastModified":978307200})");
  EXPECT_EQ(text_of(CallRecord{1, "+33 1", "", 5, 61, 1, 0, 8}),
            R"({"ID":1,"Address":"+33 1","Name":"","Date":5,"Duration":61,"Originated":1,"Answered":0,"CallType":8})");
  EXPECT_EQ(text_of(Account{2, "D", "u", "id", "T", "com.t", "com.o", "", 1, 0, 1}),
            R"({"ID":2,"Description":"D","Username":"u","Identifier":"id","Type":"T","TypeID":"com.t",)"
            R"("OwningBundle":"com.o","OwningName":"","Active":1,"Authenticated":0,"Visible":1})");
  EXPECT_EQ(text_of(KeychainItem{"genp", "s", "a", "l", "g", "ak", "2024-01-01", "", "\x01secret", true}),
            R"({"Class":"genp","Service":"s","Account":"a","Label":"l","AccessGroup":"g","Protection":"ak",)"
            R"("Created":"2024-01-01","Modified":"","Secret":"\u0001secret","IsLogin":true})");
}

TEST(RecordTexts, CalendarRemindersAndContacts) {
  EXPECT_EQ(text_of(CalendarEvent{7, "E", 0, 86400, "n", true, false}),
            R"({"ID":7,"Title":"E","Start":0,"End":86400,"Notes":"n","IsUser":true,"AllDay":false})");
  EXPECT_EQ(text_of(Reminder{8, "R", "", "L", false, true, 1, 0, 2, 3}),
            R"({"ID":8,"Title":"R","Notes":"","List":"L","Completed":false,"Flagged":true,"Priority":1,"Due":0,)"
            R"("Created":2,"CompletedAt":3})");
  Contact bare;
  bare.ID = 1;
  EXPECT_EQ(text_of(bare),
            R"({"ID":1,"FirstName":"","LastName":"","Organization":"","Phone":"","HasAvatar":false,"AvatarID":0})");
  Contact full{2, "F", "L", "O", "1", "N", "J", "D", "x\ny", {{"home", "1", {}}}, {{"", "e@x", {}}},
               {}, {{"work", "S\nC", {{"Street", "S"}, {"City", "C"}}}}, true, 9};
  EXPECT_EQ(text_of(full),
            R"({"ID":2,"FirstName":"F","LastName":"L","Organization":"O","Phone":"1","Nickname":"N","JobTitle":"J",)"
            R"("Department":"D","Note":"x\ny","Phones":[{"Label":"home","Value":"1"}],"Emails":[{"Label":"","Value":"e@x"}],)"
            R"("Addresses":[{"Label":"work","Value":"S\nC","Components":[{"Key":"Street","Value":"S"},)"
            R"({"Key":"City","Value":"C"}]}],"HasAvatar":true,"AvatarID":9})");
}

TEST(RecordTexts, Health) {
  EXPECT_EQ(text_of(HealthSummaryRow{"iPhone", "c", "samples", 3, "d", 5, 2, "sum", "count"}),
            R"({"Source":"iPhone","Category":"c","Table":"samples","Count":3,"Detail":"d","DataType":5,"Value":2.0,)"
            R"("Mode":"sum","Unit":"count"})");
  const HealthDailyPoint plain{"2024-02-29", 2, 3, 1.5, 1, 2, 0, {}, {}};
  EXPECT_EQ(text_of(plain),
            R"({"Date":"2024-02-29","Count":2,"Sum":3.0,"Avg":1.5,"Min":1.0,"Max":2.0,"DurationSec":0.0})");
  const HealthDailyPoint full{"2024-03-01", 1, 0.1, 0, 0, 0, 60, {1, 0.25}, {{"rem", 30}, {"core", 30.5}}};
  EXPECT_EQ(text_of(full),
            R"({"Date":"2024-03-01","Count":1,"Sum":0.1,"Avg":0.0,"Min":0.0,"Max":0.0,"DurationSec":60.0,)"
            R"("Values":[1.0,0.25],"StageSec":{"core":30.5,"rem":30.0}})");
  EXPECT_EQ(text_of(HealthDailySeries{5, "HKQ", "Steps", "sum", "count", 1, {plain}}),
            R"({"DataType":5,"Identifier":"HKQ","Name":"Steps","Mode":"sum","Unit":"count","Scale":1.0,)"
            R"("Points":[{"Date":"2024-02-29","Count":2,"Sum":3.0,"Avg":1.5,"Min":1.0,"Max":2.0,"DurationSec":0.0}]})");
  EXPECT_EQ(text_of(HealthDailySeries{}),
            R"({"DataType":0,"Identifier":"","Name":"","Mode":"","Unit":"","Scale":1.0,"Points":[]})");
  EXPECT_EQ(text_of(HealthSample{9, 72.5, 0, 3}), R"({"Time":9,"Value":72.5,"DurationSec":0.0,"Stage":3})");
  EXPECT_EQ(text_of(ECGRecord{1, "sinus", 60, 30, 2, 512, {0.1f, -2}}),
            R"({"Time":1,"Classification":"sinus","AverageHeartRate":60.0,"DurationSec":30.0,"SampleCount":2,)"
            R"("SamplingHz":512.0,"Voltages":[0.10000000149011612,-2.0]})");
  EXPECT_EQ(text_of(ECGRecord{}),
            R"({"Time":0,"Classification":"","AverageHeartRate":0.0,"DurationSec":0.0,"SampleCount":0,)"
            R"("SamplingHz":0.0,"Voltages":[]})");
}

}  // namespace
}  // namespace tobrin::unback::personal
