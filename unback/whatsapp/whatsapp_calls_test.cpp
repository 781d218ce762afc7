#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string_view>

#include "base/confined_dir.h"
#include "base/file_util.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"
#include "unback/whatsapp/business.h"
#include "unback/whatsapp/calls.h"
#include "unback/whatsapp/testing/whatsapp_test_env.h"

namespace tobrin::unback::whatsapp {
namespace {

constexpr std::int64_t kEpoch2001 = 978307200;

class WhatsAppCallsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_util::TempDir();
    const auto out = test_util::run_program({"/usr/bin/python3",
                                             std::string(TOBRIN_WHATSAPP_ORACLE_DIR) + "/whatsapp_calls.py", tree()});
    ASSERT_EQ(out.exit_code, 0);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string tree() { return (dir_->path() / "tree").string(); }
  static inline test_util::TempDir* dir_ = nullptr;
};

TEST_F(WhatsAppCallsTest, CallEntriesGroupedNamedAndSortedNewestFirst) {
  const auto r = read_whatsapp_calls(tree());
  ASSERT_TRUE(r) << r.error().message();
  const auto d = to_json_records(*r);
  ASSERT_TRUE(d.is_array());
  struct Want {
    std::int64_t aggregate;
    const char* jid;
    const char* name;
    bool group;
    std::int64_t time;  // seconds since 2001, 0 for none
    std::int64_t duration, count;
    bool missed, incoming, video, avatar;
  };
  // Equal times keep the call query's order; a time of 0 comes last.
  const Want want[] = {
      {7, "111@s.whatsapp.net", "Anna Later", false, 300, 30, 3, true, true, false, true},
      {-5, "222@s.whatsapp.net", "Bert Push", false, 50, 0, 1, true, true, false, false},
      {-6, "", "", false, 50, 12, 1, false, false, false, false},
      {12, "999@s.whatsapp.net", "999", false, 50, 3, 1, false, false, false, false},
      {8, "", "", false, 40, 5, 1, false, false, true, false},  // outgoing: the caller is no peer
      {9, "444@s.whatsapp.net", "444", false, 40, 5, 1, false, true, false, true},
      {10, "333@s.whatsapp.net", "Cleo", false, 35, 3, 2, false, false, false, false},  // peer from a later call
      {11, "g1@g.us", "Team", true, 0, 0, 1, false, true, true, false},
  };
  ASSERT_EQ(d.size(), std::size(want));
  for (std::size_t i = 0; i < d.size(); ++i) {
    const auto& e = d[i];
    const auto& w = want[i];
    SCOPED_TRACE(w.aggregate);
    EXPECT_EQ(e["AggregateID"], w.aggregate);
    EXPECT_EQ(e["JID"], w.jid);
    EXPECT_EQ(e["Name"], w.name);
    EXPECT_EQ(e["IsGroup"], w.group);
    EXPECT_EQ(e["Time"], w.time > 0 ? w.time + kEpoch2001 : 0);
    EXPECT_EQ(e["Duration"], w.duration);
    EXPECT_EQ(e["Count"], w.count);
    EXPECT_EQ(e["Missed"], w.missed);
    EXPECT_EQ(e["Incoming"], w.incoming);
    EXPECT_EQ(e["Video"], w.video);
    EXPECT_EQ(e["AvatarDataURL"].get<std::string>().starts_with("data:image/png;base64,"), w.avatar);
    EXPECT_EQ(e["Details"].size(), static_cast<std::size_t>(w.count));
  }
  // Details in record order with each call's own flags; the entry's flags
  // came from the first record's aggregate columns.
  const auto& details = d[0]["Details"];
  const std::int64_t ids[] = {1, 2, 3}, times[] = {100, 300, 200}, durations[] = {10, 20, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(details[i]["ID"], ids[i]);
    EXPECT_EQ(details[i]["CallID"], "c-" + std::to_string(ids[i]));
    EXPECT_EQ(details[i]["Time"], times[i] + kEpoch2001);
    EXPECT_EQ(details[i]["Duration"], durations[i]);
    EXPECT_EQ(details[i]["Missed"], durations[i] == 0);
    EXPECT_EQ(details[i]["Incoming"], true);
  }
  // The call-chat map's first row of a key decides the direction.
  EXPECT_EQ(d[6]["Details"][1]["Incoming"], true);
  EXPECT_EQ(d[6]["Details"][0]["Incoming"], false);
  const std::vector<std::string> keys{"AggregateID", "JID", "Name", "IsGroup", "Time", "Duration", "Missed",
                                      "Incoming", "Video", "Count", "AvatarDataURL", "Details"};
  std::vector<std::string> got;
  for (auto it = d[0].begin(); it != d[0].end(); ++it) got.push_back(it.key());
  EXPECT_EQ(got, keys);
}

TEST_F(WhatsAppCallsTest, NoCallDatabaseGivesAnEmptyList) {
  test_util::TempDir none;
  const auto r = read_whatsapp_calls(none.path().string());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->empty());
  // A call database without rows.
  const auto t = none.path() / "t";
  ASSERT_EQ(test_util::run_program({"/usr/bin/python3", std::string(TOBRIN_WHATSAPP_ORACLE_DIR) + "/whatsapp_calls.py",
                                    t.string()})
                .exit_code,
            0);
  const auto db = t / "Apps/group.net.whatsapp.WhatsApp.shared/CallHistory.sqlite";
  ASSERT_EQ(test_util::run_program({"/usr/bin/python3", "-c",
                                    "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                    "c.execute('DELETE FROM ZWACDCALLEVENT'); c.commit()",
                                    db.string()})
                .exit_code,
            0);
  const auto no_rows = read_whatsapp_calls(t.string());
  ASSERT_TRUE(no_rows) << no_rows.error().message();
  EXPECT_TRUE(no_rows->empty());
}

