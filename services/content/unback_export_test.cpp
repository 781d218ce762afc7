#include "services/content/unback_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/confined_dir.h"
#include "base/file_util.h"
#include "core/testing/scripted_ui.h"
#include "services/content/media_replies.h"
#include "services/content/notes_replies.h"
#include "unback/export/media_exporter.h"
#include "testing/test_util/python_db.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"
#include "services/content/testing/export_ui_test.h"
#include "unback/readers/notes/testing/notes_test_env.h"
#include "unback/workbooks/testing/read_workbook.h"

namespace tobrin::services::content {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Records which exporter was reached and with what; answers "from <name>".
class RecordingKinds final : public KindExporters {
 public:
  core::ApiResult messages_workbook(const std::string& p, std::string_view k, std::string_view d) override {
    return note("messages", {p, std::string(k), std::string(d)});
  }
  core::ApiResult contacts_workbook(const std::string& p, std::string_view k, std::string_view d) override {
    return note("contacts", {p, std::string(k), std::string(d)});
  }
  core::ApiResult photos_workbook(const std::string& p, std::string_view k, std::string_view d) override {
    return note("photos", {p, std::string(k), std::string(d)});
  }
  core::ApiResult notes_workbook(const std::string& p, std::string_view k, std::string_view d) override {
    return note("notes", {p, std::string(k), std::string(d)});
  }
  core::ApiResult health_daily_workbook(const std::string& p, std::string_view d) override {
    return note("health_workbook", {p, std::string(d)});
  }
  core::ApiResult health_tables(const std::string& p, std::string_view d, std::string_view f) override {
    return note("health_tables", {p, std::string(d), std::string(f)});
  }
  core::ApiResult sms_html(const std::string& p, std::string_view d) override { return note("sms_html", {p, std::string(d)}); }
  core::ApiResult notes_html(const std::string& p, std::string_view d) override {
    return note("notes_html", {p, std::string(d)});
  }
  core::ApiResult calendar_ics(const std::string& p, std::string_view d) override {
    return note("calendar_ics", {p, std::string(d)});
  }
  core::ApiResult reminders_ics(const std::string& p, std::string_view d) override {
    return note("reminders_ics", {p, std::string(d)});
  }
  core::ApiResult contacts_vcf(const std::string& p, std::string_view d) override {
    return note("contacts_vcf", {p, std::string(d)});
  }
  core::ApiResult photos_to_folder(const std::string& p, const json& r) override {
    return note("photos_to_folder", {p, r.dump()});
  }
  core::ApiResult voice_memos_to_folder(const std::string& p, const json& r) override {
    return note("voice_memos_to_folder", {p, r.dump()});
  }
  Result<json> read_photos(const std::string&) override {
    if (!read_error.empty()) return fail(read_error);
    return json::array({{{"ID", 7}}});
  }
  Result<json> read_voice_memos(const std::string&) override {
    if (!read_error.empty()) return fail(read_error);
    return json::array({{{"ID", 8}}});
  }
  core::ApiResult wechat_messages(const std::string& p, const std::string& a, const std::string& c,
                                  std::string_view f) override {
    return note("wechat_messages", {p, a, c, std::string(f)});
  }
  core::ApiResult wechat_contacts(const std::string& p, const std::string& a, std::string_view f,
                                  const std::vector<std::string>& names) override {
    return note("wechat_contacts", {p, a, std::string(f), json(names).dump()});
  }
  core::ApiResult whatsapp_messages(const std::string& p, const std::string& jid, std::string_view f) override {
    return note("whatsapp_messages", {p, jid, std::string(f)});
  }
  unback::export_::RecordLabels labels() override { return built_kind_exporters()->labels(); }

  std::vector<std::string> calls;
  std::string read_error;

 private:
  core::ApiResult note(const std::string& which, const std::vector<std::string>& args) {
    std::string line = which;
    for (const auto& a : args) line += "|" + a;
    calls.push_back(line);
    return core::ok("from " + which);
  }
};

class ExportExcelTest : public ExportUiTest {
 protected:
  std::string target(const std::string& name = "Out.xlsx") const { return (dir.path() / name).string(); }
  core::ApiResult excel(const std::string& key, const std::string& payload) {
    return exporter.ExportUnbackExcel("/tree", key, payload);
  }

