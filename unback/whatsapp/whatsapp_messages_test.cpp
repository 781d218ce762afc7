#include "unback/whatsapp/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <sstream>

#include "testing/test_util/temp_dir.h"
#include "unback/whatsapp/testing/whatsapp_test_env.h"

namespace tobrin::unback::whatsapp {
namespace {

using Ids = std::vector<std::int64_t>;

// Pages of `limit` from the newest on, joined oldest first as the viewer does.
Ids page_by_page(const std::string& tree, const std::string& jid, int limit) {
  Ids all;
  int offset = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    auto r = read_whatsapp_messages(tree, jid, limit, offset);
    EXPECT_TRUE(r);
    if (!r) break;
    const auto& p = *r;
    Ids ids;
    for (const auto& m : p.Messages) ids.push_back(m.ID);
    all.insert(all.begin(), ids.begin(), ids.end());
    if (!p.HasMore) break;
    EXPECT_GT(p.NextOffset, offset);
    offset = p.NextOffset;
  }
  return all;
}

TEST_F(WhatsAppTest, AWholeChatKindsSendersCallsAndLivePhotos) {
  const auto p = page(kPeer, 0, 0);
  EXPECT_EQ(ids(p.Messages), (Ids{1, 2, 3, 5, 6, 7, 10, 11, 13, 15, 16, 17, 18}));
  EXPECT_EQ(p.NextOffset, 18);  // dropped and unreadable rows count too
  EXPECT_FALSE(p.HasMore);
  const auto& hello = by_id(p, 1);
  EXPECT_EQ(hello.Text, "hello");
  EXPECT_EQ(hello.Kind, "text");
  EXPECT_EQ(hello.SenderJID, kPeer);
  EXPECT_EQ(hello.SenderName, "Anna Push");
  EXPECT_EQ(hello.Time, 700000001 + 978307200);
  const auto& reply = by_id(p, 2);
  EXPECT_TRUE(reply.FromMe);
  EXPECT_EQ(reply.Text, "reply");
  EXPECT_EQ(reply.SenderJID, "");
  EXPECT_EQ(reply.SenderName, "");
  const auto& live = by_id(p, 3);
  EXPECT_EQ(live.Kind, "live");
  EXPECT_EQ(live.MotionPath, "Media/4915550001@s.whatsapp.net/a/b/IMG_1.MOV");
  EXPECT_EQ(by_id(p, 5).Kind, "image");  // its clip came 6 s later
  EXPECT_EQ(by_id(p, 6).Kind, "video");
  EXPECT_EQ(by_id(p, 6).ThumbPath, "Media/thumbs/x2.jpg");
  EXPECT_EQ(by_id(p, 7).Kind, "audio");
  const auto& call = by_id(p, 10);
  EXPECT_EQ(call.Kind, "call");
  EXPECT_FALSE(call.CallIncoming);
  EXPECT_TRUE(call.CallVideo);
  EXPECT_FALSE(call.CallMissed);
  EXPECT_EQ(call.CallDuration, 30);
  const auto& bare = by_id(p, 11);  // no call record
  EXPECT_TRUE(bare.CallIncoming);
  EXPECT_FALSE(bare.CallMissed);
  EXPECT_EQ(bare.CallDuration, 0);
  EXPECT_EQ(by_id(p, 13).Kind, "file");
  EXPECT_EQ(by_id(p, 15).Kind, "text");
  EXPECT_EQ(by_id(p, 16).Kind, "sticker");
  EXPECT_EQ(by_id(p, 17).Kind, "image");  // clip length 4
}

TEST_F(WhatsAppTest, GroupSendersAndEvents) {
  const auto p = page(kGroup, 0, 0);
  EXPECT_EQ(ids(p.Messages), (Ids{101, 102, 103, 104, 106, 107, 110}));
  EXPECT_EQ(by_id(p, 101).SenderJID, "4915550003@s.whatsapp.net");
  EXPECT_EQ(by_id(p, 101).SenderName, "Carl Push");
  EXPECT_EQ(by_id(p, 102).SenderName, "Dora");
  EXPECT_EQ(by_id(p, 103).SenderJID, "");
  EXPECT_EQ(by_id(p, 104).SystemEvent, "group_welcome");
  EXPECT_EQ(by_id(p, 104).EventSubject, "Alps");
  EXPECT_EQ(by_id(p, 104).Text, "");
  EXPECT_EQ(by_id(p, 106).SystemEvent, "member_joined");
  EXPECT_EQ(by_id(p, 106).EventActor, "Carl Push");
  EXPECT_EQ(by_id(p, 107).EventActor, "4915550005");
  EXPECT_EQ(by_id(p, 110).SenderName, "4915550005");
}

TEST_F(WhatsAppTest, PageEdges) {
  // The newest rows: 18 (a clip of length 4), 17, 16, ...
  auto one = page(kPeer, 1, 0);
  EXPECT_EQ(ids(one.Messages), (Ids{18}));
  EXPECT_TRUE(one.HasMore);
  EXPECT_EQ(one.NextOffset, 1);
  // Fifteen rows end at the ".MOV" clip of length 3: it waits for the next page.
  auto edge = page(kPeer, 15, 0);
  EXPECT_TRUE(edge.HasMore);
  EXPECT_EQ(edge.NextOffset, 14);
  EXPECT_EQ(edge.Messages.front().ID, 5);
  auto rest = page(kPeer, 15, 14);
  EXPECT_FALSE(rest.HasMore);
  EXPECT_EQ(ids(rest.Messages), (Ids{1, 2, 3}));
  EXPECT_EQ(rest.Messages.back().Kind, "live");
  // Exactly `limit` rows: no more.
  EXPECT_FALSE(page(kPeer, 18, 0).HasMore);
  EXPECT_TRUE(page(kPeer, 17, 0).HasMore);
  // Every page size from two on gives each kept message once, in time order
  // (a page of one cannot hold a clip back: it would never move on).
  const Ids whole = ids(page(kPeer, 0, 0).Messages);
  for (int limit : {2, 3, 4, 5, 7, 13, 15, 17, 18, 100}) EXPECT_EQ(page_by_page(tree(), kPeer, limit), whole) << limit;
  auto blank = page("  ", 10, -4);
  EXPECT_TRUE(blank.Messages.empty());
  EXPECT_EQ(blank.NextOffset, 0);
  EXPECT_FALSE(blank.HasMore);
  EXPECT_EQ(page(kPeer, 5, -3).NextOffset, 5);
}

TEST_F(WhatsAppTest, ABulkChatPageByPageEqualsPython) {
  const auto rows = test_util::run_program(
      {"/usr/bin/python3", "-c",
       "import sqlite3,sys;c=sqlite3.connect(sys.argv[1]);"
       "print(' '.join(str(r[0]) for r in c.execute('SELECT m.Z_PK FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON "
       "s.Z_PK=m.ZCHATSESSION WHERE s.ZCONTACTJID=? ORDER BY m.ZMESSAGEDATE, m.Z_PK', (sys.argv[2],))))",
       container() + "/ChatStorage.sqlite", kBulk});
  ASSERT_EQ(rows.exit_code, 0);
  std::string ours;
  for (auto id : page_by_page(tree(), kBulk, 1000)) ours += (ours.empty() ? "" : " ") + std::to_string(id);
  EXPECT_EQ(ours + "\n", rows.out);
}

// A chat read along an index of (session, date), and a JID held by two
// sessions read over both: whole and page by page, in Python's order.
TEST(WhatsAppChatRows, IndexedSessionsAndSharedJidsInPythonOrder) {
  test_util::TempDir dir;
  const auto tree = (dir.path() / "tree").string();
  const char* jids[] = {"one@s.whatsapp.net", "two@s.whatsapp.net"};
  const auto made = test_util::run_program({"/usr/bin/python3",
                                            std::string(TOBRIN_WHATSAPP_ORACLE_DIR) + "/whatsapp_sessions.py", tree,
                                            jids[0], jids[1]});
  ASSERT_EQ(made.exit_code, 0);
  std::istringstream want(made.out);
  const auto joined = [](const Ids& ids) {
    std::string out;
    for (auto id : ids) out += (out.empty() ? "" : " ") + std::to_string(id);
    return out;
  };
  for (const char* jid : jids) {
    std::string line;
    std::getline(want, line);
    ASSERT_GT(line.size(), 100u) << jid;
    auto whole = read_whatsapp_messages(tree, jid, 0, 0);
    ASSERT_TRUE(whole);
    Ids ids;
    for (const auto& m : whole->Messages) ids.push_back(m.ID);
    EXPECT_EQ(joined(ids), line) << jid;
    for (int limit : {2, 7, 1000}) EXPECT_EQ(joined(page_by_page(tree, jid, limit)), line) << jid << " " << limit;
  }
}

TEST_F(WhatsAppTest, BoundLimitsChatsMediaAndAudio) {
  const struct {
    std::int64_t limit;
    std::size_t size;
  } limits[] = {{0, 500}, {-5, 500}, {2001, 500}, {1, 1}, {2000, 2000}};
  for (const auto& l : limits) {
    auto r = read_whatsapp_message_page(tree(), kBulk, l.limit, 0);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Messages.size(), l.size) << l.limit;
    EXPECT_TRUE(r->HasMore);
  }
  auto none = read_whatsapp_message_page(tree(), "nobody@s.whatsapp.net", 10, 0);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(to_json_record(*none).dump(), R"({"Messages":[],"NextOffset":0,"HasMore":false})");