TEST_F(WhatsAppCallsTest, ChatTitleFallsBackToTheUserPart) {
  const struct {
    const char* jid;
    const char* title;
  } cases[] = {{"111@s.whatsapp.net", "Anna\u00a0 A"},  // the first session of the JID
               {"222@s.whatsapp.net", "222"},          // NULL name
               {"333@s.whatsapp.net", "333"},          // blanks only
               {"g1@g.us", "Team"},
               {"777@s.whatsapp.net", "777"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(read_whatsapp_chat_info(tree(), c.jid), c.title) << c.jid;
  test_util::TempDir none;
  EXPECT_EQ(read_whatsapp_chat_info(none.path().string(), "5@s.whatsapp.net"), "5");
}

TEST_F(WhatsAppCallsTest, BusinessProfiles) {
  const struct {
    const char* jid;
    bool has;
    const char* name;
    const char* category;
    std::string description;
    const char* address;
    const char* website;
    const char* email;
    const char* member_since;
  } cases[] = {
      // The blob's address when the column is empty; leading NUL and blank kept.
      {"111@s.whatsapp.net", true, "Anna's Bakery", "Bakery \u00b7 Caf\u00e9", std::string("\0 Fresh bread", 13),
       "Main St 1", "https://bakery.example/menu?x=1", "a@b.example", "2019"},
      // The column wins over the blob; a NULL name leaves Name empty.
      {"222@s.whatsapp.net", true, "", "Shop", "", "", "https://own.example", "", "1546300800"},
      {"333@s.whatsapp.net", true, "Cleo", "", "plain", "", "", "", ""},
      {"444@s.whatsapp.net", false, "", "", "", "", "", "", ""},
      {"   ", false, "", "", "", "", "", "", ""},
      {" 111@s.whatsapp.net", false, "", "", "", "", "", "", ""},  // the JID is not trimmed for the query
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jid);
    const auto r = read_whatsapp_business_profile(tree(), c.jid);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->HasProfile, c.has);
    EXPECT_EQ(r->Name, c.name);
    EXPECT_EQ(r->Category, c.category);
    EXPECT_EQ(r->Description, c.description);
    EXPECT_EQ(r->Address, c.address);
    EXPECT_EQ(r->Website, c.website);
    EXPECT_EQ(r->Email, c.email);
    EXPECT_EQ(r->MemberSince, c.member_since);
  }
  test_util::TempDir none;
  const auto empty = read_whatsapp_business_profile(none.path().string(), "111@s.whatsapp.net");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(to_json_record(*empty), to_json_record(WhatsAppBusinessProfile{}));
}

