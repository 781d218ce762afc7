// SQLite fixtures written by Python's sqlite3 module (an engine build of its
// own, not our wrapper) from an SQL script; parent folders are made. Test
// code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/test_util/run_program.h"

namespace tobrin::test_util {

inline void make_python_db(const std::filesystem::path& path, const std::string& sql) {
  std::filesystem::create_directories(path.parent_path());
  const auto out = run_program({"/usr/bin/python3", "-c",
                                "import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\n"
                                "c.executescript(sys.argv[2])\nc.commit()",
                                path.string(), sql});
  ASSERT_EQ(out.exit_code, 0) << sql;
}

}  // namespace tobrin::test_util
