#include "unback/export/destination.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_util.h"
#include "testing/test_util/temp_dir.h"
#include "unback/export/testing/scripted_destination.h"

namespace tobrin::unback::export_ {
namespace {

namespace fs = std::filesystem;

class DestinationTest : public ScriptedExportTest {
 protected:
  test_util::TempDir dir;
};

TEST_F(DestinationTest, TableFormatsPickTheirTitleFilterAndPattern) {
  struct Case {
    const char* format;
    const char* title;
    const char* filter;
    const char* pattern;
  } cases[] = {
      {"csv", "Export CSV", "CSV files (*.csv)", "*.csv"},
      {"txt", "Export TXT", "Text files (*.txt)", "*.txt"},
      {"json", "Export JSON", "JSON files (*.json)", "*.json"},
      {"sql", "Export PostgreSQL script", "SQL scripts (*.sql)", "*.sql"},
      {"vcf", "Export CSV", "CSV files (*.csv)", "*.vcf"},
  };
  for (const auto& c : cases) {
    dest.answer({(dir.path() / (std::string("out.") + c.format)).string(), ""});
    auto path = MUST(ask_export_path(dest, "contacts_20240101", c.format));
    EXPECT_EQ(path, (dir.path() / (std::string("out.") + c.format)).string());
    const auto& o = dest.asked.back();
    EXPECT_EQ(o.title, c.title);
    EXPECT_EQ(o.default_name, "contacts_20240101");
    EXPECT_EQ(o.filter_name, c.filter);
    EXPECT_EQ(o.pattern, c.pattern);
  }
}

TEST_F(DestinationTest, ANameWithoutExtensionGetsTheFormats) {
  dest.answer({(dir.path() / "Report").string(), ""});
  EXPECT_EQ(MUST(ask_export_path(dest, "x", "csv")), (dir.path() / "Report.csv").string());
  dest.answer({(dir.path() / "v1.2" / "Report").string(), ""});
  EXPECT_EQ(MUST(ask_export_path(dest, "x", "json")), (dir.path() / "v1.2" / "Report.json").string());
}

TEST_F(DestinationTest, CancelAndErrorPassThrough) {
  EXPECT_EQ(MUST(ask_export_path(dest, "x", "csv")), "");
  dest.answer({"", "dialog exploded"});
  auto r = ask_export_path(dest, "x", "csv");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "dialog exploded");
}

TEST_F(DestinationTest, SaveTextFileWritesTheTextAsItIs) {
  const std::string target = (dir.path() / "cards.vcf").string();
  dest.answer({target, ""});
  auto r = save_text_file(dest, "cards", "Export contacts", "vCard (*.vcf)", "*.vcf", "BEGIN:VCARD\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, target);
  EXPECT_EQ(MUST(read_file(target)), "BEGIN:VCARD\r\n");
  EXPECT_EQ(dest.asked.back().title, "Export contacts");

  auto cancelled = save_text_file(dest, "cards", "t", "f", "*.vcf", "x");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->cancelled());

  dest.answer({(dir.path() / "missing" / "a.vcf").string(), ""});
  auto failed = save_text_file(dest, "cards", "t", "f", "*.vcf", "x");
  EXPECT_FALSE(failed);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST_F(DestinationTest, SaveXlsxWritesAWorkbook) {
  const std::string target = (dir.path() / "book.xlsx").string();
  dest.answer({target, ""});
  xlsx::XlsxSheet sheet;
  sheet.name = "Contacts";
  sheet.header = {"Name"};
  sheet.rows = {{"Ann"}};
  auto r = save_xlsx(dest, "book", std::span<const xlsx::XlsxSheet>(&sheet, 1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, target);
  EXPECT_EQ(MUST(read_file(target)).substr(0, 2), "PK");
  EXPECT_EQ(dest.asked.back().title, "Export Excel");
  EXPECT_EQ(dest.asked.back().pattern, "*.xlsx");
  dest.answer({"", "no display"});
  EXPECT_FALSE(save_xlsx(dest, "book", {}));
}

TEST_F(DestinationTest, ACatalogueRefusalKeepsItsMessage) {
  const Result<Written> refused = fail(catalogue_refusal("export_format_unsupported"));
  EXPECT_EQ(refusal_of(refused), "export_format_unsupported");
  EXPECT_EQ(refusal_of(Result<Written>(fail("export_format_unsupported"))), "");
}

}  // namespace
}  // namespace tobrin::unback::export_