  std::shared_ptr<RecordingKinds> kinds = std::make_shared<RecordingKinds>();
  UnbackExport exporter{kinds};
  test_util::TempDir dir;
};

TEST_F(ExportExcelTest, BuilderRoutesCheckThePayloadBeforeAnyDialog) {
  struct Case {
    const char* key;
    const char* payload;
    const char* reached;  // "" = fails before the builder
  };
  const Case cases[] = {
      {"sms", "[]", "messages"},
      {"sms", "null", "messages"},
      {"contacts", R"([{"ID":1,"DisplayName":"A"}])", "contacts"},
      {"photos", R"([{"ID":2,"Filename":"a.jpg"}])", "photos"},
      {"photos", "{not json", ""},
      {"photos", R"({"ID":2})", ""},
      {"sms", R"([{"Date":"noon"}])", ""},
      {"contacts", "[1]", ""},
      {"voicememos", "[[", ""},
      {"notes", "{not json either", "notes"},  // handed on unread
  };
  for (const auto& c : cases) {
    kinds->calls.clear();
    ui->save_asked.clear();
    const auto res = excel(c.key, c.payload);
    if (*c.reached) {
      ASSERT_EQ(kinds->calls.size(), 1u) << c.key << " " << c.payload;
      EXPECT_EQ(kinds->calls[0], std::string(c.reached) + "|/tree|" + c.key + "|" + c.payload);
      EXPECT_EQ(res.Data, "from " + std::string(c.reached));
    } else {
      EXPECT_EQ(res.Status, 1) << c.key << " " << c.payload;
      EXPECT_FALSE(res.Error.empty());
      EXPECT_TRUE(kinds->calls.empty());
    }
    EXPECT_TRUE(ui->save_asked.empty()) << c.key;
  }
}

TEST_F(ExportExcelTest, TablePathAsksFirstThenFailsOnABadPayloadOrAnUnknownKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"tcc", "{not json"},
      {"Contacts", R"([{"ID":1}])"},  // keys are case-sensitive: no builder, no table
      {"nope", "[]"},
  };
  for (const auto& [key, payload] : cases) {
    ui->save_asked.clear();
    ui->answer({target(), ""});
    const auto res = excel(key, payload);
    EXPECT_EQ(res.Status, 1) << key;
    EXPECT_EQ(ui->save_asked.size(), 1u) << key;
    EXPECT_FALSE(fs::exists(target())) << key;
    EXPECT_TRUE(kinds->calls.empty());
  }
  ui->answer({target(), ""});
  EXPECT_NE(excel("nope", "[]").Error.find("unknown data type \"nope\""), std::string::npos);
}