  auto chats = read_whatsapp_chats(tree());
  ASSERT_TRUE(chats) << chats.error().message();
  ASSERT_EQ(chats->size(), 4u);
  const auto& c = *chats;
  EXPECT_EQ(c[0].JID, kPeer);
  EXPECT_EQ(c[0].Name, "Anna Peer");
  EXPECT_EQ(c[0].LastMessage, "last words");
  EXPECT_EQ(c[0].LastMessageType, 2);
  EXPECT_EQ(c[0].LastTime, 700000100 + 978307200);
  EXPECT_TRUE(c[0].AvatarDataURL.starts_with("data:image/png"));
  EXPECT_TRUE(c[1].IsGroup);
  EXPECT_EQ(c[1].Name, "Trip group");
  EXPECT_EQ(c[2].Name, kBulk);  // a blank name: the JID
  EXPECT_EQ(c[3].LastMessageType, 6);
  EXPECT_EQ(c[3].LastMessage, "");  // a member-joined event
  EXPECT_EQ(c[3].AvatarDataURL, "");
  const auto no_data = read_whatsapp_chats((own_.path() / "none").string());
  ASSERT_TRUE(no_data) << no_data.error().message();
  EXPECT_TRUE(no_data->empty());

  EXPECT_TRUE(whatsapp_media_data_url(tree(), "Media/4915550001@s.whatsapp.net/a/b/IMG_1.jpg").starts_with("data:image/png"));
  for (const char* bad : {"../../outside.jpg", "  ", "Media/x/voice.opus", "/etc/passwd"})
    EXPECT_EQ(whatsapp_media_data_url(tree(), bad), "") << bad;
  EXPECT_EQ(whatsapp_audio_data_url(tree(), "Media/x/voice.opus"), "data:audio/ogg;base64,T2dnUwBvcHVz");
  EXPECT_TRUE(whatsapp_audio_data_url(tree(), "Media/x/VOICE.M4A").starts_with("data:audio/mp4"));
  EXPECT_EQ(whatsapp_audio_data_url(tree(), "Media/x/voice.amr"), "");
  EXPECT_EQ(whatsapp_audio_data_url(tree(), "../../../outside.opus"), "");
}