double call_list_ms(const fs::path& root, int peers) {
  const fs::path profile = root / "Profile";
  fs::create_directories(profile);
  const std::string jpeg = std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) + std::string(200, 'x');
  std::vector<WhatsAppCallRecord> records;
  for (int k = 1; k <= peers; ++k) {
    const std::string user = "49155" + std::to_string(10000 + k);
    EXPECT_TRUE(write_file_atomic(profile / (user + "-1.jpg"), jpeg, AtomicWriteMode{.sync = false}));
    records.push_back({.ID = k, .PeerJID = user + "@s.whatsapp.net", .Time = k});
  }
  const auto folder = ConfinedDir::open(profile.string());
  EXPECT_TRUE(folder);
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto calls = group_whatsapp_calls(records, {}, &*folder);
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_EQ(calls.size(), static_cast<std::size_t>(peers));
    EXPECT_TRUE(calls.back().AvatarDataURL.starts_with("data:image/jpeg;base64,"));
  }
  return best;
}

// Twenty times as many entries, each with its own picture, cost about twenty
// times as much: the pictures' folder is listed once, not once per entry.
TEST(WhatsAppCallList, PicturesFolderListedOnceForAllEntries) {
  test_util::TempDir dir;
  const double few_ms = call_list_ms(dir.path() / "few", 40), many_ms = call_list_ms(dir.path() / "many", 800);
  EXPECT_LT(many_ms, 60 * few_ms + 20) << few_ms << " ms for 40 entries";
}

TEST(WhatsAppWebsite, FirstAddressInAText) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {{"x https://a.example/p q", "https://a.example/p"},
               {"www.a.example and https://b.example", "www.a.example"},
               {"\"http://q.example\"", "http://q.example"},
               {"http://a.example<b>", "http://a.example"},
               {"https:// nothing", ""},
               {"https:// then www.b.example", "www.b.example"},  // the first start with an address after it
               {"www.\"http://c.example", "http://c.example"},
               {"http://http://d", "http://http://d"},
               {"x www.", ""},
               {"https://\xc3\xa9.example\x7f", "https://\xc3\xa9.example"},
               {"no address", ""},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(first_website(c.text), c.want) << c.text;
}

// The leftmost place where a start has at least one address byte after it,
// tried place by place, and the longest address from there.
std::string website_by_places(std::string_view text) {
  const auto ends = [](unsigned char c) { return c <= 0x20 || c == 0x7f || std::string_view("\"'<>").find(c) != std::string_view::npos; };
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (std::string_view start : {"http://", "https://", "www."}) {
      if (text.substr(at, start.size()) != start) continue;
      std::size_t end = at + start.size();
      while (end < text.size() && !ends(static_cast<unsigned char>(text[end]))) ++end;
      if (end > at + start.size()) return std::string(text.substr(at, end - at));
    }
  }
  return {};
}

TEST(WhatsAppWebsite, RandomTextsMatchTheScanPlaceByPlace) {
  // Pieces that make starts, near-starts and the bytes that end an address.
  const std::string_view pieces[] = {"http://", "https://", "www.", "http:/", "https", "ww", "w", ":", "/", ".",
                                     "a",       "\xc3\xa9", " ",   "\"",     "'",     "<",  ">", "\x7f", std::string_view("\0", 1),
                                     "\t"};
  std::mt19937 rng(171);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    // Now and then a byte changed at random.
    if (!text.empty() && rng() % 4 == 0) text[rng() % text.size()] = static_cast<char>(rng() % 256);
    const std::string got = first_website(text);
    ASSERT_EQ(got, website_by_places(text)) << ::testing::PrintToString(text);
    if (!got.empty()) {
      ASSERT_NE(text.find(got), std::string::npos);
    }
  }
  // Many starts without an address: the address after them all.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "http:// https:// www.\"";
  EXPECT_EQ(first_website(many + "www.x"), "www.x");
}

}  // namespace
}  // namespace tobrin::unback::whatsapp
