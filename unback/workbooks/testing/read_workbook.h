// The workbook as openpyxl reads it (unback/workbooks/oracle/read_workbook.py)
// and pictures made by PIL. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/test_util/run_program.h"

namespace tobrin::unback::workbooks::testing {

inline nlohmann::json read_workbook(const std::string& oracle_dir, const std::string& path) {
  const auto out = test_util::run_program({"/usr/bin/python3", oracle_dir + "/read_workbook.py", path});
  EXPECT_EQ(out.exit_code, 0) << path;
  if (out.exit_code != 0) return nlohmann::json::object({{"sheets", nlohmann::json::array()}});
  return nlohmann::json::parse(out.out);
}

// The pictures of all its sheets, by their SHA-256.
inline std::vector<std::string> workbook_pictures(const std::string& oracle_dir, const std::string& path) {
  std::vector<std::string> out;
  const nlohmann::json book = read_workbook(oracle_dir, path);
  for (const auto& sheet : book["sheets"])
    for (const auto& image : sheet["images"]) out.push_back(image["sha256"]);
  return out;
}

// Writes PIL-made pictures below `root` ("rel/path:FORMAT:WIDTH" each);
// their SHA-256 by relative path.
inline nlohmann::json make_pictures(const std::string& oracle_dir, const std::filesystem::path& root,
                                    const std::vector<std::string>& specs) {
  std::vector<std::string> argv = {"/usr/bin/python3", oracle_dir + "/make_pictures.py"};
  for (const auto& s : specs) argv.push_back((root / s).string());
  const auto out = test_util::run_program(argv);
  EXPECT_EQ(out.exit_code, 0);
  nlohmann::json by_name;
  if (out.exit_code != 0) return by_name;
  const auto written = nlohmann::json::parse(out.out);
  for (const auto& [path, hash] : written.items()) by_name[std::filesystem::relative(path, root).string()] = hash;
  return by_name;
}

}  // namespace tobrin::unback::workbooks::testing
