// Damaged record files: valid metadata, category, selection and property
// lists with random bytes changed, cut or inserted. Every reader answers
// (a fallback or an error), never crashes, never reads past its input.
#include <gtest/gtest.h>

#include <random>

#include "base/file_util.h"
#include "device/backup/backup_words.h"
#include "plist/plist.h"
#include "services/backup/record_files.h"
#include "services/backup/records.h"
#include "testing/test_util/temp_dir.h"
#include "unback/format/record_plists.h"

namespace tobrin::services::backup {
namespace {

namespace bw = device::backup::words;

std::string plist_text(plist::Format format) {
  plist::Dictionary lockdown;
  lockdown.add("ProductVersion", plist::make_string("16.5"));
  plist::Dictionary d;
  d.add(std::string(bw::info::kProductType), plist::make_string("iPhone14,2"));
  d.add(std::string(bw::status::kSnapshotState), plist::make_string("finished"));
  d.add(std::string(bw::kIsEncrypted), plist::make_bool(true));
  d.add("Lockdown", plist::Value(std::move(lockdown)));
  Bytes b = MUST(plist::encode(plist::Value(std::move(d)), plist::EncodeOptions{format}));
  return std::string(b.begin(), b.end());
}

std::string mutate(std::string s, std::mt19937& rng) {
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits && !s.empty(); ++i) {
    std::size_t at = rng() % s.size();
    switch (rng() % 3) {
      case 0: s[at] = static_cast<char>(rng()); break;
      case 1: s.resize(at); break;
      default: s.insert(at, 1, static_cast<char>(rng())); break;
    }
  }
  return s;
}

TEST(RecordFilesMutation, ReadersAnswerWhateverTheFilesHold) {
  const std::pair<std::string_view, std::string> valid[] = {
      {record_files::kMetaFile, R"({"Type":"partial","Categories":["sms","notes"]})"},
      {record_files::kCategoriesFile, R"(["sms","notes"])"},
      {record_files::kSelectionFile, R"([{"BundleId":"com.a","Container":"/c"},{"BundleId":"sysdata:sms"}])"},
      {bw::kInfoPlist, plist_text(plist::Format::kXml)},
      {bw::kStatusPlist, plist_text(plist::Format::kBinary)},
      {bw::kManifestPlist, plist_text(plist::Format::kBinary)},
  };
  std::mt19937 rng(20);
  test_util::TempDir dir;
  int unknown = 0;
  for (int round = 0; round < 1500; ++round) {
    for (const auto& [name, text] : valid) MUST(write_file_atomic(dir.path() / name, mutate(text, rng)));
    std::string type = read_record_type(dir.path());
    EXPECT_TRUE(type == "full" || type == "partial" || type == "unknown") << type;
    unknown += type == "unknown";
    for (const auto& c : read_record_categories(dir.path())) EXPECT_LT(c.size(), 64u);
    EXPECT_GE(count_selected_apps(dir.path()), -1);
    (void)unback::format::read_record_version(dir.path());
    (void)unback::format::read_record_product_type(dir.path());
    auto state = unback::format::read_record_status_string(dir.path());
    EXPECT_TRUE(state || !state.error().text().empty());
    auto encrypted = unback::format::is_record_encrypted(dir.path());
    EXPECT_TRUE(encrypted || !encrypted.error().text().empty());
  }
  EXPECT_GT(unknown, 0);  // the damage was seen
}

}  // namespace
}  // namespace tobrin::services::backup
