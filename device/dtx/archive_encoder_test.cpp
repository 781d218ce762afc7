#include "device/dtx/archive_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "device/dtx/dtx_words.h"
#include "device/dtx/testing/print.h"
#include "plist/plist.h"
#include "testing/test_util/hex.h"

namespace tobrin::device::dtx {
namespace {

using test_util::hex;

plist::Dictionary archive_dict(const Dynamic& v) {
  const Bytes bytes = MUST(archive(v));
  plist::Value root = MUST(plist::decode_plist(bytes));
  return root.as<plist::Dictionary>();
}

std::vector<plist::Value> objects(const Dynamic& v) {
  return archive_dict(v).find(words::kObjectsKey)->as<plist::Array>().items;
}

std::uint64_t uid_of(const plist::Value& v) { return v.as<plist::Uid>().value; }

std::vector<std::uint64_t> uid_list(const plist::Value& v) {
  std::vector<std::uint64_t> out;
  for (const auto& item : v.as<plist::Array>().items) out.push_back(uid_of(item));
  return out;
}

const plist::Dictionary& dict_at(const std::vector<plist::Value>& t, std::uint64_t i) {
  return t[i].as<plist::Dictionary>();
}

std::vector<std::string> chain_at(const std::vector<plist::Value>& t, std::uint64_t i) {
  std::vector<std::string> out;
  for (const auto& n : dict_at(t, i).find(words::kClassesKey)->as<plist::Array>().items) {
    out.push_back(n.as<plist::String>().value);
  }
  EXPECT_EQ(dict_at(t, i).find(words::kClassNameKey)->as<plist::String>().value, out.front());
  return out;
}

std::string string_at(const std::vector<plist::Value>& t, std::uint64_t i) { return t[i].as<plist::String>().value; }

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(ArchiveEncoder, EveryArchiveHasTheHeaderNullEntryAndRootOne) {
  const plist::Dictionary d = archive_dict(Dynamic("hello"));
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d.find(words::kArchiverKey)->as<plist::String>().value, "NSKeyedArchiver");
  const auto& version = d.find(words::kVersionKey)->as<plist::Integer>();
  EXPECT_FALSE(version.is_signed);
  EXPECT_EQ(version.value, 100000u);
  const auto& top = d.find(words::kTopKey)->as<plist::Dictionary>();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(uid_of(*top.find("root")), 1u);
  const auto& t = d.find(words::kObjectsKey)->as<plist::Array>().items;
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(string_at(t, 0), "$null");
  EXPECT_EQ(string_at(t, 1), "hello");
  // The version is a 4-byte unsigned integer in the file.
  EXPECT_TRUE(contains(MUST(archive(Dynamic("hello"))), hex("12 00 01 86 a0")));
}

TEST(ArchiveEncoder, ListLayout) {
  const auto t = objects(List{Dynamic("a"), Dynamic(std::int64_t{5})});
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(uid_of(*dict_at(t, 1).find(words::kClassKey)), 2u);
  EXPECT_EQ(uid_list(*dict_at(t, 1).find(words::kElementsKey)), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(chain_at(t, 2), (std::vector<std::string>{"NSArray", "NSObject"}));
  EXPECT_EQ(string_at(t, 3), "a");
  EXPECT_EQ(t[4].as<plist::Integer>().value, 5u);
}

TEST(ArchiveEncoder, DictionaryLayoutKeysBeforeValues) {
  Dict d;
  d.add("k", "v");
  const auto t = objects(d);
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(uid_list(*dict_at(t, 1).find(words::kKeysKey)), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(uid_list(*dict_at(t, 1).find(words::kElementsKey)), (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(chain_at(t, 2), (std::vector<std::string>{"NSDictionary", "NSObject"}));
  EXPECT_EQ(string_at(t, 3), "k");
  EXPECT_EQ(string_at(t, 4), "v");

  Dict many;
  for (const char* k : {"zeta", "alpha", "mid"}) many.add(k, List{Dynamic(k)});
  const auto m = objects(many);
  const auto keys = uid_list(*dict_at(m, 1).find(words::kKeysKey));
  const auto values = uid_list(*dict_at(m, 1).find(words::kElementsKey));
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{3, 4, 5}));  // consecutive, insertion order
  EXPECT_LT(keys.back(), values.front());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Each value list holds its own key's text.
    const auto element = uid_list(*dict_at(m, values[i]).find(words::kElementsKey));
    EXPECT_EQ(string_at(m, element[0]), string_at(m, keys[i]));
  }
}

TEST(ArchiveEncoder, NestedLayoutIsDepthFirst) {
  Dict inner;
  inner.add("k", std::int64_t{1});
  const auto t = objects(List{inner, Dynamic("z")});
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(uid_list(*dict_at(t, 1).find(words::kElementsKey)), (std::vector<std::uint64_t>{3, 7}));
  EXPECT_EQ(chain_at(t, 4), (std::vector<std::string>{"NSDictionary", "NSObject"}));
  EXPECT_EQ(string_at(t, 5), "k");
  EXPECT_EQ(t[6].as<plist::Integer>().value, 1u);
  EXPECT_EQ(string_at(t, 7), "z");
}

TEST(ArchiveEncoder, RecordLayouts) {
  const auto url = objects(NSURL{"/tmp/Tests.xctest"});
  ASSERT_EQ(url.size(), 4u);
  EXPECT_EQ(uid_of(*dict_at(url, 1).find("NS.base")), 0u);
  EXPECT_EQ(uid_of(*dict_at(url, 1).find("NS.relative")), 3u);
  EXPECT_EQ(chain_at(url, 2), (std::vector<std::string>{"NSURL", "NSObject"}));
  EXPECT_EQ(string_at(url, 3), "file:///tmp/Tests.xctest");

  const auto uuid = objects(NSUUID{hex("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f")});
  ASSERT_EQ(uuid.size(), 3u);
  EXPECT_EQ(dict_at(uuid, 1).find("NS.uuidbytes")->as<plist::Data>().value,
            hex("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"));
  EXPECT_EQ(chain_at(uuid, 2), (std::vector<std::string>{"NSUUID", "NSObject"}));

  const auto null = objects(NSNull{});
  ASSERT_EQ(null.size(), 3u);
  EXPECT_EQ(dict_at(null, 1).size(), 1u);
  EXPECT_EQ(uid_of(*dict_at(null, 1).find("$class")), 2u);
  EXPECT_EQ(chain_at(null, 2), (std::vector<std::string>{"NSNull", "NSObject"}));

  const auto value_list = objects(ArchiveValueList{{Dynamic("x")}});
  EXPECT_EQ(chain_at(value_list, 2), (std::vector<std::string>{"NSMutableArray", "NSArray", "NSObject"}));
  const auto set = objects(ArchiveObjectList{{Dynamic("x")}});
  EXPECT_EQ(chain_at(set, 2), (std::vector<std::string>{"NSSet", "NSObject"}));
  EXPECT_EQ(uid_list(*dict_at(set, 1).find("NS.objects")), (std::vector<std::uint64_t>{3}));
  const auto mutable_dict = objects(ArchiveDictionary{Dict{}});
  EXPECT_EQ(chain_at(mutable_dict, 2),
            (std::vector<std::string>{"NSMutableDictionary", "NSDictionary", "NSObject"}));
}

TEST(ArchiveEncoder, EmptyContainersAndRepeatedEntries) {
  const auto empty_list = objects(List{});
  ASSERT_EQ(empty_list.size(), 3u);
  EXPECT_TRUE(dict_at(empty_list, 1).find("NS.objects")->as<plist::Array>().items.empty());
  const auto empty_dict = objects(Dict{});
  EXPECT_TRUE(dict_at(empty_dict, 1).find("NS.keys")->as<plist::Array>().items.empty());
  EXPECT_TRUE(dict_at(empty_dict, 1).find("NS.objects")->as<plist::Array>().items.empty());

  const auto twice = objects(List{Dynamic("a"), Dynamic("a")});
  ASSERT_EQ(twice.size(), 5u);
  EXPECT_EQ(uid_list(*dict_at(twice, 1).find("NS.objects")), (std::vector<std::uint64_t>{3, 4}));
  const auto two_arrays = objects(List{List{}, List{}});
  EXPECT_EQ(two_arrays.size(), 7u);  // each array has its own class record
}

TEST(ArchiveEncoder, IntegerAndRealWidthsInTheFile) {
  struct Case {
    const char* name;
    Dynamic value;
    const char* bytes;
  };
  const Case cases[] = {
      {"int32 7", std::int32_t{7}, "10 07"},
      {"int64 7", std::int64_t{7}, "10 07"},
      {"uint64 300", std::uint64_t{300}, "11 01 2c"},
      {"int64 -1", std::int64_t{-1}, "13 ff ff ff ff ff ff ff ff"},
      {"uint64 max", std::uint64_t{UINT64_MAX}, "14 00 00 00 00 00 00 00 00 ff ff ff ff ff ff ff ff"},
      {"float32 1.5", 1.5f, "22 3f c0 00 00"},
      {"float64 1.5", 1.5, "23 3f f8 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(contains(MUST(archive(c.value)), hex(c.bytes))) << c.name;
  }
}

TEST(ArchiveEncoder, TypesWithoutEncoderFailNamingTheType) {
  const std::pair<Dynamic, std::string> refused[] = {
      {Dynamic(std::uint32_t{5}), "uint32"},
      {Dynamic(PlistUID{1}), "PlistUID"},
      {Dynamic(NSDate{}), "NSDate"},
      {Dynamic(), "absent"},
      {Dynamic(NSError{}), "NSError"},
      {Dynamic(List{Dynamic("ok"), Dynamic(std::uint32_t{1})}), "uint32"},  // nested
  };
  for (const auto& [value, type] : refused) {
    auto r = archive(value);
    ASSERT_FALSE(r) << type;
    EXPECT_EQ(r.error().text(), "keyed archive: no archive encoder for type " + type);
  }
}

TEST(ArchiveEncoder, PlainListAndArchiveArrayAreIdentical) {
  Dict d;
  d.add("k", 1.25);
  const List items{Dynamic("a"), Dynamic(d), Dynamic(std::int32_t{-3})};
  EXPECT_EQ(MUST(archive(items)), MUST(archive(ArchiveArray{items})));
  EXPECT_EQ(MUST(archive(StringList{{"a", "b"}})), MUST(archive(List{Dynamic("a"), Dynamic("b")})));
}

}  // namespace
}  // namespace tobrin::device::dtx
