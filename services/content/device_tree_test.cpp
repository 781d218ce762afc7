// Extracted trees laid out as a device's databases are (not as our readers
// ask for them), read through the viewer's read call and taken out through
// the export call, every file read back by a tool of its own format.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/file_util.h"
#include "services/content/unback_content.h"
#include "services/content/unback_export.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"
#include "services/content/testing/export_ui_test.h"
#include "unback/workbooks/testing/read_workbook.h"

namespace tobrin::services::content {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Row = std::vector<std::string>;

// Runs a helper program and parses what it prints as JSON. A non-zero exit fails the test under
// the script's name, argv[1], and gives a null value instead of parsing broken output; since null
// counts as empty, callers test for that or compare the size.
json run_json(const std::vector<std::string>& argv) {
  const auto out = test_util::run_program(argv);
  EXPECT_EQ(out.exit_code, 0) << argv.at(1);
  return out.exit_code == 0 ? json::parse(out.out) : json();
}

class DeviceTreeTest : public ExportUiTest {
 protected:
  // A fatal assertion leaves just this helper, not the test that called it, so after a failed
  // script the test runs on and fails again at its own size checks.
  void make_tree(const char* family) {
    ASSERT_EQ(test_util::run_program({"/usr/bin/python3", TOBRIN_CONTENT_TESTING_DIR "/device_trees.py", tree(), family})
                  .exit_code,
              0);
  }
  std::string tree() const { return (dir.path() / "tree").string(); }

  json read(const std::string& kind) {
    // Status and Data come from the bound read call, so the rows have passed through the same JSON
    // conversion as the reply.
    const auto r = content.ReadUnbackData(tree(), kind);
    EXPECT_EQ(r.Status, 0) << kind << ": " << r.Error;
    return r.to_json()["Data"];
  }
  // The export's file where the export call leaves it (in its companion
  // folder when it came with media).
  std::string export_as(const std::string& kind, const std::string& format, const json& rows) {
    // The format's name serves as the file extension except for "excel", which is saved as .xlsx:
    // kind "sms" gives out/sms.csv or out/sms.xlsx.
    const fs::path target = dir.path() / "out" / (kind + "." + (format == "excel" ? "xlsx" : format));
    fs::create_directories(target.parent_path());
    // The answer has to be waiting before the export call, which opens the dialog and takes it
    // while it runs. One answer serves one dialog.
    ui->answer({target.string(), ""});
    const auto r = exporter.ExportUnbackData(tree(), kind, format, rows.dump());
    EXPECT_EQ(r.Status, 0) << kind << " " << format << ": " << r.Error;
    // Data holds no string after a cancel; the path is then empty and the function returns "",
    // which the reading tool refuses.
    const fs::path at = r.Data.is_string() ? r.Data.get<std::string>() : "";
    // An export with media answers its folder, and the file inside keeps the name asked for. One
    // without media answers the file itself.
    return (fs::is_directory(at) ? at / target.filename() : at).string();
  }
  // The same rows as CSV, JSON, an SQL script in PostgreSQL and a workbook:
  // each read back, header row first.
  // The SQL table's columns are named by the JSON export's keys, which give
  // their labels.
  std::map<std::string, std::vector<Row>> tables(const std::string& kind, const json& rows) {
    std::map<std::string, std::vector<Row>> out;
    // Filled in the JSON round and used in the SQL round to turn column names back into labels.
    std::map<std::string, std::string> label_of_key;
    // "json" has to come before "sql": the SQL headers are looked up in label_of_key, and with the
    // order turned round they would all become empty strings.
    for (const char* format : {"csv", "json", "sql"}) {
      const json read_back = run_json({"/usr/bin/python3", TOBRIN_CONTENT_TESTING_DIR "/read_exports.py", format,
                                       export_as(kind, format, rows)});
      // A format that could not be read gets no entry in the map, so the callers' check for four
      // tables catches it.
      if (read_back.empty()) continue;
      std::vector<Row>& t = out[format];
      Row headers = read_back[0]["headers"].get<Row>();
      // Keys and headers run in parallel: keys[i] is the JSON name of the column labelled
      // headers[i].
      if (read_back[0].contains("keys"))
        for (std::size_t i = 0; i < headers.size(); ++i) label_of_key[read_back[0]["keys"][i]] = headers[i];
      if (std::string_view(format) == "sql")
        for (auto& h : headers) h = label_of_key[h];
      t.push_back(std::move(headers));
      for (const auto& r : read_back[0]["rows"]) t.push_back(r.get<Row>());
    }
    // The workbook is read by another helper and has its rows, header included, in one list, so no
    // header is added separately here.
    const json book = unback::workbooks::testing::read_workbook(TOBRIN_WORKBOOKS_ORACLE_DIR, export_as(kind, "excel", rows));
    if (!book["sheets"].empty())
      for (const auto& r : book["sheets"][0]["rows"]) {
        Row cells;
        // Text stays as it is, an empty cell becomes "" and a number its JSON text, so a numeric
        // 72 compares equal to the "72" read from CSV.
        for (const auto& c : r) cells.push_back(c.is_string() ? c.get<std::string>() : c.is_null() ? "" : c.dump());
        out["xlsx"].push_back(cells);
      }
    return out;
  }