TEST_F(ExportExcelTest, TablePathCancelledOrFailingDialogWritesNothing) {
  ui->answer({"", ""});
  auto res = excel("calendar", "[]");
  EXPECT_EQ(res.Status, 0);
  EXPECT_TRUE(res.Data.is_null());
  EXPECT_TRUE(res.Error.empty());
  ui->answer({"", "the dialog broke"});
  res = excel("calendar", "[]");
  EXPECT_EQ(res.Status, 1);
  EXPECT_NE(res.Error.find("the dialog broke"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(ExportExcelTest, TablePathWritesOneSheetNamedByTheKey) {
  const json history = json::array({{{"Title", "Ä & <b>"}, {"URL", "https://x.test/?a=1&b=2"}, {"VisitTime", 1700000000}},
                                    {{"Title", "second"}, {"URL", "u"}, {"VisitTime", 0}}});
  ui->answer({target("History"), ""});  // no extension: the dialog adds it
  const auto res = excel("safari-history", history.dump());
  ASSERT_EQ(res.Status, 0) << res.Error;
  EXPECT_EQ(res.Data, target("History.xlsx"));
  EXPECT_EQ(ui->save_asked.at(0).default_file_name.rfind("safari-history_", 0), 0u);
  const json book = unback::workbooks::testing::read_workbook(TOBRIN_WORKBOOKS_ORACLE_DIR, target("History.xlsx"));
  ASSERT_EQ(book["sheets"].size(), 1u);
  const json& s = book["sheets"][0];
  EXPECT_EQ(s["name"], "safari-history");
  EXPECT_EQ(s["rows"], json::array({{"Title", "URL", "Visit Time"},
                                    {"Ä & <b>", "https://x.test/?a=1&b=2", "2023-11-14 22:13"},
                                    {"second", "u", ""}}));
}

TEST_F(ExportExcelTest, ReminderPrioritiesGetTheReadersLabels) {
  const json reminders = json::array({{{"Title", "a"}, {"Priority", 1}}, {{"Title", "b"}, {"Priority", 9}},
                                      {{"Title", "c"}, {"Priority", 0}}});
  ui->answer({target(), ""});
  ASSERT_EQ(excel("reminders", reminders.dump()).Status, 0);
  const json rows = unback::workbooks::testing::read_workbook(TOBRIN_WORKBOOKS_ORACLE_DIR, target())["sheets"][0]["rows"];
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1][4], "High");
  EXPECT_EQ(rows[2][4], "Low");
  EXPECT_EQ(rows[3][4], "None");
}

class ExportDispatchTest : public ExportExcelTest {};

TEST_F(ExportDispatchTest, EveryKindAndFormatReachesItsExporter) {
  struct Case {
    const char* key;
    const char* format;
    const char* payload;
    const char* call;  // the recorded call; "unsupported"; "table" (the table dialog, cancelled); "failed"
  };
  const Case cases[] = {
      {"wechat-messages", "html", R"({"account":"wx1","USERNAME":"chat9"})", "wechat_messages|/tree|wx1|chat9|html"},
      {"wechat-contacts", "csv", R"({"Account":"wx1","UserNames":["a","b"],"extra":1})",
       R"(wechat_contacts|/tree|wx1|csv|["a","b"])"},
      {"whatsapp-messages", "vcf", R"({"chatjid":"1@s.whatsapp.net"})", "whatsapp_messages|/tree|1@s.whatsapp.net|vcf"},
      {"whatsapp-messages", "html", "{}", "whatsapp_messages|/tree||html"},
      {"whatsapp-messages", "html", "[1]", "failed"},
      {"whatsapp-messages", "html", R"({"ChatJID":5})", "failed"},
      {"wechat-contacts", "csv", R"({"UserNames":[1]})", "failed"},
      {"health", "csv", "[1]", "health_tables|/tree|[1]|csv"},
      {"health", "sql", "x", "health_tables|/tree|x|sql"},
      {"health", "excel", "[2]", "health_workbook|/tree|[2]"},
      {"sms", "html", "[3]", "sms_html|/tree|[3]"},
      {"notes", "html", "[4]", "notes_html|/tree|[4]"},
      {"calendar", "ics", "", "calendar_ics|/tree|"},
      {"reminders", "ics", "[]", "reminders_ics|/tree|[]"},
      {"contacts", "vcf", "[5]", "contacts_vcf|/tree|[5]"},
      {"photos", "files", R"([{"ID":6,"Filename":"a.jpg"}])", R"(photos_to_folder|/tree|[{"Filename":"a.jpg","ID":6}])"},
      {"voicememos", "files", R"([{"Title":"t"}])", R"(voice_memos_to_folder|/tree|[{"Title":"t"}])"},
      {"photos", "files", "", "failed"},
      {"photos", "files", R"([{"ID":"x"}])", "failed"},
      {"sms", "excel", "[]", "messages|/tree|sms|[]"},
      {"whatsapp-calls", "excel", "[]", "table"},
      {"whatsapp-calls", "json", "[]", "table"},
      {"keychain", "csv", "[]", "table"},
      {"homescreen", "images", "[]", "unsupported"},
      {"contacts", "ics", "[]", "unsupported"},
      {"calendar", "vcf", "[]", "unsupported"},
      {"photos", "html", "[]", "unsupported"},
      {"keychain", "files", "[]", "unsupported"},
      {"Calendar", "ics", "[]", "unsupported"},
  };
  for (const auto& c : cases) {
    kinds->calls.clear();
    ui->save_asked.clear();
    const auto res = exporter.ExportUnbackData("/tree", c.key, c.format, c.payload);
    const std::string want = c.call;
    SCOPED_TRACE(std::string(c.key) + " " + c.format + " " + c.payload);
    if (want == "unsupported") {
      EXPECT_EQ(res.Status, 1);
      EXPECT_EQ(res.Data, "Exporting this data type is not supported.");
      EXPECT_EQ(res.Error, "Exporting this data type is not supported.");
    } else if (want == "failed") {
      EXPECT_EQ(res.Status, 1);
      EXPECT_TRUE(ui->save_asked.empty());
    } else if (want == "table") {
      EXPECT_EQ(res.Status, 0);  // the scripted dialog cancels
      ASSERT_EQ(ui->save_asked.size(), 1u);
    }
    if (want == "unsupported" || want == "failed" || want == "table") {
      EXPECT_TRUE(kinds->calls.empty());
    } else {
      ASSERT_EQ(kinds->calls.size(), 1u);
      EXPECT_EQ(kinds->calls[0], want);
      EXPECT_EQ(res.Status, 0);
    }
  }
}

TEST_F(ExportDispatchTest, TablePathAsksWithTheFormatsPatternAndWritesTheFile) {
  const json tabs = json::array({{{"Title", "t"}, {"URL", "u"}, {"Folder", "f"}, {"Hidden", 1}}});
  for (const char* format : {"csv", "txt", "json", "sql"}) {
    ui->save_asked.clear();
    const std::string path = target(std::string("Tabs.") + format);
    ui->answer({path, ""});
    const auto res = exporter.ExportUnbackData("/tree", "safari-tabs", format, tabs.dump());
    ASSERT_EQ(res.Status, 0) << res.Error;
    EXPECT_EQ(res.Data, path);  // no media: the file stays where it was saved
    ASSERT_EQ(ui->save_asked.size(), 1u);
    EXPECT_EQ(ui->save_asked[0].filters.at(0).pattern, std::string("*.") + format);
    EXPECT_EQ(ui->save_asked[0].default_file_name.rfind("safari-tabs_", 0), 0u);
    const auto written = MUST(read_file(path));
    EXPECT_NE(written.find("Yes"), std::string::npos) << format;
  }
  ui->answer({target("Bad.csv"), ""});
  const auto res = exporter.ExportUnbackData("/tree", "nope", "csv", "[]");
  EXPECT_EQ(res.Status, 1);
  EXPECT_FALSE(fs::exists(target("Bad.csv")));
}

class VoiceMemoExportTest : public ExportExcelTest {
 protected:
  void SetUp() override {
    ExportExcelTest::SetUp();
    fs::create_directories(recordings());
    std::ofstream(recordings() / "r1.m4a") << "AUDIO";
  }
  std::string tree() const { return (dir.path() / "tree").string(); }
  fs::path recordings() const { return dir.path() / "tree" / "Apps/group.com.apple.VoiceMemos.shared/Recordings"; }
  const std::string memos = R"([{"Title":"Talk","Duration":61,"Path":"r1.m4a"},{"Title":"None","Path":"gone.m4a"}])";
};

TEST_F(VoiceMemoExportTest, ExcelWithAudioTravelsAsOneFolder) {
  fs::create_directories(dir.path() / "out");
  const std::string path = (dir.path() / "out" / "Memos.xlsx").string();
  ui->answer({path, ""});
  const auto res = exporter.ExportUnbackData(tree(), "voicememos", "excel", memos);
  ASSERT_EQ(res.Status, 0) << res.Error;
  const fs::path folder = dir.path() / "out" / "Memos";
  EXPECT_EQ(res.Data, folder.string());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(MUST(read_file(folder / "media" / "Talk.m4a")), "AUDIO");
  const json rows =
      unback::workbooks::testing::read_workbook(TOBRIN_WORKBOOKS_ORACLE_DIR, (folder / "Memos.xlsx").string())["sheets"][0]["rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], json({"Talk", "", "1:01", "", "media/Talk.m4a"}));
  EXPECT_EQ(rows[2][4], "gone.m4a");
}

TEST_F(VoiceMemoExportTest, AFolderTheUserHadIsNeverUsed) {
  // "Memos" exists and holds a file of the user's, even one of the export's name.
  fs::create_directories(dir.path() / "Memos");
  std::ofstream(dir.path() / "Memos" / "Memos.csv") << "mine";
  const std::string path = target("Memos.csv");
  ui->answer({path, ""});
  const auto res = exporter.ExportUnbackData(tree(), "voicememos", "csv", memos);
  ASSERT_EQ(res.Status, 0) << res.Error;
  EXPECT_EQ(res.Data, (dir.path() / "Memos_1").string());
  EXPECT_EQ(MUST(read_file(dir.path() / "Memos" / "Memos.csv")), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "Memos"), fs::directory_iterator()), 1);
  const auto csv = MUST(read_file(dir.path() / "Memos_1" / "Memos.csv"));
  EXPECT_NE(csv.find("media/Talk.m4a"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.path() / "Memos_1" / "media" / "Talk.m4a"));
}

