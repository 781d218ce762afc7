// The workbook as openpyxl reads it (unback/workbooks/oracle/read_workbook.py).
// Test code only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "testing/test_util/run_program.h"

namespace tobrin::unback::workbooks::testing {

inline nlohmann::json read_workbook(const std::string& oracle_dir, const std::string& path) {
  const auto out = test_util::run_program({"/usr/bin/python3", oracle_dir + "/read_workbook.py", path});
  EXPECT_EQ(out.exit_code, 0) << path;
  if (out.exit_code != 0) return nlohmann::json::object({{"sheets", nlohmann::json::array()}});
  return nlohmann::json::parse(out.out);
}

}  // namespace tobrin::unback::workbooks::testing
