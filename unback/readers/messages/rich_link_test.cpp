#include "unback/readers/messages/rich_link.h"

#include <gtest/gtest.h>

#include "unback/readers/messages/testing/messages_test_env.h"

namespace tobrin::unback::messages {
namespace {

using json = nlohmann::ordered_json;

json index_dict(const json& index) { return {{"richLinkImageAttachmentSubstituteIndex", index}, {"$class", uid(20)}}; }

// Objects 1.. of a card: root, metadata, then what the metadata refers to.
json card(const json& metadata_entries, const json& more) {
  json metadata = metadata_entries;
  metadata["$class"] = uid(2);
  json objects = json::array({{{"richLinkMetadata", uid(3)}, {"$class", uid(2)}}, {{"$classname", "LPLinkMetadata"}}, metadata});
  for (const auto& o : more) objects.push_back(o);
  return objects;
}

TEST(RichLink, CardFromMetadata) {
  // 4: "Example page", 5: URL object, 6: its text, 7, 8: pictures.
  const Bytes payload = make_archive(card(
      {{"title", uid(4)}, {"originalURL", uid(5)}, {"icon", uid(7)}, {"image", uid(8)}},
      json::array({"  Example page ", {{"NS.relative", uid(6)}, {"$class", uid(2)}}, "https://www.YouTube.com/watch?v=1#t",
                   index_dict(1), index_dict(json{{"$real", 2.7}})})));
  const auto link = decode_rich_link(payload);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Title, "Example page");
  EXPECT_EQ(link->URL, "https://www.YouTube.com/watch?v=1#t");
  EXPECT_EQ(link->Service, "YouTube");
  EXPECT_EQ(link->Subtitle, "");
  EXPECT_EQ(link->icon_index, 1);
  EXPECT_EQ(link->card_indexes, (std::vector<int>{1, 2}));
  EXPECT_EQ(to_json(*link).dump(),
            R"({"Title":"Example page","Subtitle":"","Service":"YouTube","URL":"https://www.YouTube.com/watch?v=1#t","IconID":0})");
}

TEST(RichLink, DetailsGiveTitleSubtitleAndIcon) {
  // The details' empty name gives way to the metadata title; the artist is
  // the subtitle; the metadata icon without index falls back to the details' icon.
  const Bytes payload = make_archive(card(
      {{"title", uid(4)}, {"URL", uid(5)}, {"specialization", uid(7)}, {"icon", uid(8)}},
      json::array({"Song", {{"NS.relative", uid(6)}}, "music.apple.com/album/1",
                   {{"name", ""}, {"artist", " Artist "}, {"album", "Album"}, {"icon", uid(9)}},
                   {{"$class", uid(2)}}, index_dict(3)})));
  const auto link = decode_rich_link(payload);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Title, "Song");
  EXPECT_EQ(link->Subtitle, "Artist");
  EXPECT_EQ(link->URL, "music.apple.com/album/1");
  EXPECT_EQ(link->Service, "Apple Music");
  EXPECT_EQ(link->icon_index, 3);
}

TEST(RichLink, NoCardWithoutTitleAndAddressButATitleFromTheGraph) {
  const Bytes title_only = make_archive(card({{"title", uid(4)}}, json::array({"Only a title"})));
  const auto link = decode_rich_link(title_only);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->URL, "");
  EXPECT_EQ(link->Service, "");
  EXPECT_EQ(link->icon_index, -1);

  // Neither: the whole graph is searched for the three keys in order.
  const Bytes neither = make_archive(json::array(
      {{{"items", uid(2)}, {"$class", uid(4)}}, {{"NS.objects", json::array({uid(3)})}, {"$class", uid(4)}},
       {{"caption", "a caption"}, {"note", {{"ldtext", " the text "}}}}, {{"$classname", "X"}}}));
  EXPECT_FALSE(decode_rich_link(neither));
  // A dictionary's own keys come before its nested values.
  EXPECT_EQ(rich_title_from_payload(neither), "a caption");
}