  test_util::TempDir dir;
  // The second argument is a callback that reports success for whatever string it is given.
  UnbackContent content{reader_content_sources(),
                        [](const std::string&) -> Result<void> { return {}; }};
  UnbackExport exporter{built_kind_exporters()};
};

// The cells under a header of a table read back, row by row after the
// header row.
std::vector<std::string> column(const std::vector<Row>& table, const std::string& header) {
  // Element 0 of the result is the first data row, table[1]. An unknown header fails the test and
  // leaves the index one past the last header; a row too short for the index yields "" so that the
  // result keeps one cell per data row.
  std::vector<std::string> out;
  if (table.empty()) return out;
  const auto it = std::find(table[0].begin(), table[0].end(), header);
  EXPECT_NE(it, table[0].end()) << header;
  const auto at = static_cast<std::size_t>(it - table[0].begin());
  for (std::size_t i = 1; i < table.size(); ++i) out.push_back(at < table[i].size() ? table[i][at] : "");
  return out;
}

TEST_F(DeviceTreeTest, GroupMessagesStayInTheirChatEverywhere) {
  make_tree("messages");
  const json rows = read("sms");
  ASSERT_EQ(rows.size(), 8u);
  // Grouping by Peer keeps the reader's order within each chat, so the comparisons below check
  // order as well as membership.
  std::map<std::string, std::vector<std::string>> by_chat;
  for (const auto& m : rows) by_chat[m["Peer"]].push_back(m["Text"]);
  EXPECT_EQ(by_chat["Hiking"], (std::vector<std::string>{"Who is in for Saturday?", "Me!",
                                                         "Count me in.\nBringing the map", "Me too"}));
  EXPECT_EQ(by_chat["+15550101"], (std::vector<std::string>{"Did you see the group?", "Yes, see you there"}));
  EXPECT_EQ(by_chat["+15550102"], (std::vector<std::string>{"Lunch tomorrow?", "Sure"}));
  EXPECT_EQ(rows[2]["Sender"], "+15550102");
  EXPECT_EQ(rows[3]["Sender"], "carol@example.com");
  EXPECT_EQ(rows[2]["Attachments"][0]["Size"], 22);  // as the database records it

  // The document: one thread per chat, each group message under its sender.
  const std::string doc = MUST(read_file(export_as("sms", "html", rows)));
  // Cuts the document at each "<section" and files the pieces under their heading. The search for
  // the next one starts at at + 1 so as not to find the same tag again; for the last section it
  // returns npos, and substr then runs to the end of the text.
  std::map<std::string, std::string> sections;
  for (std::size_t at = doc.find("<section"); at != std::string::npos;) {
    const std::size_t next = doc.find("<section", at + 1);
    const std::string s = doc.substr(at, next - at);
    // Skips the four characters of "<h2>" to reach the heading's text.
    const std::size_t h = s.find("<h2>") + 4;
    sections[s.substr(h, s.find("</h2>") - h)] = s;
    at = next;
  }
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_NE(sections["Hiking"].find("<div class=\"from\">+15550102</div>"), std::string::npos);
  EXPECT_NE(sections["Hiking"].find("Me too"), std::string::npos);
  // "Me!" was sent to the group by +15550101. Threads built by sender instead of by chat would
  // show it here, in that person's own conversation.
  EXPECT_EQ(sections["+15550101"].find("Me!"), std::string::npos);
  EXPECT_EQ(sections["+15550102"].find("class=\"from\""), std::string::npos);  // one-to-one: no sender line

  const auto t = tables("sms", rows);
  EXPECT_EQ(t.size(), 4u);
  for (const auto& [format, table] : t) {
    // One header row and eight messages.
    ASSERT_EQ(table.size(), 9u) << format;
    EXPECT_EQ(column(table, "Contact"), (Row{"Hiking", "Hiking", "Hiking", "Hiking", "+15550101", "+15550101",
                                             "+15550102", "+15550102"}))
        << format;
    const Row senders = column(table, "Sender");
    // Senders of the second to fourth Hiking messages: element 0 is the first data row, so begin()
    // + 1 is "Me!".
    EXPECT_EQ(Row(senders.begin() + 1, senders.begin() + 4), (Row{"+15550101", "+15550102", "carol@example.com"}))
        << format;
    // The line break inside the message must survive in each format instead of splitting the row.
    EXPECT_EQ(column(table, "Content").at(2), "Count me in.\nBringing the map") << format;
  }
}

TEST_F(DeviceTreeTest, CallsFromUnknownNumbersAndTheirTypes) {
  make_tree("personal");
  const json rows = read("callhistory");
  ASSERT_EQ(rows.size(), 8u);
  std::map<std::int64_t, std::string> names;
  // Keyed by ID, so the checks don't depend on the order of the calls. The name shown may be a
  // contact's, a bare number or the word "Unknown".
  for (const auto& c : rows) names[c["ID"]] = c["Name"];
  EXPECT_EQ(names[2], "+15550199");
  EXPECT_EQ(names[5], "Unknown");
  EXPECT_EQ(names[6], "+15550177");
  EXPECT_EQ(names[3], "Bob");
  const auto t = tables("callhistory", rows);
  EXPECT_EQ(t.size(), 4u);
  for (const auto& [format, table] : t) {
    ASSERT_EQ(table.size(), 9u) << format;
    // This names hides the map of the same name outside the loop; here it is the exported column,
    // parallel to types. Where a name occurs in several calls, type_of keeps the type of the last.
    const Row types = column(table, "Type"), names = column(table, "Name");
    std::map<std::string, std::string> type_of;
    for (std::size_t i = 0; i < names.size(); ++i) type_of[names[i]] = types[i];
    EXPECT_EQ(type_of["Alice"], "Phone") << format;
    EXPECT_EQ(type_of["Bob"], "FaceTime Video") << format;
    EXPECT_EQ(type_of["Bo"], "FaceTime Audio") << format;
    EXPECT_EQ(type_of["Unknown"], "Phone") << format;
  }
}

// West of UTC, where a day held as a UTC instant begins the evening before.
TEST_F(DeviceTreeTest, AllDayEventsKeepTheirDay) {
  ::setenv("TZ", "America/Los_Angeles", 1);
  ::tzset();
  // The zone is already changed at this point, so reading and exporting both run eight hours
  // behind UTC, the January offset.
  make_tree("personal");
  const json rows = read("calendar");
  ASSERT_EQ(rows.size(), 3u);
  const json events = run_json({"/usr/bin/python3", TOBRIN_PERSONAL_ORACLE_DIR "/parsed_cards.py", "ics",
                                export_as("calendar", "ics", rows)});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["summary"], "New Year's Eve");
  EXPECT_EQ(events[0]["start"], (json{{"date", "2024-12-31"}}));
  // An iCalendar end date is exclusive: an event lasting just 31 December ends on 1 January.
  EXPECT_EQ(events[0]["end"], (json{{"date", "2025-01-01"}}));
  EXPECT_EQ(events[1]["start"], (json{{"date", "2025-01-01"}}));
  // Three days, 1 to 3 January, so the exclusive end is the 4th. The CSV below shows the last day
  // itself, the 3rd.
  EXPECT_EQ(events[1]["end"], (json{{"date", "2025-01-04"}}));
  // A timed event is written as a UTC instant, unlike the plain dates above.
  EXPECT_EQ(events[2]["start"], (json{{"utc", "2025-01-02T15:00:00"}}));
  const auto t = tables("calendar", rows);
  // Row 0 is the header, so csv[2] is events[1] and csv[3] is events[2].
  const std::vector<Row>& csv = t.at("csv");
  EXPECT_EQ(csv[2][2], "2025-01-01");
  EXPECT_EQ(csv[2][3], "2025-01-03");
  // 15:00 UTC less eight hours is 07:00 local time.
  EXPECT_EQ(csv[3][2], "2025-01-02 07:00");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

TEST_F(DeviceTreeTest, TabsAreOfferedAndDeletedRowsAreGone) {
  make_tree("personal");
  const json kinds = content.GetUnbackAvailableTypes(tree()).Data;
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "safari-tabs"), kinds.end()) << kinds.dump();
  // Gives the titles in the reader's order. Comparing whole lists means that a deleted row still
  // being read would fail the test as an extra entry.
  const auto titles = [&](const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& r : read(kind)) out.push_back(r["Title"]);
    return out;
  };
  EXPECT_EQ(titles("safari"), (std::vector<std::string>{"News", "Docs"}));
  EXPECT_EQ(titles("safari-tabs"), (std::vector<std::string>{"Trail map", "Weather"}));
}

