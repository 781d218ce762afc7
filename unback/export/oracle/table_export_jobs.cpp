// Writes tables described in a JSON file as CSV, TXT, JSON and SQL files,
// for the oracle script to read back with independent readers.
//   table_export_jobs <spec.json> <out folder>
// spec: {"tables": [{"name", "dataType", "headerKeys", "headers", "rows"}]},
// every text Base64-encoded so that tables may hold any bytes.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/file_util.h"
#include "i18n/catalogue.h"
#include "unback/export/delimited.h"
#include "unback/export/structured.h"

using namespace tobrin;

namespace {

std::string text(const nlohmann::json& j) {
  auto bytes = MUST(base64_decode(j.get<std::string>()));
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> texts(const nlohmann::json& list) {
  std::vector<std::string> out;
  for (const auto& j : list) out.push_back(text(j));
  return out;
}

bool ok(const tobrin::Result<tobrin::unback::export_::Written>& r, const std::string& what) {
  if (r) return true;
  std::fprintf(stderr, "%s: %s\n", what.c_str(), r.error().text().c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: table_export_jobs <spec.json> <out folder>\n");
    return 2;
  }
  MUST(i18n::load_message_bundle());
  MUST(i18n::select_language("en-US"));
  const auto spec = nlohmann::json::parse(MUST(read_file(argv[1])));
  const std::string out = argv[2];
  bool all_ok = true;
  for (const auto& t : spec["tables"]) {
    unback::export_::ExportTable table;
    table.header_keys = texts(t["headerKeys"]);
    table.headers = texts(t["headers"]);
    for (const auto& row : t["rows"]) table.rows.push_back(texts(row));
    const std::string base = out + "/" + t["name"].get<std::string>();
    const std::string data_type = t["dataType"].get<std::string>();
    all_ok &= ok(unback::export_::write_delimited_export(base + ".csv", "csv", table.headers, table.rows), base);
    all_ok &= ok(unback::export_::write_delimited_export(base + ".txt", "txt", table.headers, table.rows), base);
    all_ok &= ok(unback::export_::write_structured_export(base + ".json", "json", data_type, table), base);
    all_ok &= ok(unback::export_::write_structured_export(base + ".sql", "sql", data_type, table), base);
  }
  return all_ok ? 0 : 1;
}