TEST(RichLink, ReferencesNullsClassesAndShortValueLists) {
  // An archived dictionary: keys "a", "b", a broken key, "b" again, "c"; four values.
  const Bytes payload = make_archive(json::array(
      {{{"NS.keys", json::array({uid(2), uid(3), uid(0), uid(3), uid(4)})},
        {"NS.objects", json::array({uid(5), uid(6), uid(5), uid(5)})},
        {"$class", uid(7)}},
       "a", "b", "c", "one", "$null", {{"$classname", "NSDictionary"}}}));
  const auto root = decode_rich_link_archive(payload);
  ASSERT_TRUE(root);
  ASSERT_EQ(root->kind, ArchiveNode::Kind::kDictionary);
  ASSERT_EQ(root->entries.size(), 2u);  // "a", "b"; "c" has no value
  EXPECT_EQ(root->entries[0].first, "a");
  EXPECT_EQ(root->entries[0].second.text(), "one");
  EXPECT_EQ(root->entries[1].first, "b");  // the later "b" replaced the "$null" one
  EXPECT_EQ(root->entries[1].second.text(), "one");
  EXPECT_EQ(root->find("$class"), nullptr);

  // A plain object keeps every entry but "$class"; an out-of-range reference is absent.
  const auto plain = decode_rich_link_archive(make_archive(json::array({{{"x", uid(99)}, {"y", 3}, {"$class", uid(0)}}})));
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->entries.size(), 2u);
  EXPECT_EQ(plain->find("x")->kind, ArchiveNode::Kind::kAbsent);
  EXPECT_EQ(plain->find("y")->kind, ArchiveNode::Kind::kScalar);

  for (const Bytes& bad : {Bytes{}, Bytes{'x', 'y'},
                           make_plist({{"$top", {{"root", uid(1)}}}, {"$objects", json::array()}})})
    EXPECT_FALSE(decode_rich_link_archive(bad));
  // The XML form decodes as well.
  const Bytes xml = make_plist({{"$top", {{"root", uid(1)}}}, {"$objects", json::array({"$null", {{"title", "X"}}})}}, false);
  EXPECT_EQ(rich_title_from_payload(xml), "X");
}

TEST(RichLink, DepthLimits) {
  // 30 dictionaries nested inline in one object.
  json nested = {{"level", "L30"}};
  for (int i = 29; i >= 1; --i) nested = {{"level", "L" + std::to_string(i)}, {"child", nested}, {"richLinkImageAttachmentSubstituteIndex", i}};
  const Bytes payload = make_archive(json::array({nested}));
  const auto root = decode_rich_link_archive(payload);
  ASSERT_TRUE(root);
  // The root reference is level 0, the object level 1, each child one more.
  int dictionaries = 0;
  const ArchiveNode* at = &*root;
  while (at && at->kind == ArchiveNode::Kind::kDictionary) {
    ++dictionaries;
    at = at->find("child");
  }
  EXPECT_EQ(dictionaries, kMaxResolveDepth);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->kind, ArchiveNode::Kind::kAbsent);
  // Indexes are collected to depth 12: the first 13 dictionaries.
  std::vector<int> want;
  for (int i = 1; i <= kMaxIndexDepth + 1; ++i) want.push_back(i);
  EXPECT_EQ(collect_attachment_indexes(*root), want);
}

TEST(RichLink, AttachmentIndexTypes) {
  const struct {
    json value;
    int index;
  } cases[] = {{3, 3}, {json{{"$real", 2.9}}, 2}, {json{{"$real", -1.5}}, -1}, {"4", -1}, {true, -1}};
  for (const auto& c : cases) {
    const auto root = decode_rich_link_archive(make_archive(json::array({index_dict(c.value)})));
    ASSERT_TRUE(root);
    EXPECT_EQ(archive_attachment_index(&*root), c.index) << c.value.dump();
  }
  EXPECT_EQ(archive_attachment_index(nullptr), -1);
}

TEST(RichLink, ServiceNames) {
  const struct {
    const char* url;
    const char* service;
  } cases[] = {
      {"https://www.Example.COM/path?q=1", "example.com"},
      {"https://WWW.Example.com/x", "www.example.com"},  // "www." only in lower case
      {"example.com/a/b", "example.com"},
      {"http://host?x=1", "host"},
      {"http://host#frag", "host"},
      {"https://youtu.be/abc", "YouTube"},
      {"a://b://c/d", "b:"},  // the first "://" only
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rich_link_service_name(c.url), c.service) << c.url;
}

}  // namespace
}  // namespace tobrin::unback::messages