TEST_F(DeviceTreeTest, HealthFiguresInTheUsersLanguageAndAsThePageShowsThem) {
  make_tree("personal");
  // The health export is given the chosen data types, not rows read beforehand; the exporter
  // fetches the figures itself, one row for each type in this tree.
  const json selected = json::array({{{"DataType", 8}, {"Category", "Distance"}}, {{"DataType", 5}, {"Category", "Heart"}}});
  const auto t = tables("health", selected);
  EXPECT_EQ(t.size(), 4u);
  for (const auto& [format, table] : t) {
    ASSERT_EQ(table.size(), 3u) << format;
    const Row values = column(table, "Value"), units = column(table, "Unit"), ids = column(table, "Identifier");
    std::map<std::string, Row> by_type;
    // Keyed by identifier, so the order of the rows doesn't matter here.
    for (std::size_t i = 0; i < ids.size(); ++i) by_type[ids[i]] = {values[i], units[i]};
    EXPECT_EQ(by_type["distanceWalkingRunning"], (Row{"1.65", "km"})) << format;
    EXPECT_EQ(by_type["heartRate"], (Row{"72", "bpm"})) << format;
  }
  // Switched after the first round, so the same selection is exported once in each language.
  ASSERT_TRUE(i18n::select_language("zh-CN"));
  const auto zh = tables("health", selected);
  for (const auto& [format, table] : zh) {
    ASSERT_EQ(table.size(), 3u) << format;
    // Cells are taken by position, without looking up an English header. Row 1 is the heart rate
    // and row 2 the distance, although the selection names the distance first.
    EXPECT_EQ(table[1][4], "次/分") << format;  // the unit column, as the page names it in Chinese
    EXPECT_EQ(table[2][4], "公里") << format;
  }
}

