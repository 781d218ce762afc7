#include "plist/keyed_archive.h"

#include <gtest/gtest.h>

#include <string>

#include "plist/plist.h"

namespace tobrin::plist {
namespace {

// An archive as the device's archiver writes one: "$null" at entry 0, the
// root object at 1 with a member pointing on, its class after it.
constexpr std::string_view kArchive = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>$archiver</key><string>NSKeyedArchiver</string>
<key>$objects</key><array>
  <string>$null</string>
  <dict><key>$class</key><dict><key>CF$UID</key><integer>3</integer></dict>
        <key>EncryptionKey</key><dict><key>CF$UID</key><integer>2</integer></dict>
        <key>Size</key><integer>7</integer></dict>
  <string>not a dictionary</string>
  <dict><key>$classname</key><string>MBFile</string></dict>
</array>
<key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>1</integer></dict></dict>
<key>$version</key><integer>100000</integer>
</dict></plist>)";

Value decoded(std::string_view text) {
  auto v = decode_plist(as_bytes(text));
  EXPECT_TRUE(v) << v.error().text();
  return v ? std::move(*v) : Value();
}

TEST(KeyedArchiveTest, ReachesTheRootAndTheEntriesItsReferencesName) {
  const Value doc = decoded(kArchive);
  const auto archive = KeyedArchive::of(doc);
  ASSERT_TRUE(archive);
  const auto& table = doc.as<Dictionary>().find("$objects")->as<Array>().items;
  EXPECT_EQ(&archive->objects().items, &table);
  const Dictionary* file = archive->dictionary(archive->top_member());
  ASSERT_EQ(file, &table[1].as<Dictionary>());
  EXPECT_EQ(archive->referenced(file->find("EncryptionKey")), &table[2]);
  EXPECT_EQ(archive->dictionary(file->find("EncryptionKey")), nullptr) << "entry 2 is a string";
  EXPECT_EQ(archive->dictionary(file->find("$class")), &table[3].as<Dictionary>());
  EXPECT_EQ(archive->entry(0), &table[0]);
  EXPECT_EQ(archive->top_member("$0"), nullptr);
}

// References that name nothing in the table come back as nothing.
TEST(KeyedArchiveTest, AReferenceOutsideTheTableOrNoReferenceNamesNothing) {
  const Value doc = decoded(kArchive);
  const auto archive = KeyedArchive::of(doc);
  ASSERT_TRUE(archive);
  const Value refs[] = {Value(Uid{4}), Value(Uid{~std::uint64_t{0}}), make_uint(1), make_string("1"), Value(Array{})};
  for (const Value& ref : refs) {
    EXPECT_EQ(archive->referenced(&ref), nullptr) << ref.type_name();
    EXPECT_EQ(archive->dictionary(&ref), nullptr) << ref.type_name();
  }
  EXPECT_EQ(archive->referenced(nullptr), nullptr);
  EXPECT_EQ(archive->entry(4), nullptr);
}

TEST(KeyedArchiveTest, WithoutAnObjectTableThereIsNoArchiveWithoutATopNoRoot) {
  const struct {
    const char* name;
    std::string body;  // the document's dictionary
    bool archive;
    bool top;
  } cases[] = {
      {"no table", "<key>$top</key><dict/>", false, false},
      {"table not an array", "<key>$objects</key><dict/><key>$top</key><dict/>", false, false},
      {"no top", "<key>$objects</key><array><string>$null</string></array>", true, false},
      {"top not a dictionary", "<key>$objects</key><array/><key>$top</key><array/>", true, false},
      {"empty top", "<key>$objects</key><array/><key>$top</key><dict/>", true, true},
  };
  for (const auto& c : cases) {
    const Value doc = decoded("<plist version=\"1.0\"><dict>" + c.body + "</dict></plist>");
    const auto archive = KeyedArchive::of(doc);
    ASSERT_EQ(archive.has_value(), c.archive) << c.name;
    if (!archive) continue;
    EXPECT_EQ(archive->top() != nullptr, c.top) << c.name;
    EXPECT_EQ(archive->top_member(), nullptr) << c.name;
  }
  EXPECT_FALSE(KeyedArchive::of(make_string("$objects")));
  EXPECT_FALSE(KeyedArchive::of(Value(Array{})));
}

}  // namespace
}  // namespace tobrin::plist
