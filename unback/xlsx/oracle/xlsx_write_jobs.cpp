// Writes the workbooks that xlsx_oracle.py describes, so that Python can read
// them back. Argument: a JSON file holding a list of jobs
//   {"path": "...", "sheets": [{"name": HEX, "header": [HEX], "rows": [[HEX]],
//     "pictures": [{"row": N, "col": N, "ext": HEX, "data": HEX}],
//     "row_heights": [[ROW, HEIGHT]]}]}
// with every text as hex bytes (so ill-formed UTF-8 survives the trip).
// Prints one JSON list: {"ok": true} or {"error": TEXT} per job.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "testing/test_util/hex.h"
#include "unback/xlsx/xlsx.h"

using namespace tobrin;
using unback::xlsx::XlsxPicture;
using unback::xlsx::XlsxSheet;

namespace {

std::string text(const nlohmann::json& j) {
  const Bytes b = test_util::hex(j.get<std::string>());
  return std::string(b.begin(), b.end());
}

std::vector<std::string> texts(const nlohmann::json& j) {
  std::vector<std::string> out;
  for (const auto& t : j) out.push_back(text(t));
  return out;
}

XlsxSheet sheet_of(const nlohmann::json& j) {
  XlsxSheet s;
  s.name = text(j.at("name"));
  s.header = texts(j.at("header"));
  for (const auto& r : j.at("rows")) s.rows.push_back(texts(r));
  for (const auto& p : j.at("pictures")) {
    s.pictures.push_back(XlsxPicture{.row = p.at("row").get<std::int64_t>(),
                                     .col = p.at("col").get<std::int64_t>(),
                                     .ext = text(p.at("ext")),
                                     .data = test_util::hex(p.at("data").get<std::string>())});
  }
  for (const auto& h : j.at("row_heights")) s.row_heights[h.at(0).get<std::int64_t>()] = h.at(1).get<double>();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xlsx_write_jobs JOBS.json\n");
    return 2;
  }
  auto input = read_file(argv[1]);
  if (!input) {
    std::fprintf(stderr, "%s\n", input.error().text().c_str());
    return 2;
  }
  const auto jobs = nlohmann::json::parse(*input);
  nlohmann::json results = nlohmann::json::array();
  for (const auto& job : jobs) {
    std::vector<XlsxSheet> sheets;
    for (const auto& s : job.at("sheets")) sheets.push_back(sheet_of(s));
    auto r = unback::xlsx::write_xlsx(job.at("path").get<std::string>(), sheets);
    results.push_back(r ? nlohmann::json{{"ok", true}} : nlohmann::json{{"error", r.error().text()}});
  }
  std::printf("%s\n", results.dump().c_str());
  return 0;
}
