#include "services/backup/records.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "base/file_util.h"
#include "services/backup/record_files.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::backup {
namespace {

namespace f = record_files;

void put_file(const std::filesystem::path& dir, std::string_view name, const std::optional<std::string>& text) {
  if (text) MUST(write_file_atomic(dir / name, *text));
}

TEST(RecordType, RulesInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> meta, categories, selection;
    const char* want;
  };
  const Case cases[] = {
      {"meta full", R"({"Type":"full"})", R"(["photos"])", std::nullopt, "full"},
      {"meta partial", R"({"Type":"partial"})", std::nullopt, std::nullopt, "partial"},
      {"meta FULL", R"({"Type":"FULL"})", std::nullopt, "[]", "unknown"},
      {"meta empty type", R"({"Type":""})", std::nullopt, "[]", "unknown"},
      {"meta not JSON", "full", std::nullopt, "[]", "unknown"},
      {"meta without type", "{}", std::nullopt, "[]", "unknown"},
      {"categories broken", std::nullopt, "[1,2]", "[]", "unknown"},
      {"categories chosen", std::nullopt, R"(["photos"])", "[]", "partial"},
      {"categories null, empty selection", std::nullopt, "null", "[]", "full"},
      {"categories empty, empty selection", std::nullopt, "[]", "[]", "full"},
      {"selection with an app", std::nullopt, std::nullopt, R"([{"BundleId":"a.b","Container":"c"}])", "partial"},
      {"selection not JSON", std::nullopt, std::nullopt, "[{", "unknown"},
      {"selection of another shape", std::nullopt, std::nullopt, R"([1])", "unknown"},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_util::TempDir dir;
    put_file(dir.path(), f::kMetaFile, c.meta);
    put_file(dir.path(), f::kCategoriesFile, c.categories);
    put_file(dir.path(), f::kSelectionFile, c.selection);
    EXPECT_EQ(read_record_type(dir.path()), c.want);
  }
}

TEST(RecordMeta, WrittenNormalisedWithTwoSpacesAndMode0644) {
  test_util::TempDir dir;
  MUST(write_record_meta(dir.path(), {"Partial", {}}));
  EXPECT_EQ(MUST(read_file(dir.path() / f::kMetaFile)), "{\n  \"Type\": \"unknown\"\n}");
  MUST(write_record_meta(dir.path(), {"partial", {"photos", "notes"}}));
  EXPECT_EQ(MUST(read_file(dir.path() / f::kMetaFile)),
            "{\n  \"Type\": \"partial\",\n  \"Categories\": [\n    \"photos\",\n    \"notes\"\n  ]\n}");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / f::kMetaFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  auto meta = read_record_meta(dir.path());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->Type, "partial");
  EXPECT_EQ(meta->Categories, (std::vector<std::string>{"photos", "notes"}));
  EXPECT_EQ(read_record_categories(dir.path()), meta->Categories);  // no categories file: the metadata's
}

TEST(RecordMeta, MissingAndBroken) {
  test_util::TempDir dir;
  EXPECT_FALSE(read_record_meta(dir.path()));
  put_file(dir.path(), f::kMetaFile, "{\"Type\": ");
  auto meta = read_record_meta(dir.path());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->Type, "unknown");
  EXPECT_TRUE(read_record_categories(dir.path()).empty());
}

TEST(RecordCategories, FileStatesAndTheCategoriesFileFirst) {
  test_util::TempDir dir;
  CategoriesFile none = read_categories_file(dir.path());
  EXPECT_FALSE(none.exists);
  EXPECT_FALSE(none.valid);
  MUST(write_categories_file(dir.path(), {"photos", "calls"}));
  EXPECT_EQ(MUST(read_file(dir.path() / f::kCategoriesFile)), R"(["photos","calls"])");
  MUST(write_record_meta(dir.path(), {"partial", {"notes"}}));
  EXPECT_EQ(read_record_categories(dir.path()), (std::vector<std::string>{"photos", "calls"}));
  put_file(dir.path(), f::kCategoriesFile, "null");
  CategoriesFile null_list = read_categories_file(dir.path());
  EXPECT_TRUE(null_list.exists);
  EXPECT_TRUE(null_list.valid);
  EXPECT_TRUE(read_record_categories(dir.path()).empty());  // valid and empty wins over the metadata
  put_file(dir.path(), f::kCategoriesFile, R"({"a":1})");
  CategoriesFile broken = read_categories_file(dir.path());
  EXPECT_TRUE(broken.exists);
  EXPECT_FALSE(broken.valid);
  EXPECT_EQ(read_record_categories(dir.path()), (std::vector<std::string>{"notes"}));
}

TEST(SelectedApps, CountsDistinctTrimmedAppIds) {
  struct Case {
    const char* name;
    std::optional<std::string> selection;
    int want;
  };
  const Case cases[] = {
      {"missing", std::nullopt, -1},
      {"not JSON", "[", -1},
      {"empty", "[]", 0},
      {"apps, a repeat, padding, categories, blanks",
       R"([{"BundleId":"a.one","Container":"x"},{"BundleId":" a.one ","Container":""},
           {"BundleId":"a.two"},{"BundleId":"sysdata:photos","Container":""},{"BundleId":"   "},{"Container":"c"}])",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_util::TempDir dir;
    put_file(dir.path(), f::kSelectionFile, c.selection);
    EXPECT_EQ(count_selected_apps(dir.path()), c.want);
  }
}

TEST(SelectionFile, RoundTripWithTwoSpaces) {
  test_util::TempDir dir;
  std::vector<BackupSelectionItem> items = {{"a.one", "/var/x"}, {"sysdata:photos", ""}};
  MUST(write_selection_file(dir.path(), items));
  EXPECT_EQ(MUST(read_file(dir.path() / f::kSelectionFile)),
            "[\n  {\n    \"BundleId\": \"a.one\",\n    \"Container\": \"/var/x\"\n  },\n"
            "  {\n    \"BundleId\": \"sysdata:photos\",\n    \"Container\": \"\"\n  }\n]");
  EXPECT_EQ(read_selection_file(dir.path()), items);
}

TEST(RecordPaths, NameAndDeviceOfARecord) {
  EXPECT_EQ(new_record_dir_name("/b", "UDID1", "2026-01-02_03-04-05"), "/b/UDID1/2026-01-02_03-04-05");
  EXPECT_EQ(split_record_path("/b/UDID1/2026-01-02_03-04-05"), "UDID1");
  EXPECT_EQ(split_record_path("/b/UDID1/2026-01-02_03-04-05_unback"), "UDID1");
  EXPECT_EQ(split_record_path("/b/UDID1/2026-01-02_03-04-05/"), "UDID1");
  EXPECT_EQ(split_record_path("rec"), "");
  std::string stamp = record_time_stamp(std::time(nullptr));
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(^(\d{4}-\d{2}-\d{2})_(\d{2})-(\d{2})-(\d{2})$)"))) << stamp;
  EXPECT_EQ(normalize_record_type("partial"), "partial");
  EXPECT_EQ(normalize_record_type(" full"), "unknown");
}

}  // namespace
}  // namespace tobrin::services::backup