TEST_F(VoiceMemoExportTest, NoCopiedFileKeepsTheFilesOwnPath) {
  const std::string path = target("Memos.xlsx");
  ui->answer({path, ""});
  const auto res = exporter.ExportUnbackData(tree(), "voicememos", "excel", R"([{"Title":"x","Path":"gone.m4a"}])");
  ASSERT_EQ(res.Status, 0) << res.Error;
  EXPECT_EQ(res.Data, path);
  EXPECT_FALSE(fs::exists(dir.path() / "Memos"));
}

TEST_F(ExportExcelTest, FinishingMovesOnlyIntoTheFolderItsExportCreated) {
  const std::string file = target("Report.csv");
  const fs::path folder = dir.path() / "Report";
  const auto finish = [](nlohmann::ordered_json data, int status = 0) {
    core::ApiResult r;
    r.Status = status;
    r.Data = std::move(data);
    return finish_export_result(std::move(r)).Data;
  };
  std::ofstream(file) << "x";
  fs::create_directories(folder);
  std::ofstream(folder / "media.png") << "m";
  // No export created the folder: the file stays.
  EXPECT_EQ(finish(file), file);
  // Not a text, a failure, an empty text: unchanged.
  unback::export_::note_companion_folder(file, folder.string());
  const auto progress = nlohmann::ordered_json::object({{"Copied", 1}});
  EXPECT_EQ(finish(progress), progress);
  EXPECT_EQ(finish(file, 1), file);
  EXPECT_EQ(finish(""), "");
  // With the export's folder holding media and a file of the same name: numbered.
  std::ofstream(folder / "Report.csv") << "older";
  EXPECT_EQ(finish(file), folder.string());
  EXPECT_EQ(MUST(read_file(folder / "Report_1.csv")), "x");
  EXPECT_EQ(MUST(read_file(folder / "Report.csv")), "older");
  // The entry was taken: a new file of that name stays where it is.
  std::ofstream(file) << "z";
  EXPECT_EQ(finish(file), file);
  // An empty companion folder: the file stays beside it.
  const std::string other = target("Empty.csv");
  std::ofstream(other) << "y";
  fs::create_directories(dir.path() / "Empty");
  unback::export_::note_companion_folder(other, (dir.path() / "Empty").string());
  EXPECT_EQ(finish(other), other);
}

TEST_F(ExportExcelTest, MigrationKeysReachTheirExporters) {
  const std::pair<const char*, const char*> cases[] = {
      {"contacts", "contacts_vcf|/tree|"},
      {"calendar", "calendar_ics|/tree|"},
      {"reminders", "reminders_ics|/tree|"},
      {"photos", R"(photos_to_folder|/tree|[{"ID":7}])"},
      {"voicememos", R"(voice_memos_to_folder|/tree|[{"ID":8}])"},
  };
  for (const auto& [key, call] : cases) {
    kinds->calls.clear();
    const auto res = exporter.MigrateExportUnback("/tree", key);
    EXPECT_EQ(res.Status, 0);
    ASSERT_EQ(kinds->calls.size(), 1u) << key;
    EXPECT_EQ(kinds->calls[0], call);
  }
  kinds->calls.clear();
  for (const char* key : {"Contacts", "sms", ""}) {
    const auto res = exporter.MigrateExportUnback("/tree", key);
    EXPECT_EQ(res.Status, 1);
    EXPECT_EQ(res.Data, "This kind of data has no migration export");
  }
  kinds->read_error = "the photo library cannot be read";
  const auto res = exporter.MigrateExportUnback("/tree", "photos");
  EXPECT_EQ(res.Status, 1);
  EXPECT_NE(res.Error.find("the photo library cannot be read"), std::string::npos);
  EXPECT_TRUE(kinds->calls.empty());
  EXPECT_TRUE(ui->save_asked.empty());
}

