/*
 * Builds small message databases with the sqlite3 program, reads them through read_sms_messages
 * and compares the resulting JSON with the expected values. The fixture gives each test its own
 * temporary folder and a tree path inside it, which does not exist until something such as
 * make_sms_db creates it. The reader has three outcomes, and listed() folds them into one JSON
 * value: a failure, a success without a database, and a success with a list. The SmsText tests
 * need no database and call the helpers for handles, texts, times, labels and rich links directly.
 */
#include "unback/readers/messages/sms_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "testing/test_util/bounded_call.h"
#include "testing/test_util/read_result.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"
#include "unback/common/backup_db.h"
#include "unback/export/testing/english_utc_test.h"
#include "unback/readers/messages/testing/messages_test_env.h"

namespace tobrin::unback::messages {
namespace {

using json = nlohmann::ordered_json;
using namespace std::string_literals;

// The typed-stream bytes of an attributed string up to its "+" and length code.
std::string attributed_body(std::string_view length_code, std::string_view text) {
  // The s suffix covers the whole joined literal and keeps its \x00 bytes; as a plain C string it
  // would end at the first of them, before the NSString marker.
  return "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x12NSAttributedString\x00\x84\x84\x08NSObject\x00\x85"
         "\x92\x84\x84\x84\x08NSString\x01\x94\x84\x01+"s +
         std::string(length_code) + std::string(text) + "\x86\x84\x02iI\x01\x0b\x92"s;
}

std::string hex_of(std::string_view s) { return hex_lower(as_bytes(s)); }

// The messages read: null for a failed read, [] without a database.
json listed(const Result<std::optional<JsonText>>& r) {
  // Null has size 0 but does not equal an empty array, so a caller can still tell a failed read
  // from an absent database.
  if (!r) return nullptr;
  return *r ? json::parse((*r)->str()) : json::array();
}

class SmsReader : public export_::EnglishUtcTest {
 protected:
  json read() {
    // The function returns a value, so a fatal ASSERT cannot be used here. After a failure the
    // caller gets null and stops at its own size check.
    const auto r = read_sms_messages(tree.string());
    EXPECT_TRUE(r) << test_util::error_text(r);
    return listed(r);
  }
  test_util::TempDir dir{"sms-reader"};
  // Initialized from dir, so it must stay declared after it.
  fs::path tree = dir.path() / "tree";
};

TEST_F(SmsReader, NoDatabaseGivesAnEmptyList) {
  // Not even the tree folder exists at this point. A missing database is a success holding no
  // value, not an error.
  const auto r = read_sms_messages(tree.string());
  ASSERT_TRUE(r) << test_util::error_text(r);
  EXPECT_FALSE(r->has_value()) << "no text at all";
}

// What a device or another person may put where the message table belongs:
// each fails the read in bounded time, and nothing runs on after it.
TEST_F(SmsReader, AMessageTableThatIsNoTableFailsAndLeavesNothingRunning) {
  // A constant for each message column except ROWID, which the views supply themselves. With every
  // column name present, a view is not turned down merely for lacking one.
  const std::string columns =
      "0 AS text, x'' AS attributedBody, 0 AS date, 0 AS is_from_me, '' AS service, 0 AS handle_id, "
      "'' AS destination_caller_id, '' AS balloon_bundle_id, x'' AS payload_data";
  // The table has to be dropped first, because a view or virtual table cannot take a name that is
  // in use. The other tables stay as the reader expects them.
  const std::string rest = sms_schema() + "DROP TABLE message;";
  struct Case {
    std::string name, sql, refusal;
  };
  // The endless view counts a recursion that has no last row, so fetching its first row would
  // never return. Its expected error therefore comes from prepare, before any row is asked for.
  // The plain view could be read quickly, which shows that being a view is reason enough to
  // refuse.
  for (const Case& c : {
           Case{"endless", rest + "CREATE VIEW message AS SELECT n AS ROWID, " + columns +
                               " FROM (WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
                               "SELECT count(*) AS n FROM r);",
                "sqlite: prepare: "},
           Case{"view", rest + "CREATE TABLE m(ROWID INTEGER PRIMARY KEY); INSERT INTO m VALUES (1);"
                             "CREATE VIEW message AS SELECT ROWID, " + columns + " FROM m;",
                "sqlite: prepare: access to view \"message\" prohibited"},
           // Refused already when its columns are looked up.
           Case{"virtual", rest + "CREATE VIRTUAL TABLE message USING fts5(text, attributedBody, date, is_from_me, "
                                "service, handle_id, destination_caller_id, balloon_bundle_id, payload_data);"
                                "INSERT INTO message VALUES ('hi', x'', 0, 0, 'SMS', 0, '', '', x'');",
                "no such module: fts5"},
       }) {
    const fs::path where = dir.path() / c.name;
    make_sms_db(where, c.sql);
    // The path is captured by value because a call that overruns the 30 seconds may still be using
    // it after this loop pass has ended. An empty result means the time ran out; otherwise it
    // holds the reader's own result.
    const auto r =
        test_util::call_within(std::chrono::seconds(30), [where] { return read_sms_messages(where.string()); });
    ASSERT_TRUE(r.has_value()) << c.name << ": still reading";
    EXPECT_FALSE(*r) << c.name;
    const std::string error = test_util::error_text(*r);
    EXPECT_TRUE(error.starts_with(std::string(common::kUnreadableData) + ": var/mobile/Library/SMS/sms.db: "))
        << c.name << ": " << error;
    EXPECT_NE(error.find(c.refusal), std::string::npos) << c.name << ": " << error;
  }
  // A thread still counting would use about 600 ms of processor time during the 600 ms of idling,
  // so a limit of half that tells it from an idle process.
  EXPECT_LT(test_util::cpu_time_while_idle(std::chrono::milliseconds(600)), std::chrono::milliseconds(300));
}

// A message database reached through a link is read only while the link
// stays inside the tree; one beside the tree is absent, and stays untouched.
TEST_F(SmsReader, AMessageDatabaseOutsideTheTreeIsAbsent) {
  const fs::path outside = dir.path() / "outside";
  // The row is readable and has its own text, so following a link out of the tree would yield one
  // message instead of an empty list.
  make_sms_db(outside, sms_schema() + "INSERT INTO message (ROWID, text, date, is_from_me, handle_id) "
                                      "VALUES (1, 'outside secret', 0, 0, 0);");
  fs::create_directories(outside / "empty");
  // Taken once the outside folder is complete, so that a later difference can only come from the
  // links or the reads.
  const auto before = test_util::folder_snapshot(outside);
  const fs::path inside_copy = dir.path() / "kept";
  make_sms_db(inside_copy, sms_schema() + "INSERT INTO message (ROWID, text, date, is_from_me, handle_id) "
                                          "VALUES (1, 'inside', 0, 0, 0);");
  struct Case {
    std::string name;
    std::function<void(const fs::path& tree)> plant;
    bool read;
  };
  // A relative link is resolved from the folder that holds it, here var/mobile/Library/SMS. Four
  // steps up reach the tree itself, as in the "inside" case; the fifth step in "relative" leaves
  // it and arrives beside the tree, where "outside" lies.
  for (const Case& c : {
           Case{"absolute", [&](const fs::path& t) { fs::create_symlink(sms_db_path(outside), sms_db_path(t)); }, false},
           Case{"relative",
                [&](const fs::path& t) { fs::create_symlink("../../../../../outside/" + std::string(common::tree::kSmsDb), sms_db_path(t)); },
                false},
           Case{"folder", [&](const fs::path& t) { fs::create_symlink(outside / "var", t / "var"); }, false},
           Case{"inside",
                [&](const fs::path& t) {
                  // Moves the database into the tree under another name, so the link planted next
                  // has a target that is inside.
                  fs::rename(inside_copy / "var", t / "kept");
                  fs::create_symlink("../../../../kept/mobile/Library/SMS/sms.db", sms_db_path(t));
                },
                true},
       }) {
    const fs::path t = dir.path() / ("tree_" + c.name);
    // The "folder" case links var itself, so only the tree may exist beforehand; a real var folder
    // would make create_symlink fail. The other cases need the link's parent folders.
    fs::create_directories(c.name == "folder" ? t : sms_db_path(t).parent_path());
    c.plant(t);
    const auto r = read_sms_messages(t.string());
    // Even a link that leads outside must give a successful read. It counts as no database, not as
    // a broken one.
    ASSERT_TRUE(r) << c.name << ": " << test_util::error_text(r);
    const auto data = listed(r);
    if (c.read) {
      ASSERT_EQ(data.size(), 1u) << c.name;
      EXPECT_EQ(data[0]["Text"], "inside");
    } else {
      EXPECT_EQ(data, json::array()) << c.name;
    }
  }
  // Compares the folder as a whole, not just the database file, because opening a SQLite database
  // can also leave journal files beside it.
  EXPECT_EQ(test_util::folder_snapshot(outside), before);
}

TEST_F(SmsReader, AnUnreadableDatabaseFails) {
  // The file exists but lacks the SQLite header, so this must be a failure and not the empty
  // result of a missing database.
  write_file(sms_db_path(tree), "this is not a database at all, just some text of some length........");
  EXPECT_FALSE(read_sms_messages(tree.string()));
}

TEST_F(SmsReader, RecordsWithDirectionNamesBodiesCardsAndAttachments) {
  const std::string long_text(200, 'z');
  // make_archive puts "$null" at index 0, so the first object here is 1 and the root. It points to
  // 2, the metadata, whose URL, icon and image are objects 3, 4 and 5. The icon's index 0 picks
  // the first attachment of message 9, which is row 20.
  const Bytes card = make_archive(json::array(
      {{{"richLinkMetadata", uid(2)}},
       {{"title", "Card"}, {"URL", uid(3)}, {"icon", uid(4)}, {"image", uid(5)}},
       {{"NS.relative", "https://www.example.com/p"}},
       {{"richLinkImageAttachmentSubstituteIndex", 0}},
       {{"richLinkImageAttachmentSubstituteIndex", 2}}}));  // 2 == attachment count: ignored
  // Here index 0 picks attachment 22, a video with the sticker flag set, which cannot serve as the
  // card's icon.
  const Bytes card_on_video = make_archive(json::array(
      {{{"richLinkMetadata", uid(2)}}, {{"title", "Clip"}, {"icon", uid(3)}}, {{"richLinkImageAttachmentSubstituteIndex", 0}}}));
  // Without richLinkMetadata there is no card to decode, only a caption that can become the
  // RichTitle.
  const Bytes title_only = make_archive(json::array({{{"stuff", {{"caption", "Just a caption"}}}}}));
  const Bytes attribution = make_plist({{"name", " Some App "}});
  // Dates count nanoseconds from the start of 2001, so 3000000000 is three seconds after Unix time
  // 978307200. Message 3 has no plain text and must take it from its attributed body. The last
  // pair of the chat join puts message 1 into "Family" although it also has a handle, so the two
  // sources of a peer compete.
  make_sms_db(tree, sms_schema() +
      "INSERT INTO handle VALUES (1, '+1 555 0100', 'SMS');"
      "INSERT INTO chat VALUES (1, 'chat42', 'Family'), (2, 'chat77', '');"
      "INSERT INTO message VALUES"
      " (1, 'hi <b>', NULL, 0, 1, 'SMS', 1, 'me@example.com', NULL, NULL),"
      " (2, '  reply  ', NULL, -1500000000, 2, 'iMessage', 1, 'ab-123', NULL, NULL),"
      " (3, NULL, X'" + hex_of(attributed_body("\x81\xc8\x00"s, long_text)) + "', 3000000000, 0, 'iMessage', 1, '+49 30 1234 5678', NULL, NULL),"
      " (4, 'to the group', NULL, 4000000000, 1, 'iMessage', 0, 'me@example.com', NULL, NULL),"
      " (5, 'from the group', NULL, 5000000000, 0, 'iMessage', 0, '12', NULL, NULL),"
      " (6, 'unnamed', NULL, 6000000000, 0, 'iMessage', 0, '', NULL, NULL),"
      " (7, '\xEF\xBF\xBC \xEF\xBF\xBC ', NULL, 7000000000, 0, 'iMessage', 1, '',"
      "   'com.apple.messages.MSMessageExtensionBalloonPlugin:0:com.apple.Music.MessagesExtension', NULL),"
      " (8, 'x', NULL, 8000000000, 0, 'iMessage', 1, '', ' a:b: com.example.ext ', NULL),"
      " (9, 'see this', NULL, 9000000000, 0, 'iMessage', 1, '', 'com.apple.messages.URLBalloonProvider',"
      "   X'" + hex_lower(card) + "'),"
      " (10, '', NULL, 10000000000, 0, 'iMessage', 1, '', NULL, X'" + hex_lower(card_on_video) + "'),"
      " (11, '', NULL, 11000000000, 0, 'iMessage', 1, '', NULL, X'" + hex_lower(title_only) + "');"
      "INSERT INTO chat_message_join VALUES (1, 4), (1, 5), (2, 6), (1, 1);"
      "INSERT INTO attachment VALUES"
      " (20, '~/Library/SMS/Attachments/aa/01/IMG_1.JPG', 'image/jpeg', X'" + hex_lower(attribution) + "', 0),"
      " (21, '~/Library/SMS/Attachments/aa/02/clip.mov', 'video/quicktime', X'0102', 0),"
      " (22, '~/Library/SMS/Attachments/aa/03/movie.mov', 'video/quicktime', NULL, 1),"
      " (23, '~/Library/SMS/Attachments/aa/04/s.png', '', NULL, 1);"
      "INSERT INTO message_attachment_join VALUES (9, 20), (9, 21), (10, 22), (11, 23);");
  const json list = read();
  ASSERT_EQ(list.size(), 11u);
  // Finds a message by ID, so these checks do not depend on the order of the list. An unknown ID
  // is reported as a failure and yields null.
  const auto by_id = [&](int id) {
    for (const auto& m : list)
      if (m["ID"] == id) return m;
    ADD_FAILURE() << id;
    return json();
  };
  // Joined to the chat "Family": its conversation, whatever its handle.
  EXPECT_EQ(by_id(1).dump(),
            R"({"ID":1,"Text":"hi <b>","Peer":"Family","Sender":"me@example.com","Receiver":"+1 555 0100","IsFromMe":true,"Service":"SMS","Date":978307200,"PluginApp":"","RichTitle":""})");
  EXPECT_EQ(by_id(2)["Peer"], "+1 555 0100");  // in no chat: its handle
  EXPECT_EQ(by_id(2)["IsFromMe"], false);  // a flag of 2
  EXPECT_EQ(by_id(2)["Date"], 978307199);  // -1.5 s truncated toward zero
  EXPECT_EQ(by_id(2)["Text"], "reply");
  EXPECT_EQ(by_id(2)["Receiver"], "");     // "-" with a letter: no handle
  EXPECT_EQ(by_id(2)["Sender"], "+1 555 0100");
  EXPECT_EQ(by_id(3)["Text"], long_text);
  // For a received message the receiver is the destination_caller_id, provided it looks like a
  // handle.
  EXPECT_EQ(by_id(3)["Receiver"], "+49 30 1234 5678");
  EXPECT_EQ(by_id(3)["Date"], 978307203);
  // Handle-less rows take their conversation's name.
  EXPECT_EQ(by_id(4)["Peer"], "Family");
  // Sent without a handle: the conversation stands in as receiver, while the sender is still the
  // own address.
  EXPECT_EQ(by_id(4)["Receiver"], "Family");
  EXPECT_EQ(by_id(4)["Sender"], "me@example.com");
  EXPECT_EQ(by_id(5)["Peer"], "Family");
  // The reverse of message 4: for a received message without a handle the conversation stands in
  // as sender.
  EXPECT_EQ(by_id(5)["Sender"], "Family");
  EXPECT_EQ(by_id(5)["Receiver"], "");  // two digits are no handle
  EXPECT_EQ(by_id(6)["Peer"], "chat77");  // a group without a name: its identifier
  // The text held only object replacement characters and spaces, and nothing is left after
  // cleaning.
  EXPECT_EQ(by_id(7)["Text"], "");
  // Only the part after the last colon names the extension, and this one has a known label.
  EXPECT_EQ(by_id(7)["PluginApp"], "Music");
  // An identifier without a known label is shown as it is, trimmed and without its "a:b:" prefix.
  EXPECT_EQ(by_id(8)["PluginApp"], "com.example.ext");
  const json m9 = by_id(9);
  EXPECT_EQ(m9["PluginApp"], "Link");
  EXPECT_EQ(m9["RichLink"].dump(),
            R"({"Title":"Card","Subtitle":"","Service":"example.com","URL":"https://www.example.com/p","IconID":20})");
  EXPECT_EQ(m9["RichTitle"], "");
  ASSERT_EQ(m9["Attachments"].size(), 2u);
  // CardAsset marks the attachment the card uses as its icon, and SourceApp has lost the spaces
  // around the name. The test writes no attachment file into the tree, and the expected Size is 0.
  EXPECT_EQ(m9["Attachments"][0].dump(),
            R"({"ID":20,"Filename":"IMG_1.JPG","MimeType":"image/jpeg","Size":0,"IsImage":true,"Kind":"image","CardAsset":true,"SourceApp":"Some App"})");
  EXPECT_EQ(m9["Attachments"][1]["Kind"], "video");
  EXPECT_EQ(m9["Attachments"][1]["CardAsset"], false);
  EXPECT_EQ(m9["Attachments"][1]["SourceApp"], "");  // not a property list
  const json m10 = by_id(10);
  EXPECT_EQ(m10["RichLink"]["IconID"], 0);  // the icon is a sticker video, no picture
  // A video with the sticker flag gets a kind of its own, unlike clip.mov above, which has the
  // flag at 0.
  EXPECT_EQ(m10["Attachments"][0]["Kind"], "sticker");
  EXPECT_EQ(m10["Attachments"][0]["IsImage"], false);
  const json m11 = by_id(11);
  // The key itself is missing when there is no card; it is not an empty object. Attachments
  // behaves the same way for message 1.
  EXPECT_FALSE(m11.contains("RichLink"));
  EXPECT_EQ(m11["RichTitle"], "Just a caption");
  EXPECT_EQ(m11["Attachments"][0]["Kind"], "image");  // a sticker picture stays a picture
  EXPECT_FALSE(by_id(1).contains("Attachments"));
}

TEST_F(SmsReader, OlderDatabasesWithoutTheOptionalColumns) {
  // sms_schema(false) leaves out the extension, payload, attribution and sticker columns, so the
  // value lists are shorter to match. The read must succeed and treat what those columns would
  // hold as empty.
  make_sms_db(tree, sms_schema(false) +
      "INSERT INTO handle VALUES (1, 'a@b.c', 'iMessage');"
      "INSERT INTO message VALUES (1, 'old', NULL, 0, 0, 'iMessage', 1, NULL);"
      "INSERT INTO attachment VALUES (5, 'Attachments/x/y.mov', 'video/quicktime');"
      "INSERT INTO message_attachment_join VALUES (1, 5);");
  const json list = read();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["PluginApp"], "");
  EXPECT_EQ(list[0]["RichTitle"], "");
  EXPECT_FALSE(list[0].contains("RichLink"));
  // The store has no sticker flag, so a video stays a plain video.
  EXPECT_EQ(list[0]["Attachments"][0]["Kind"], "video");
  EXPECT_EQ(list[0]["Attachments"][0]["SourceApp"], "");
}

// A group chat of three members beside one-to-one chats with two of them,
// as the device joins them: each message is filed in its chat, a group's
// received messages name their sender.
TEST_F(SmsReader, GroupMessagesStayInTheirGroup) {
  // Message 1 was sent to the group and has handle 0, while the replies carry their member's
  // handle. Handle 1 occurs both in the group (message 2) and in its own chat (messages 5 and 6),
  // so filing by handle alone would mix the two threads.
  make_sms_db(tree, sms_schema() +
      "INSERT INTO handle VALUES (1, '+15550101', 'iMessage'), (2, '+15550102', 'iMessage'),"
      " (3, 'carol@example.com', 'iMessage');"
      "INSERT INTO chat VALUES (1, 'chat612047918366', 'Hiking'), (2, '+15550101', ''), (3, '+15550102', ''),"
      " (4, 'chat880123456789', '');"
      "INSERT INTO message (ROWID, text, date, is_from_me, service, handle_id, destination_caller_id) VALUES"
      " (1, 'who is in?', 1000000000, 1, 'iMessage', 0, 'me@example.com'),"
      " (2, 'me', 2000000000, 0, 'iMessage', 1, 'me@example.com'),"
      " (3, 'me too', 3000000000, 0, 'iMessage', 2, 'me@example.com'),"
      " (4, 'count me in', 4000000000, 0, 'iMessage', 3, 'me@example.com'),"
      " (5, 'private to you', 5000000000, 0, 'iMessage', 1, 'me@example.com'),"
      " (6, 'answer', 6000000000, 1, 'iMessage', 1, 'me@example.com'),"
      " (7, 'other thread', 7000000000, 0, 'iMessage', 2, 'me@example.com'),"
      " (8, 'unnamed group', 8000000000, 0, 'iMessage', 3, 'me@example.com');"
      "INSERT INTO chat_message_join VALUES (1, 1), (1, 2), (1, 3), (1, 4), (2, 5), (2, 6), (3, 7), (4, 8);");
  const json list = read();
  ASSERT_EQ(list.size(), 8u);
  const auto row = [&](int id) {
    // IDs and dates rise together here, so message n is expected at position n - 1; the check on
    // ID below confirms it.
    const json& m = list.at(id - 1);
    EXPECT_EQ(m["ID"], id);
    return std::vector<std::string>{m["Peer"], m["Sender"], m["Receiver"]};
  };
  using V = std::vector<std::string>;
  // Sent to a group: the group is both peer and receiver.
  EXPECT_EQ(row(1), (V{"Hiking", "me@example.com", "Hiking"}));
  // Received in a group: the peer is the group, but the sender is the member found through the
  // handle.
  EXPECT_EQ(row(2), (V{"Hiking", "+15550101", "me@example.com"}));
  EXPECT_EQ(row(3), (V{"Hiking", "+15550102", "me@example.com"}));
  EXPECT_EQ(row(4), (V{"Hiking", "carol@example.com", "me@example.com"}));
  EXPECT_EQ(row(5), (V{"+15550101", "+15550101", "me@example.com"}));
  EXPECT_EQ(row(6), (V{"+15550101", "me@example.com", "+15550101"}));
  EXPECT_EQ(row(7), (V{"+15550102", "+15550102", "me@example.com"}));
  // A group without a name falls back to its identifier as peer, and the sender is still the
  // member.
  EXPECT_EQ(row(8), (V{"chat880123456789", "carol@example.com", "me@example.com"}));
}

// 1,201 handle-less messages in three conversations, one per chunk of 500.
std::string chunked_names_db(bool second_fails) {
  // Yields the numbers 1 to 1201. Both inserts below use it, so message i and its chat row share
  // the same i.
  const std::string n = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1201) ";
  // display_name becomes a generated column over name. In the failing variant chat 2 computes
  // -9223372036854775808 + 2 - 2 and takes abs() of it, which has no 64-bit result, so SQLite
  // raises an integer overflow. Chats 1 and 3 still read normally, so only a query that reaches
  // chat 2 fails.
  return sms_schema() + "DROP TABLE chat; CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, chat_identifier TEXT, name TEXT);" +
         "INSERT INTO chat VALUES (1, 'c1', 'One'), (2, 'c2', 'Two'), (3, 'c3', 'Three');" +
         // Reading chat 2's name fails when a query reaches it (a generated
         // column, computed as it is read).
         "ALTER TABLE chat ADD COLUMN display_name TEXT AS (" +
         (second_fails ? "CASE WHEN ROWID = 2 THEN abs(-9223372036854775808 + ROWID - ROWID) ELSE name END" : "name") +
         ");" +
         n + "INSERT INTO message (ROWID, text, date, is_from_me, handle_id) SELECT i, 't', i * 1000000000, 0, 0 FROM n;" +
         n + "INSERT INTO chat_message_join SELECT CASE WHEN i <= 500 THEN 1 WHEN i <= 1000 THEN 2 ELSE 3 END, i FROM n;";
}

TEST_F(SmsReader, ConversationNamesInChunksOf500) {
  make_sms_db(tree, chunked_names_db(false));
  json list = read();
  ASSERT_EQ(list.size(), 1201u);
  // Chat 1 holds messages 1 to 500, chat 2 holds 501 to 1000 and chat 3 the remaining 201. Index
  // 500 is therefore message 501, the first one past the chunk boundary, and index 1200 is the
  // very last message.
  EXPECT_EQ(list[0]["Peer"], "One");
  EXPECT_EQ(list[500]["Peer"], "Two");
  EXPECT_EQ(list[1200]["Peer"], "Three");

  // The second chunk fails: no list with half of its conversations named.
  make_sms_db(dir.path() / "t2", chunked_names_db(true));
  const auto failed = read_sms_messages((dir.path() / "t2").string());
  EXPECT_FALSE(failed);
  // Checks the cause as well, so a database that failed for another reason would not pass for the
  // failing chunk.
  EXPECT_NE(test_util::error_text(failed).find("integer overflow"), std::string::npos) << test_util::error_text(failed);
}

TEST(SmsText, Handles) {
  // An "@" is enough, and so are three ASCII digits, while two are too few. A "-" together with an
  // ASCII letter rules a text out however many digits it has: "ab-123456" fails but "123-456" and
  // "chat123" pass.
  const struct {
    const char* text;
    bool handle;
  } cases[] = {
      {"", false},          {"me@example.com", true}, {"+1 555 0100", true}, {"+ 12 34 56 78", true},
      {"12", false},        {"ab-123456", false},     {"123-456", true},     {"letters", false},
      {"\xD9\xA1\xD9\xA2\xD9\xA3", false},  // non-ASCII digits count for nothing
      {"chat123", true},    {"é-123", true},          // a non-ASCII letter is no ASCII letter
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_handle(c.text), c.handle) << c.text;
}

TEST(SmsText, AttributedBodies) {
  const std::string t200(200, 'a');
  const std::string t300(300, 'b');
  // A length byte such as \x05, \x7f or \x90 is the length itself, here 5, 127 and 144. \x81
  // announces two little-endian bytes, so c8 00 is 200, and \x82 announces four, so 2c 01 00 00 is
  // 300. A length beyond the end gives the bytes that are there; a length that is itself cut short
  // gives an empty text.
  const struct {
    std::string blob;
    std::string text;
  } cases[] = {
      {attributed_body("\x05"s, "hello"), "hello"},
      {attributed_body("\x81\xc8\x00"s, t200), t200},
      {attributed_body("\x82\x2c\x01\x00\x00"s, t300), t300},
      {attributed_body("\x7f"s, std::string(127, 'c')), std::string(127, 'c')},
      {attributed_body("\x90"s, std::string(144, 'd')), std::string(144, 'd')},
      {"NSString+\x10short"s, "short"},  // the length runs past the end
      {"NSString+"s, ""},                 // no length code
      {"NSString+\x81\x05"s, ""},         // a 16-bit length cut short
      {"NSString+\x82\x05\x00\x00"s, ""},
      {"NSStrin+\x03" "abc"s, ""},
      {"+\x03" "abc NSString"s, ""},      // no "+" after the marker
      {"", ""},
  };
  // A failure prints the size of the blob, since its bytes are not readable text.
  for (const auto& c : cases) EXPECT_EQ(text_from_attributed_body(as_bytes(c.blob)), c.text) << c.blob.size();
  // Both U+FFFC and U+FFFD are removed and the ends trimmed, while the space between the words
  // stays.
  EXPECT_EQ(clean_message_text(" \xEF\xBF\xBC a\xEF\xBF\xBD b \xEF\xBF\xBC\n"), "a b");
  EXPECT_EQ(clean_message_text("\xEF\xBF\xBC \xEF\xBF\xBC"), "");
  EXPECT_EQ(message_unix_time(0), 978307200);
  // Part of a second is dropped: 2.999999999 s counts as 2.
  EXPECT_EQ(message_unix_time(2'999'999'999), 978307202);
  // Rounding down instead of toward zero would give 978307198.
  EXPECT_EQ(message_unix_time(-1'500'000'000), 978307199);
}

TEST(SmsText, PluginLabels) {
  // Labels come from the message bundle, so it has to be loaded, and a language selected, before
  // the first lookup.
  ASSERT_TRUE(i18n::load_message_bundle());
  ASSERT_TRUE(i18n::select_language("en-US"));
  // Matching looks at the part after the last colon, trimmed, and is case-sensitive: the
  // upper-case Music identifier comes back unchanged. When nothing is left after the colon, the
  // label is empty.
  const struct {
    const char* id;
    const char* label;
  } cases[] = {
      {"com.apple.findmy.FindMyMessagesApp", "Find My"},
      {"com.apple.icloud.FindMyMessagesApp", "Find My"},
      {"x:com.apple.messages.URLBalloonProvider", "Link"},
      {"com.apple.messages.RichLinkProvider", "Link"},
      {"com.apple.DigitalTouchBalloonProvider", "Digital Touch"},
      {" com.apple.Handwriting.HandwritingProvider ", "Handwriting"},
      {"com.apple.messages.DrawingBalloonProvider", "Drawing"},
      {"a:b:com.apple.AppStore.MessagesExtension", "App Store"},
      {"com.apple.Music.MessagesExtension", "Music"},
      {"com.apple.mobileslideshow.PhotosMessagesApp", "Photos"},
      {"COM.APPLE.MUSIC.MESSAGESEXTENSION", "COM.APPLE.MUSIC.MESSAGESEXTENSION"},
      {"plugin: ", ""},
      {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sms_plugin_app_label(c.id), c.label) << c.id;
  ASSERT_TRUE(i18n::select_language("zh-CN"));
  EXPECT_EQ(sms_plugin_app_label("com.apple.Music.MessagesExtension"), "音乐");
  // The selected language outlives this test, so English is put back for those that run later in
  // the same process.
  ASSERT_TRUE(i18n::select_language("en-US"));
}

// Mutated bodies and payloads never crash or run away (under the sanitizers).
TEST(SmsText, MutatedInputs) {
  // The length code 20 00 is 32, the size of the text, so the unmutated body is valid and each
  // round starts close to a readable input.
  const std::string body = attributed_body("\x81\x20\x00"s, std::string(32, 'q'));
  const Bytes card = make_archive(json::array(
      {{{"richLinkMetadata", uid(2)}}, {{"title", "T"}, {"URL", uid(3)}, {"icon", uid(4)}},
       {{"NS.relative", "https://x.y/z"}}, {{"richLinkImageAttachmentSubstituteIndex", 1}}}));
  // The fixed seed repeats the same mutations on each run, so a failing round can be reproduced.
  std::mt19937 rng(27);
  for (int round = 0; round < 3000; ++round) {
    std::string b = body;
    Bytes p = card;
    // One to four changes per round, each hitting one byte of the body and one of the archive. The
    // same position may be hit twice.
    for (int k = 0; k < 1 + round % 4; ++k) {
      b[rng() % b.size()] = static_cast<char>(rng());
      p[rng() % p.size()] = static_cast<std::uint8_t>(rng());
    }
    // Every seventh round also cuts the archive to a random shorter length, possibly to nothing.
    if (round % 7 == 0) p.resize(rng() % p.size());
    // The text is taken from the body, so a damaged length must not make it longer than its
    // source. The two payload decoders only have to return; their results are not checked.
    EXPECT_LE(text_from_attributed_body(as_bytes(b)).size(), b.size());
    (void)decode_rich_link(p);
    (void)rich_title_from_payload(p);
  }
}

}  // namespace
}  // namespace tobrin::unback::messages