// A tree of whatsapp_chat_list.py: `kind` and its arguments; what it printed in `out`.
std::string chat_list_tree(const test_util::TempDir& dir, const std::string& name, const std::string& kind,
                           const std::vector<std::string>& extra, std::string* out = nullptr) {
  const auto tree = (dir.path() / name).string();
  std::vector<std::string> args{"/usr/bin/python3", std::string(TOBRIN_WHATSAPP_ORACLE_DIR) + "/whatsapp_chat_list.py",
                                kind, tree};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto made = test_util::run_program(args);
  EXPECT_EQ(made.exit_code, 0);
  if (out != nullptr) *out = made.out;
  return tree;
}

// Each chat's last message as SQLite orders a chat's rows newest first:
// equal dates by key, NULL below numbers, texts and blobs above them.
TEST(WhatsAppChatList, LastMessageOfEachChatInSQLiteOrder) {
  test_util::TempDir dir;
  std::string want;
  const auto tree = chat_list_tree(dir, "cases", "cases", {}, &want);
  const auto chats = read_whatsapp_chats(tree);
  ASSERT_TRUE(chats) << chats.error().message();
  std::string ours;
  for (const auto& c : *chats) ours += c.JID + " " + std::to_string(c.LastMessageType) + "\n";
  EXPECT_EQ(ours, want);
  ASSERT_EQ(chats->size(), 7u);
  EXPECT_EQ((*chats)[5].LastMessage, "Trip");  // the group's subject event is its last message
}