TEST_F(ExportExcelTest, MigratingTheCalendarWritesEveryEventWithoutBundling) {
  UnbackExport real(built_kind_exporters());
  fs::create_directories(dir.path() / "tree");
  const std::string path = target("Cal.ics");
  ui->answer({path, ""});
  const auto res = real.MigrateExportUnback((dir.path() / "tree").string(), "calendar");
  ASSERT_EQ(res.Status, 0) << res.Error;
  EXPECT_EQ(res.Data, path);
  const auto ics = MUST(read_file(path));
  EXPECT_EQ(ics.rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
  EXPECT_EQ(ics.find("BEGIN:VEVENT"), std::string::npos);
}

TEST_F(ExportExcelTest, MigratingPhotosAndMemosCopiesIntoTheChosenFolder) {
  UnbackExport real(built_kind_exporters());
  const fs::path tree = dir.path() / "tree";
  const fs::path dest = dir.path() / "chosen";
  fs::create_directories(dest);
  // No photo library: the dialog still opens and nothing is copied.
  ui->answer({dest.string(), ""});
  const auto empty = real.MigrateExportUnback(tree.string(), "photos");
  ASSERT_EQ(empty.Status, 0) << empty.Error;
  EXPECT_EQ(empty.Data.dump(), R"({"Copied":0,"Total":0,"DestDir":")" + dest.string() + R"(","Error":""})");
  EXPECT_EQ(ui->open_asked.size(), 1u);
  // Every recording the reader lists, copied under its title.
  const fs::path recordings = tree / "Apps/group.com.apple.VoiceMemos.shared/Recordings";
  test_util::make_python_db(recordings / "CloudRecordings.db",
      "CREATE TABLE ZFOLDER(Z_PK INTEGER PRIMARY KEY, ZENCRYPTEDNAME TEXT);"
      "CREATE TABLE ZCLOUDRECORDING(Z_PK INTEGER PRIMARY KEY, ZCUSTOMLABEL TEXT, ZENCRYPTEDTITLE TEXT, ZDURATION REAL,"
      " ZDATE REAL, ZPATH TEXT, ZFOLDER INTEGER);"
      "INSERT INTO ZCLOUDRECORDING VALUES(1, NULL, 'Standup', 3, 10, 'r1.m4a', NULL);"
      // Listed by the database, never part of the backup.
      "INSERT INTO ZCLOUDRECORDING VALUES(2, NULL, 'Offloaded', 3, 11, 'r2.m4a', NULL);");
  ASSERT_TRUE(write_file_atomic(recordings / "r1.m4a", std::string_view("audio")));
  ui->answer({dest.string(), ""});
  const auto memos = real.MigrateExportUnback(tree.string(), "voicememos");
  ASSERT_EQ(memos.Status, 0) << memos.Error;
  EXPECT_EQ(memos.Data["Copied"], 1);
  EXPECT_EQ(memos.Data["Total"], 1) << memos.Data.dump();
  EXPECT_EQ(memos.Data["Error"], "") << memos.Data.dump();
  EXPECT_EQ(MUST(read_file(dest / "Standup.m4a")), "audio");
  // Records sent back by the viewer go through the same copy.
  ui->answer({dest.string(), ""});
  const auto sent = real.ExportUnbackData(tree.string(), "voicememos", "files", R"([{"Title":"Again","Path":"r1.m4a"}])");
  EXPECT_EQ(sent.Data["Copied"], 1) << sent.Data.dump();
  EXPECT_TRUE(fs::exists(dest / "Again.m4a"));
}

TEST_F(ExportExcelTest, BuiltExportersWriteTheNotesDocumentAndTheHealthDays) {
  UnbackExport real(built_kind_exporters());
  const fs::path tree = dir.path() / "tree";
  test_util::make_python_db(tree / "Apps/group.com.apple.notes/NoteStore.sqlite",
                            "CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZTITLE1 TEXT, ZSNIPPET TEXT,"
            " ZMODIFICATIONDATE1 REAL, ZNOTEDATA INTEGER, ZMARKEDFORDELETION INTEGER, ZIDENTIFIER TEXT, ZTYPEUTI TEXT,"
            " ZMEDIA INTEGER, ZFILENAME TEXT, ZSUMMARY TEXT, ZMERGEABLEDATA1 BLOB);"
            "CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, ZNOTE INTEGER, ZDATA BLOB);"
            "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZTITLE1, ZSNIPPET, ZMODIFICATIONDATE1, ZNOTEDATA)"
            " VALUES (1, 'Shopping', 'milk and bread', 700000000, 1);"
            "INSERT INTO ZICNOTEDATA VALUES (1, 1, NULL);");
  // Steps at noon and 1 pm UTC on 2024-05-01.
  test_util::make_python_db(tree / "var/mobile/Library/Health/healthdb_secure.sqlite",
            "CREATE TABLE samples(data_id INTEGER PRIMARY KEY, start_date REAL, end_date REAL, data_type INTEGER);"
            "CREATE TABLE quantity_samples(data_id INTEGER PRIMARY KEY, quantity REAL, original_quantity REAL,"
            " original_unit INTEGER);"
            "CREATE TABLE objects(data_id INTEGER PRIMARY KEY, uuid BLOB, provenance INTEGER, type INTEGER,"
            " creation_date REAL);"
            "INSERT INTO samples VALUES(1, 736257600, 736257660, 7), (2, 736261200, 736261260, 7);"
            "INSERT INTO quantity_samples VALUES(1, 1200, NULL, NULL), (2, 34, NULL, NULL);");

  const std::string doc = target("Notes.html");
  ui->answer({doc, ""});
  const auto notes = real.ExportUnbackData(tree.string(), "notes", "html", "[1]");
  ASSERT_EQ(notes.Status, 0) << notes.Error;
  const auto html = MUST(read_file(doc));
  EXPECT_NE(html.find("Shopping"), std::string::npos);
  EXPECT_NE(html.find("milk and bread"), std::string::npos);

  const std::string csv = target("Health.csv");
  ui->answer({csv, ""});
  const auto days = real.ExportUnbackData(tree.string(), "health", "csv", R"([{"DataType":7,"Category":"Steps"}])");
  ASSERT_EQ(days.Status, 0) << days.Error;
  const auto text = MUST(read_file(csv));
  EXPECT_NE(text.find("2024-05-01"), std::string::npos) << text;
  EXPECT_NE(text.find("1234"), std::string::npos) << text;
}

// A note store with one note holding a picture and a file, read by the
// notes reader of the program.
class NotesThroughTheReader : public ExportExcelTest {
 protected:
  void SetUp() override {
    ExportExcelTest::SetUp();
    const fs::path account = tree() / "Apps/group.com.apple.notes/Accounts/ACC";
    picture_hash = unback::workbooks::testing::make_pictures(TOBRIN_WORKBOOKS_ORACLE_DIR, account / "FallbackImages",
                                                             {"PIC.png:PNG:24"})["PIC.png"];
    fs::create_directories(account / "Media/M1");
    std::ofstream(account / "Media/M1/report.pdf") << "%PDF-1";
    const std::string obj = "\xEF\xBF\xBC";
    using oj = nlohmann::ordered_json;
    const Bytes body = unback::notes::note_body(
        "Trip\n" + obj + obj, oj::array({{{"length", 5}, {"style", {{"style", 0}}}},
                                        {{"length", 1}, {"attachment", {{"id", "PIC"}, {"uti", "public.png"}}}},
                                        {{"length", 1}, {"attachment", {{"id", "F1"}, {"uti", "com.adobe.pdf"}}}}}));
    unback::notes::make_db(
        tree() / "Apps/group.com.apple.notes/NoteStore.sqlite",
        "CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZTITLE1 TEXT, ZSNIPPET TEXT,"
        " ZMODIFICATIONDATE1 REAL, ZNOTEDATA INTEGER, ZMARKEDFORDELETION INTEGER, ZIDENTIFIER TEXT, ZTYPEUTI TEXT,"
        " ZMEDIA INTEGER, ZFILENAME TEXT, ZSUMMARY TEXT, ZMERGEABLEDATA1 BLOB);"
        "CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, ZNOTE INTEGER, ZDATA BLOB);"
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZTITLE1, ZSNIPPET, ZMODIFICATIONDATE1, ZNOTEDATA) VALUES"
        " (1, 'Trip', 'trip', 700000000, 1), (2, 'Other', 'other', 700000000, 2);"
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZIDENTIFIER, ZFILENAME) VALUES (10, 'M1', 'report.pdf');"
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZIDENTIFIER, ZTYPEUTI, ZMEDIA) VALUES"
        " (20, 'F1', 'com.adobe.pdf', 10), (22, 'PIC', 'public.png', NULL);"
        "INSERT INTO ZICNOTEDATA VALUES (1, 1, X'" + hex_lower(body) + "'), (2, 2, NULL);");
  }
  fs::path tree() const { return dir.path() / "tree"; }
  std::string picture_hash;
  UnbackExport real{built_kind_exporters()};
};

