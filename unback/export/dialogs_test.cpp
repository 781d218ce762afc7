#include "unback/export/dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_util.h"
#include "i18n/catalogue.h"
#include "core/testing/scripted_ui.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::export_ {
namespace {

namespace fs = std::filesystem;

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    ASSERT_TRUE(i18n::select_language("en-US"));
    core::reset_ui_context_ForTesting();
    core::set_ui_context(ui);
  }
  void TearDown() override { core::reset_ui_context_ForTesting(); }

  std::shared_ptr<core::testing::ScriptedUi> ui = std::make_shared<core::testing::ScriptedUi>();
  test_util::TempDir dir;
};

TEST_F(DialogsTest, TableFormatsPickTheirTitleFilterAndPattern) {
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
    ui->answer({(dir.path() / (std::string("out.") + c.format)).string(), ""});
    auto path = MUST(ask_export_path("contacts_20240101", c.format));
    EXPECT_EQ(path, (dir.path() / (std::string("out.") + c.format)).string());
    const auto& o = ui->save_asked.back();
    EXPECT_EQ(o.title, c.title);
    EXPECT_EQ(o.default_file_name, "contacts_20240101");
    EXPECT_TRUE(o.can_create_folders);
    ASSERT_EQ(o.filters.size(), 1u);
    EXPECT_EQ(o.filters[0].display_name, c.filter);
    EXPECT_EQ(o.filters[0].pattern, c.pattern);
  }
}

TEST_F(DialogsTest, ANameWithoutExtensionGetsTheFormats) {
  ui->answer({(dir.path() / "Report").string(), ""});
  EXPECT_EQ(MUST(ask_export_path("x", "csv")), (dir.path() / "Report.csv").string());
  ui->answer({(dir.path() / "v1.2" / "Report").string(), ""});
  EXPECT_EQ(MUST(ask_export_path("x", "json")), (dir.path() / "v1.2" / "Report.json").string());
}

TEST_F(DialogsTest, CancelAndErrorPassThrough) {
  EXPECT_EQ(MUST(ask_export_path("x", "csv")), "");
  ui->answer({"", "dialog exploded"});
  auto r = ask_export_path("x", "csv");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "dialog exploded");
  core::reset_ui_context_ForTesting();
  EXPECT_FALSE(ask_export_path("x", "csv").has_value());
}

TEST_F(DialogsTest, SaveTextFileWritesTheTextAsItIs) {
  const std::string target = (dir.path() / "cards.vcf").string();
  ui->answer({target, ""});
  auto r = save_text_file_dialog("cards", "Export contacts", "vCard (*.vcf)", "*.vcf", "BEGIN:VCARD\r\n");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Data, target);
  EXPECT_EQ(MUST(read_file(target)), "BEGIN:VCARD\r\n");
  EXPECT_EQ(ui->save_asked.back().title, "Export contacts");

  auto cancelled = save_text_file_dialog("cards", "t", "f", "*.vcf", "x");
  EXPECT_EQ(cancelled.Status, 0);
  EXPECT_TRUE(cancelled.Data.is_null());
  EXPECT_EQ(cancelled.Error, "");

  ui->answer({(dir.path() / "missing" / "a.vcf").string(), ""});
  auto failed = save_text_file_dialog("cards", "t", "f", "*.vcf", "x");
  EXPECT_EQ(failed.Status, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST_F(DialogsTest, SaveXlsxWritesAWorkbook) {
  const std::string target = (dir.path() / "book.xlsx").string();
  ui->answer({target, ""});
  xlsx::XlsxSheet sheet;
  sheet.name = "Contacts";
  sheet.header = {"Name"};
  sheet.rows = {{"Ann"}};
  auto r = save_xlsx_dialog("book", std::span<const xlsx::XlsxSheet>(&sheet, 1));
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Data, target);
  EXPECT_EQ(MUST(read_file(target)).substr(0, 2), "PK");
  EXPECT_EQ(ui->save_asked.back().title, "Export Excel");
  EXPECT_EQ(ui->save_asked.back().filters[0].pattern, "*.xlsx");
  ui->answer({"", "no display"});
  EXPECT_EQ(save_xlsx_dialog("book", {}).Status, 1);
}

}  // namespace
}  // namespace tobrin::unback::export_
