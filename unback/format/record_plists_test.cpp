#include "unback/format/record_plists.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/file_util.h"
#include "device/backup/backup_words.h"
#include "plist/plist.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::format {
namespace {

namespace dw = device::backup::words;
using plist::Dictionary;
using plist::Value;

void write_plist(const std::filesystem::path& p, const Dictionary& d, plist::Format form = plist::Format::kBinary) {
  Bytes b = MUST(plist::encode(Value(d), plist::EncodeOptions{form, "\t", "1.0", plist::XmlStyle::kIndent}));
  MUST(write_file_atomic(p, b));
}

Dictionary dict(std::initializer_list<std::pair<std::string, Value>> entries) {
  Dictionary d;
  for (const auto& [k, v] : entries) d.add(k, v);
  return d;
}

struct PlistStringCase {
  const char* name;
  std::optional<std::string> info;      // raw bytes of Info.plist, none: absent
  std::optional<Dictionary> manifest;   // Manifest.plist, none: absent
  std::string want;
};

std::string xml_info(const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Product Version</key><string>" +
         value + "</string></dict></plist>";
}

Dictionary manifest_with_version(const std::string& v) {
  return dict({{"Lockdown", Value(dict({{"ProductVersion", plist::make_string(v)}}))}});
}

TEST(RecordPlistString, InfoListFirstThenTheManifestsDeviceFacts) {
  const PlistStringCase cases[] = {
      {"xml info, trimmed", xml_info("  17.2.1 \n"), manifest_with_version("16.0"), "17.2.1"},
      {"text form info", std::string("{ \"Product Version\" = \"15.4\"; }"), std::nullopt, "15.4"},
      {"only spaces falls back", xml_info("   "), manifest_with_version(" 16.1 "), "16.1"},
      {"info absent", std::nullopt, manifest_with_version("16.2"), "16.2"},
      {"info undecodable", std::string("not a property list"), manifest_with_version("16.3"), "16.3"},
      {"neither list", std::nullopt, std::nullopt, ""},
      {"lockdown not a dictionary", std::nullopt, dict({{"Lockdown", plist::make_string("17.0")}}), ""},
      {"version of another kind", std::nullopt,
       dict({{"Lockdown", Value(dict({{"ProductVersion", plist::make_int(17)}}))}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_util::TempDir dir;
    if (c.info) MUST(write_file_atomic(dir.path() / dw::kInfoPlist, *c.info));
    if (c.manifest) write_plist(dir.path() / dw::kManifestPlist, *c.manifest);
    EXPECT_EQ(read_record_version(dir.path()), c.want);
  }
}

TEST(RecordPlistString, ProductTypeAndAKeyWithoutFallback) {
  test_util::TempDir dir;
  write_plist(dir.path() / dw::kInfoPlist, dict({{"Product Type", plist::make_string("iPhone15,2")}}),
              plist::Format::kXml);
  write_plist(dir.path() / dw::kManifestPlist,
              dict({{"Lockdown", Value(dict({{"ProductType", plist::make_string("iPad1,1")},
                                             {"DeviceName", plist::make_string("Ann's")}}))}}));
  EXPECT_EQ(read_record_product_type(dir.path()), "iPhone15,2");
  EXPECT_EQ(read_record_plist_string(dir.path(), "Device Name"), "Ann's");
  EXPECT_EQ(read_record_plist_string(dir.path(), "iTunes Version"), "");
}

TEST(RecordStatusString, ReadsTheSnapshotStateAndReportsABrokenList) {
  test_util::TempDir dir;
  auto missing = read_record_status_string(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("Status.plist"), std::string::npos);

  MUST(write_file_atomic(dir.path() / dw::kStatusPlist, std::string_view("bplist00 broken")));
  auto broken = read_record_status_string(dir.path());
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().text().find("backup record: decode"), std::string::npos);

  write_plist(dir.path() / dw::kStatusPlist, dict({{"SnapshotState", plist::make_string(" finished ")}}));
  EXPECT_EQ(MUST(read_record_status_string(dir.path())), "finished");
  write_plist(dir.path() / dw::kStatusPlist, dict({{"SnapshotState", plist::make_bool(true)}}));
  EXPECT_EQ(MUST(read_record_status_string(dir.path())), "");
}

TEST(RecordEncrypted, OnlyARealTrueBoolean) {
  struct Case {
    const char* name;
    std::optional<Value> flag;
    bool want;
  };
  const Case cases[] = {
      {"true", plist::make_bool(true), true},
      {"false", plist::make_bool(false), false},
      {"string true", plist::make_string("true"), false},
      {"integer 1", plist::make_int(1), false},
      {"absent", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_util::TempDir dir;
    Dictionary m;
    if (c.flag) m.add("IsEncrypted", *c.flag);
    write_plist(dir.path() / dw::kManifestPlist, m);
    EXPECT_EQ(MUST(is_record_encrypted(dir.path())), c.want);
  }
}

TEST(RecordEncrypted, TheExtractedTreeAnswersForItsRecord) {
  test_util::TempDir dir;
  auto record = dir.path() / "2026-01-02_03-04-05";
  std::filesystem::create_directories(record);
  std::filesystem::create_directories(record.string() + "_unback");
  write_plist(record / dw::kManifestPlist, dict({{"IsEncrypted", plist::make_bool(true)}}));
  EXPECT_TRUE(MUST(is_record_encrypted(record.string() + "_unback")));
  EXPECT_EQ(strip_unback_suffix(record.string() + "_unback"), record);
  EXPECT_EQ(strip_unback_suffix(record), record);
  EXPECT_EQ(manifest_db_path(record), record / "Manifest.db");
}

TEST(RecordEncrypted, MissingOrBrokenManifestIsAnError) {
  test_util::TempDir dir;
  auto missing = is_record_encrypted(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("No such file or directory"), std::string::npos) << missing.error().text();
  MUST(write_file_atomic(dir.path() / dw::kManifestPlist, std::string_view("<plist><dict><key>")));
  EXPECT_FALSE(is_record_encrypted(dir.path()));
}

}  // namespace
}  // namespace tobrin::unback::format