TEST_F(NotesThroughTheReader, WorkbookHoldsThePictureAndTravelsWithItsMedia) {
  const auto listed = ReadUnbackNotes(tree().string());
  ASSERT_EQ(listed.Status, 0) << listed.Error;
  nlohmann::ordered_json selected = nlohmann::ordered_json::array();
  for (const auto& n : listed.Data)
    if (n["Title"] == "Trip") selected.push_back(n);
  ASSERT_EQ(selected.size(), 1u);
  ui->answer({target("Notes.xlsx"), ""});
  const auto res = real.ExportUnbackData(tree().string(), "notes", "excel", selected.dump());
  ASSERT_EQ(res.Status, 0) << res.Error;
  const fs::path folder = dir.path() / "Notes";
  EXPECT_EQ(res.Data, folder.string());
  EXPECT_EQ(MUST(read_file(folder / "media" / "report.pdf")), "%PDF-1");
  const json s = unback::workbooks::testing::read_workbook(TOBRIN_WORKBOOKS_ORACLE_DIR, (folder / "Notes.xlsx").string())["sheets"][0];
  ASSERT_EQ(s["rows"].size(), 2u);
  EXPECT_EQ(s["rows"][0].size(), 6u);
  EXPECT_EQ(s["rows"][1][0], "Trip");
  EXPECT_EQ(s["rows"][1][4], "media/report.pdf");
  ASSERT_EQ(s["images"].size(), 1u);
  EXPECT_EQ(s["images"][0]["sha256"], picture_hash);
  EXPECT_EQ(s["images"][0]["col"], 5);
  EXPECT_TRUE(fs::exists(folder / "media" / s["rows"][1][3].get<std::string>().substr(6)));
}