double chat_list_ms(const std::string& tree, std::size_t chats) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = read_whatsapp_chats(tree);
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r) {
      ADD_FAILURE() << r.error().message();
      return best;
    }
    EXPECT_EQ(r->size(), chats);
    EXPECT_TRUE(r->back().AvatarDataURL.starts_with("data:image/jpeg;base64,"));
  }
  return best;
}

// The same messages spread over twenty times as many chats, each with its
// picture, take about as long to list: the messages are read once and the
// pictures' folder is listed once, not once per chat.
TEST(WhatsAppChatList, ManyChatsCostNoMoreScansOfTheMessages) {
  test_util::TempDir dir;
  const auto few = chat_list_tree(dir, "few", "bulk", {"20", "40000"});
  const auto many = chat_list_tree(dir, "many", "bulk", {"400", "40000"});
  const double few_ms = chat_list_ms(few, 20), many_ms = chat_list_ms(many, 400);
  EXPECT_LT(many_ms, 4 * few_ms + 20) << few_ms << " ms for 20 chats";
}

TEST(WhatsAppKinds, KindsMergesAndTimes) {
  const struct {
    std::int64_t type;
    const char* text;
    const char* media;
    const char* kind;
  } kinds[] = {{0, "t", "", "text"}, {7, "t", "m", "text"}, {0, "", "m", "file"}, {0, "", "", ""},
               {1, "", "", "image"}, {2, "", "", "video"},  {11, "", "", "video"}, {3, "", "", "audio"},
               {15, "", "m", "sticker"}, {15, "t", "", "text"}, {59, "", "", "call"}, {42, "", "m", "file"},
               {42, "", "", ""}};
  for (const auto& k : kinds) EXPECT_EQ(whatsapp_message_kind(k.type, k.text, k.media), k.kind) << k.type;
  WhatsAppMessage image{.FromMe = false, .SenderJID = "a", .Time = 100, .Kind = "image", .MediaPath = "x.jpg"};
  auto clip = [](std::int64_t t, const char* sender, bool me) {
    return WhatsAppMessage{.FromMe = me, .SenderJID = sender, .Time = t, .Kind = "video", .MediaPath = "d/x.MoV"};
  };
  EXPECT_TRUE(is_live_photo_media(3, image, clip(105, "a", false)));
  EXPECT_TRUE(is_live_photo_media(1, image, clip(100, "a", false)));
  EXPECT_FALSE(is_live_photo_media(3, image, clip(106, "a", false)));
  EXPECT_FALSE(is_live_photo_media(3, image, clip(99, "a", false)));
  EXPECT_FALSE(is_live_photo_media(4, image, clip(101, "a", false)));
  EXPECT_FALSE(is_live_photo_media(0, image, clip(101, "a", false)));
  EXPECT_FALSE(is_live_photo_media(3, image, clip(101, "b", false)));
  EXPECT_FALSE(is_live_photo_media(3, image, clip(101, "a", true)));
  EXPECT_EQ(whatsapp_unix_time(0), 0);
  EXPECT_EQ(whatsapp_unix_time(-5), 0);
  EXPECT_EQ(whatsapp_unix_time(1.9), 978307201);
  EXPECT_EQ(whatsapp_unix_time(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(whatsapp_unix_time(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(whatsapp_unix_time(1e300), 0);
  EXPECT_EQ(whatsapp_seconds(30.7), 30);
  EXPECT_EQ(audio_mime_type("a/b.OPUS"), "audio/ogg");
  EXPECT_EQ(audio_mime_type("a.mp4/x"), "");
}

}  // namespace
}  // namespace tobrin::unback::whatsapp