TEST_F(DeviceTreeTest, CardsKeepTheirLabelsAddressPartsAndThumbnails) {
  make_tree("personal");
  const json rows = read("contacts");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1]["HasAvatar"], true);  // its picture is a thumbnail file
  EXPECT_EQ(rows[2]["HasAvatar"], false);  // raw pixels only
  const json cards = run_json({"/usr/bin/python3", TOBRIN_PERSONAL_ORACLE_DIR "/parsed_cards.py", "vcf",
                               export_as("contacts", "vcf", rows)});
  ASSERT_EQ(cards.size(), 3u);
  const json& mei = cards[0];
  std::vector<json> tel;
  // Pairs each number with its labels in one value, so a single comparison covers numbers, labels
  // and their order. "Grandma's" is a label the user typed and has to come through unchanged.
  for (const auto& v : mei["tel"]) tel.push_back({v["value"], v["types"]});
  EXPECT_EQ(tel, (std::vector<json>{{"+1 555 0101", {"CELL"}}, {"+1 555 0109", {"HOME", "FAX"}},
                                    {"+1 555 0108", {"Grandma's"}}}));
  EXPECT_EQ(mei["email"][0]["types"], json({"WORK"}));
  ASSERT_EQ(mei["adr"].size(), 1u);
  EXPECT_EQ(mei["adr"][0]["types"], json({"HOME"}));
  // The seven parts of a vCard address in their fixed order. The empty first slot is the post
  // office box, and the district goes in the second, ahead of the street.
  EXPECT_EQ(mei["adr"][0]["value"], json({"", "Nanshan", "Keyuan Rd 1", "Shenzhen", "Guangdong", "518000", "China"}));
  EXPECT_EQ(cards[1]["photo"], json({22}));
  EXPECT_EQ(cards[1]["tel"][0]["types"], json({"iPhone"}));
  // The contact read with HasAvatar false gets no photo in its card either.
  EXPECT_EQ(cards[2]["photo"], json::array());
}

}  // namespace
}  // namespace tobrin::services::content