TEST_F(NotesThroughTheReader, HtmlAndTablesReachTheNotesReader) {
  ui->answer({target("Notes.html"), ""});
  auto res = real.ExportUnbackData(tree().string(), "notes", "html", "[1]");
  ASSERT_EQ(res.Status, 0) << res.Error;
  EXPECT_EQ(res.Data, (dir.path() / "Notes").string());
  EXPECT_NE(MUST(read_file(dir.path() / "Notes" / "Notes.html")).find("Trip"), std::string::npos);

  ui->answer({target("Notes.csv"), ""});
  res = real.ExportUnbackData(tree().string(), "notes", "csv", R"([{"ID":2,"Title":"Other"},{"ID":1,"Title":"Trip"}])");
  ASSERT_EQ(res.Status, 0) << res.Error;
  const std::string csv = MUST(read_file(dir.path() / "Notes_1" / "Notes.csv"));
  // The content is the body reloaded from the store; the picture and the file copied.
  EXPECT_NE(csv.find("\nOther,,,,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\nTrip,,Trip,media/note_image_1.png,media/report.pdf"), std::string::npos) << csv;
  EXPECT_TRUE(fs::exists(dir.path() / "Notes_1" / "media" / "note_image_1.png"));
}

using test_util::Plant;

// The notes tree of NotesThroughTheReader with a photo library and a voice
// memo beside it, and a sentinel folder next to the tree holding pictures,
// a document and a recording worth stealing. Every read and export of the
// readers runs once per way of planting the tree's files; none may carry a
// byte from the sentinel, nor change it, and a link that stays inside the
// tree still serves its file.
class LinksOutOfTheTree : public NotesThroughTheReader, public ::testing::WithParamInterface<Plant> {
 protected:
  void SetUp() override {
    NotesThroughTheReader::SetUp();
    const auto made = unback::workbooks::testing::make_pictures(
        TOBRIN_WORKBOOKS_ORACLE_DIR, dir.path(),
        {"tree/var/mobile/Media/DCIM/100APPLE/IMG_1.PNG:PNG:20",
         "tree/var/mobile/Media/PhotoData/Thumbnails/V2/DCIM/100APPLE/IMG_1.PNG/1.JPG:JPEG:20",
         "made/secret.png:PNG:30", "made/secret.jpg:JPEG:30"});
    own_hashes = {picture_hash, made["tree/var/mobile/Media/DCIM/100APPLE/IMG_1.PNG"],
                  made["tree/var/mobile/Media/PhotoData/Thumbnails/V2/DCIM/100APPLE/IMG_1.PNG/1.JPG"]};
    test_util::make_python_db(memos() / "CloudRecordings.db",
        "CREATE TABLE ZFOLDER(Z_PK INTEGER PRIMARY KEY, ZENCRYPTEDNAME TEXT);"
        "CREATE TABLE ZCLOUDRECORDING(Z_PK INTEGER PRIMARY KEY, ZCUSTOMLABEL TEXT, ZENCRYPTEDTITLE TEXT, ZDURATION REAL,"
        " ZDATE REAL, ZPATH TEXT, ZFOLDER INTEGER);");
    std::ofstream(memos() / "r1.m4a") << "own audio";
    const std::string png = MUST(read_file(dir.path() / "made/secret.png"));
    const std::string jpg = MUST(read_file(dir.path() / "made/secret.jpg"));
    const std::string account = "Apps/group.com.apple.notes/Accounts/ACC";
    sentinel.emplace(dir.path() / "sentinel");
    own = test_util::plant_files(
        *sentinel, GetParam(), tree(),
        {{"pic", tree() / account / "FallbackImages/PIC.png"},
         {"pdf", tree() / account / "Media/M1/report.pdf"},
         {"photo", tree() / "var/mobile/Media/DCIM/100APPLE/IMG_1.PNG"},
         {"thumb", tree() / "var/mobile/Media/PhotoData/Thumbnails/V2/DCIM/100APPLE/IMG_1.PNG/1.JPG"},
         {"memo", memos() / "r1.m4a"}},
        {{"pic", png}, {"pdf", "%PDF-secret"}, {"photo", png}, {"thumb", jpg}, {"memo", "secret audio"}},
        {account + "/FallbackImages", account + "/Media/M1", "var/mobile/Media/DCIM", "var/mobile/Media/PhotoData/Thumbnails",
         "Apps/group.com.apple.VoiceMemos.shared"});
  }

