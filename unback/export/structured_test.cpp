#include "unback/export/structured.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/file_util.h"
#include "i18n/catalogue.h"
#include "testing/test_util/temp_dir.h"
#include "unback/export/testing/english_utc_test.h"

namespace tobrin::unback::export_ {
namespace {

using StructuredTest = EnglishUtcTest;

TEST_F(StructuredTest, ColumnKeys) {
  struct Case {
    const char* header_key;
    std::size_t index;
    const char* want;
  } cases[] = {
      {"export_name", 0, "name"},
      {"Export_Name", 0, "export_name"},
      {"  export_phone  ", 0, "phone"},
      {"\xE5\xA7\x93\xE5\x90\x8D", 0, "col1"},
      {"", 1, "col2"},
      {"2fa_code", 2, "col3"},
      {"__a__b__", 0, "a__b"},
      {"export_export_x", 0, "export_x"},
      {"Caf\xC3\xA9 Menu", 0, "caf__menu"},
  };
  for (const auto& c : cases) EXPECT_EQ(column_key(c.header_key, c.index), c.want) << c.header_key;
}

TEST_F(StructuredTest, UniqueColumnKeysNeverRepeat) {
  ExportTable t;
  t.header_keys = {"name", "name", "name", "name_2", "export_name"};
  t.headers = {"a", "b", "c", "d", "e", "f"};  // the sixth has no key
  EXPECT_EQ(unique_column_keys(t),
            (std::vector<std::string>{"name", "name_2", "name_3", "name_2_2", "name_4", "col6"}));
  ExportTable u;
  u.header_keys = {"name_2", "name", "name"};
  u.headers = {"a", "b", "c"};
  EXPECT_EQ(unique_column_keys(u), (std::vector<std::string>{"name_2", "name", "name_3"}));
}

TEST_F(StructuredTest, TableIdentifiers) {
  EXPECT_EQ(table_identifier("safari-history"), "tobrin_safari_history");
  EXPECT_EQ(table_identifier("installed-apps"), "tobrin_installed_apps");
  EXPECT_EQ(table_identifier(""), "tobrin_data");
  EXPECT_EQ(table_identifier("--"), "tobrin_data");
  EXPECT_EQ(table_identifier("9 Lives"), "tobrin_9_lives");
}

TEST_F(StructuredTest, JsonDocumentLayout) {
  ExportTable t;
  t.header_keys = {"export_name", "export_age", "export_name"};
  t.headers = {"Name", "Age", "Name again"};
  t.rows = {{"<b>&\"\\\n\t", "\xE2\x80\xA8\xE2\x80\xA9\x01", "x"}, {"\xFF" "ok"}};
  std::string doc = table_json("contacts", t);
  doc = std::regex_replace(doc, std::regex("\"exportedAt\": \"[0-9T:+-]+\""), "\"exportedAt\": \"T\"");
  EXPECT_EQ(doc,
            "{\n"
            "  \"dataType\": \"contacts\",\n"
            "  \"exportedAt\": \"T\",\n"
            "  \"count\": 2,\n"
            "  \"columns\": [\n"
            "    {\n      \"key\": \"name\",\n      \"label\": \"Name\"\n    },\n"
            "    {\n      \"key\": \"age\",\n      \"label\": \"Age\"\n    },\n"
            "    {\n      \"key\": \"name_2\",\n      \"label\": \"Name again\"\n    }\n"
            "  ],\n"
            "  \"rows\": [\n"
            "    {\n"
            "      \"age\": \"\\u2028\\u2029\\u0001\",\n"
            "      \"name\": \"\\u003cb\\u003e\\u0026\\\"\\\\\\n\\t\",\n"
            "      \"name_2\": \"x\"\n"
            "    },\n"
            "    {\n"
            "      \"age\": \"\",\n"
            "      \"name\": \"\\ufffdok\",\n"
            "      \"name_2\": \"\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST_F(StructuredTest, EmptyJsonArraysAreNeverNull) {
  ExportTable t;
  t.header_keys = {"export_name"};
  t.headers = {"Name"};
  const std::string doc = table_json("sms", t);
  EXPECT_NE(doc.find("\"count\": 0,"), std::string::npos);
  EXPECT_NE(doc.find("\"rows\": []\n}"), std::string::npos);
  EXPECT_NE(table_json("sms", ExportTable{}).find("\"columns\": [],\n  \"rows\": []"), std::string::npos);
}

TEST_F(StructuredTest, SqlScriptLayout) {
  ExportTable t;
  t.header_keys = {"export_name", "select"};
  t.headers = {"Name\r\nline", std::string("Or\0der", 6)};
  t.rows = {{"it's", std::string("\0\0", 2)}, {"a\nb"}};
  std::string sql = table_sql("safari-history", t);
  sql = std::regex_replace(sql, std::regex("Exported at: [0-9: -]+"), "Exported at: T");
  EXPECT_EQ(sql,
            "-- Tobrin Dev Tools table export (PostgreSQL)\n"
            "-- Data type: safari-history\n"
            "-- Exported at: T\n"
            "-- name: Name line\n"
            "-- select: Order\n"
            "\n"
            "CREATE TABLE \"tobrin_safari_history\" (\n"
            "  \"name\" TEXT,\n"
            "  \"select\" TEXT\n"
            ");\n"
            "\n"
            "INSERT INTO \"tobrin_safari_history\" (\"name\", \"select\") VALUES\n"
            "  ('it''s', NULL),\n"
            "  ('a\nb', NULL);\n"
            "\n");
}

TEST_F(StructuredTest, InsertsCarryAtMost200Rows) {
  ExportTable t;
  t.header_keys = {"export_n"};
  t.headers = {"N"};
  const auto count_inserts = [&](int rows) {
    t.rows.assign(rows, {"v"});
    const std::string sql = table_sql("x", t);
    std::size_t n = 0;
    for (std::size_t at = 0; (at = sql.find("INSERT INTO", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(count_inserts(0), 0u);
  EXPECT_EQ(count_inserts(200), 1u);
  EXPECT_EQ(count_inserts(201), 2u);
  EXPECT_TRUE(table_sql("x", t).ends_with("VALUES\n  ('v');\n\n"));
  ExportTable no_columns;
  no_columns.rows = {{"a"}};
  EXPECT_EQ(table_sql("x", no_columns).find("INSERT"), std::string::npos);
}

TEST_F(StructuredTest, ValueHelpers) {
  EXPECT_EQ(sql_escape_text(std::string("a\r\nb\rc\nd\0e", 10)), "a b c de");
  EXPECT_EQ(sql_escape_text("\r\n\r\n"), "  ");
  EXPECT_EQ(sql_quote("it's"), "'it''s'");
  EXPECT_EQ(sql_quote(""), "NULL");
  EXPECT_EQ(sql_quote(std::string("\0", 1)), "NULL");
  EXPECT_EQ(sql_quote("a\\b"), "'a\\b'");
  EXPECT_EQ(sql_quote("\xC3"), "'\xEF\xBF\xBD'");
  EXPECT_EQ(sql_quote_raw(""), "''");
  EXPECT_EQ(sql_quote_raw(std::string("\0", 1)), "''");
  EXPECT_EQ(sql_quote_raw("NULL"), "'NULL'");
  EXPECT_EQ(sql_time_literal(0), "NULL");
  EXPECT_EQ(sql_time_literal(-1), "NULL");
  EXPECT_EQ(sql_time_literal(1700000000), "'2023-11-14 22:13:20'");
}

TEST_F(StructuredTest, ByteSizes) {
  struct Case {
    std::int64_t bytes;
    const char* want;
  } cases[] = {
      {0, ""}, {-3, ""}, {512, "512 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1LL << 40, "1.0 TB"}, {1LL << 50, "1.0 PB"},
      {INT64_MAX, "8192.0 PB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_byte_size(c.bytes), c.want) << c.bytes;
}

TEST_F(StructuredTest, WriteStructuredExport) {
  test_util::TempDir dir;
  ExportTable t;
  t.header_keys = {"export_name"};
  t.headers = {"Name"};
  t.rows = {{"Ann"}};
  const std::string json = (dir.path() / "a.json").string();
  auto r = write_structured_export(json, "json", "contacts", t);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, json);
  const std::string doc = MUST(read_file(json));
  EXPECT_TRUE(doc.ends_with("}\n"));
  const std::string sql = (dir.path() / "a.sql").string();
  EXPECT_TRUE(write_structured_export(sql, "sql", "contacts", t));
  EXPECT_TRUE(MUST(read_file(sql)).starts_with("-- Tobrin"));
  EXPECT_FALSE(write_structured_export((dir.path() / "no" / "a.sql").string(), "sql", "contacts", t));
}

}  // namespace
}  // namespace tobrin::unback::export_
