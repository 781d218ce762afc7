/*
 * Checks the replies of the export calls against a scripted dialog: what the dialog was asked, how
 * its answer, cancel or failure comes back, and what ends up on disk. Each test puts an answer in
 * place just before the call that uses it; a call without one behaves as cancelled. The temporary
 * folder holds the output, and the dialog's record of requests shows whether it was opened at all.
 */
#include "services/content/export_replies.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_util.h"
#include "i18n/catalogue.h"
#include "services/content/save_dialogs.h"
#include "services/content/testing/export_ui_test.h"
#include "services/content/unback_export.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::content {
namespace {

namespace fs = std::filesystem;
namespace ex = unback::export_;

class ExportRepliesTest : public ExportUiTest {
 protected:
  // No test in this class creates this folder. The replies checked here have to come from the
  // payload, the arguments and the dialog.
  std::string tree() const { return (dir.path() / "tree").string(); }
  test_util::TempDir dir;
};

TEST_F(ExportRepliesTest, TheSaveDialogShowsTheRequest) {
  // The pair is the chosen path and an error text; the path counts when the error is empty.
  ui->answer({"/home/u/out.csv", ""});
  EXPECT_EQ(MUST(save_dialogs().file({"contacts_1.csv", "Export CSV", "CSV files (*.csv)", "*.csv"})),
            "/home/u/out.csv");
  const auto& o = ui->save_asked.back();
  EXPECT_EQ(o.title, "Export CSV");
  EXPECT_EQ(o.default_file_name, "contacts_1.csv");
  EXPECT_TRUE(o.can_create_folders);
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].display_name, "CSV files (*.csv)");
  EXPECT_EQ(o.filters[0].pattern, "*.csv");
  // The one answer was used up by the first request. A dialog without an answer gives an empty
  // path, not an error.
  EXPECT_EQ(MUST(save_dialogs().file({})), "") << "no answer: cancelled";

  // Without a window neither dialog can open. Both must then report an error, so that this is not
  // mistaken for a cancel, which is a value holding an empty path.
  core::reset_ui_context_ForTesting();
  const auto no_window = save_dialogs().file({});
  ASSERT_FALSE(no_window);
  EXPECT_EQ(no_window.error().text(), "the window is not ready yet");
  EXPECT_FALSE(ask_export_folder());
}

TEST_F(ExportRepliesTest, WhatWasWrittenBecomesTheReply) {
  // One case for each way out of written_reply. For a refusal Data and Error hold the same
  // localized message; for a plain failure Data is the message for the user and Error keeps the
  // detailed text.
  const struct {
    const char* name;
    Result<ex::Written> written;
    int status;
    nlohmann::json data;
    std::string error;
  } cases[] = {
      {"written", ex::Written{"/home/u/a.csv"}, 0, "/home/u/a.csv", ""},
      {"cancelled", ex::Written{}, 0, nullptr, ""},
      {"refused", fail(ex::catalogue_refusal("export_format_unsupported")), 1,
       i18n::localize("export_format_unsupported"), i18n::localize("export_format_unsupported")},
      {"failed", fail("health export: no data to export"), 1, "There is no data to export",
       "health export: no data to export"},
  };
  for (const auto& c : cases) {
    const auto r = written_reply(c.written);
    EXPECT_EQ(r.Status, c.status) << c.name;
    // Compared as JSON, so a null Data for the cancel differs from an empty string.
    EXPECT_EQ(r.Data, c.data) << c.name;
    EXPECT_EQ(r.Error, c.error) << c.name;
  }
}