  fs::path memos() const { return tree() / "Apps/group.com.apple.VoiceMemos.shared/Recordings"; }

  static std::vector<std::string> workbook_pictures(const fs::path& xlsx) {
    return unback::workbooks::testing::workbook_pictures(TOBRIN_WORKBOOKS_ORACLE_DIR, xlsx.string());
  }

  std::vector<std::string> own_hashes;
  std::map<std::string, std::string> own;  // the tree's own bytes, by what they hold
  std::optional<test_util::SentinelFolder> sentinel;
};

TEST_P(LinksOutOfTheTree, NoReadOrExportCarriesWhatLiesOutside) {
  const std::string notes = ReadUnbackNotes(tree().string()).Data.dump();
  const std::string photo = R"([{"ID":1,"Filename":"IMG_1.PNG","Directory":"DCIM/100APPLE","Kind":0}])";
  const std::string memo = R"([{"ID":1,"Title":"Memo","Path":"r1.m4a"}])";
  using test_util::answer_text;
  using test_util::reading;
  const auto export_to = [&](std::string kind, std::string format, std::string payload, std::string file) {
    return [=, this](const fs::path& out) {
      ui->answer({(out / file).string(), ""});
      return answer_text(real.ExportUnbackData(tree().string(), kind, format, payload));
    };
  };
  const std::string t = tree().string();
  const std::vector<test_util::LeakCase> cases = {
      {"note", reading([=] { return ReadUnbackNote(t, 1); }), {"pic"}, {}},
      {"notes html", export_to("notes", "html", "[1]", "Notes.html"), {"pic", "pdf"}, {}},
      {"notes csv", export_to("notes", "csv", R"([{"ID":1,"Title":"Trip"}])", "Notes.csv"), {"pic", "pdf"}, {}},
      {"notes excel", export_to("notes", "excel", notes, "Notes.xlsx"), {"pic", "pdf"}, own_hashes},
      {"photo thumbnail", reading([=] { return ReadUnbackPhotoThumbnail(t, "DCIM/100APPLE", "IMG_1.PNG"); }),
       {"thumb"}, {}},
      {"photos csv", export_to("photos", "csv", photo, "Photos.csv"), {"photo"}, {}},
      {"photos excel", export_to("photos", "excel", photo, "Photos.xlsx"), {"photo"}, own_hashes},
      {"photos files", export_to("photos", "files", photo, ""), {"photo"}, {}},
      {"voice memos csv", export_to("voicememos", "csv", memo, "Memos.csv"), {"memo"}, {}},
      {"voice memos files", export_to("voicememos", "files", memo, ""), {"memo"}, {}},
  };
  // Where the kernel cannot resolve beneath a folder, no link is followed at all.
  const bool served = GetParam() == Plant::kInsideLink && confined_by_kernel();
  test_util::expect_no_leaks(*sentinel, cases, dir.path(), workbook_pictures, served ? &own : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Plants, LinksOutOfTheTree, test_util::all_plants(),
                         [](const auto& info) { return test_util::plant_name(info.param); });

// The chat exports behind the export call: a chat with media travels as
// one folder, a chat without media stays a file; the call table names the
// number by the JID's user part.
TEST_F(ExportExcelTest, ChatExportsTravelWithTheirMediaThroughTheExportCall) {
  const auto tree = dir.path() / "wa";
  ASSERT_EQ(test_util::run_program({"/usr/bin/python3", std::string(TOBRIN_WHATSAPP_ORACLE_DIR) + "/whatsapp_tree.py",
                                    tree.string()})
                .exit_code,
            0);
  UnbackExport real(built_kind_exporters());
  const auto with_media = (dir.path() / "anna.csv").string();
  ui->answer({with_media, ""});
  const auto r = real.ExportUnbackData(tree.string(), "whatsapp-messages", " CSV ",
                                       R"({"chatjid":"4915550001@s.whatsapp.net"})");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data, (dir.path() / "anna").string());
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "anna/anna.csv"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "anna/media/voice.opus"));
  EXPECT_FALSE(fs::exists(with_media));

  const auto plain = (dir.path() / "bulk.txt").string();
  ui->answer({plain, ""});
  const auto t = real.ExportUnbackData(tree.string(), "whatsapp-messages", "txt",
                                       R"({"ChatJID":"4915550002@s.whatsapp.net"})");
  ASSERT_EQ(t.Status, 0) << t.Error;
  EXPECT_EQ(t.Data, plain);

  const auto calls = (dir.path() / "calls.csv").string();
  ui->answer({calls, ""});
  const auto c = real.ExportUnbackData(tree.string(), "whatsapp-calls", "csv",
                                       R"([{"JID":"4915550001@s.whatsapp.net","Name":"Anna","Time":1700000000,)"
                                       R"("Duration":30,"Incoming":true,"Details":[]}])");
  ASSERT_EQ(c.Status, 0) << c.Error;
  const std::string text = read_file(calls).value_or("");
  EXPECT_NE(text.find("\n4915550001,Anna,"), std::string::npos) << text;
}

}  // namespace
}  // namespace tobrin::services::content