// The catalogue messages the exports answer, through their bound calls,
// each before any dialog.
TEST_F(ExportRepliesTest, RefusalsAnswerTheirCatalogueMessages) {
  const std::string no_chat = i18n::localize("export_whatsapp_no_chat");
  const std::string unsupported = i18n::localize("export_format_unsupported");
  // The calls run while this table is being built; the loop below just compares their replies. A
  // chat id of a single blank counts as no chat.
  const struct {
    const char* name;
    core::ApiResult reply;
    std::string data;
    std::string error;
  } cases[] = {
      {"whatsapp without a chat", ExportUnbackWhatsAppMessages(tree(), " ", "csv"), no_chat, no_chat},
      {"whatsapp format", ExportUnbackWhatsAppMessages(tree(), "1@s.whatsapp.net", "xlsx"), unsupported, unsupported},
      {"wechat contacts format", ExportUnbackWeChatContacts(tree(), "a", "vcf", {}), unsupported, unsupported},
      {"no messages", ExportUnbackSMSHtml(tree(), "[]"), "There is no data to export", "no data to export"},
      {"no health type", UnbackExport(built_kind_exporters()).ExportUnbackData(tree(), "health", "csv", "[]"),
       "There is no data to export", "health export: no data to export (no health type selected)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.Status, 1) << c.name;
    EXPECT_EQ(c.reply.Data, c.data) << c.name;
    EXPECT_EQ(c.reply.Error, c.error) << c.name;
  }
  // Covers all the calls above together: none of them got as far as a save dialog.
  EXPECT_TRUE(ui->save_asked.empty());
}

TEST_F(ExportRepliesTest, ADocumentGoesWhereTheDialogSaysAndACancelWritesNothing) {
  // Lies inside the output folder, so the directory count after the cancel is 1, and its contents
  // are compared at the end.
  const test_util::SentinelFolder sentinel(dir.path() / "sentinel");
  const std::string events = R"([{"ID":1,"Title":"picked","Start":1,"End":2}])";
  // No answer has been set, so this call is cancelled.
  const auto cancelled = ExportUnbackCalendarICS(tree(), events);
  EXPECT_EQ(cancelled.Status, 0);
  EXPECT_TRUE(cancelled.Data.is_null());
  EXPECT_EQ(cancelled.Error, "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "only the sentinel";

  // The name is given without an extension, and the export adds it: "out" is written as out.ics.
  ui->answer({(dir.path() / "out").string(), ""});
  const auto saved = ExportUnbackCalendarICS(tree(), events);
  ASSERT_EQ(saved.Status, 0) << saved.Error;
  EXPECT_EQ(saved.Data, (dir.path() / "out.ics").string());
  EXPECT_NE(MUST(read_file(dir.path() / "out.ics")).find("SUMMARY:picked"), std::string::npos);
  EXPECT_EQ(ui->save_asked.back().title, "Export Calendar");
  EXPECT_TRUE(sentinel.unchanged());
}

TEST_F(ExportRepliesTest, TheFolderExportsAskForTheirFolder) {
  // Even with nothing to copy the folder is asked for, and the cancel gives no record.
  const auto cancelled = ExportUnbackPhotos(tree(), {});
  EXPECT_EQ(cancelled.Status, 0);
  EXPECT_TRUE(cancelled.Data.is_null());
  EXPECT_EQ(cancelled.Error, "");
  ASSERT_EQ(ui->open_asked.size(), 1u);
  EXPECT_EQ(ui->open_asked[0].title, i18n::localize("export_files_folder_title"));

  // An error text with no path is a failed dialog, which must not pass for a cancel.
  ui->answer({"", "dialog broke"});
  const auto failed = ExportUnbackVoiceMemos(tree(), {});
  EXPECT_EQ(failed.Status, 1);
  // Searches for the text within the error, leaving room for words around it.
  EXPECT_NE(failed.Error.find("dialog broke"), std::string::npos);

  const fs::path chosen = dir.path() / "chosen";
  fs::create_directories(chosen);
  ui->answer({chosen.string(), ""});
  const auto none = ExportUnbackVoiceMemos(tree(), {});
  ASSERT_EQ(none.Status, 0) << none.Error;
  // Compared as text, so the order of the keys counts too.
  EXPECT_EQ(none.Data.dump(), R"({"Copied":0,"Total":0,"DestDir":")" + chosen.string() + R"(","Error":""})");
  EXPECT_TRUE(fs::is_empty(chosen));
}

}  // namespace
}  // namespace tobrin::services::content
