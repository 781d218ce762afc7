// The set-up of the personal reader tests: fixture databases written by
// Python's sqlite3, the scripted destination, English and UTC, and the
// independent reader of the written cards and calendars. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "i18n/catalogue.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"
#include "unback/export/testing/scripted_destination.h"

namespace tobrin::unback::personal {

inline void make_db(const std::filesystem::path& path, const std::string& sql) {
  const auto out = test_util::run_program(
      {"/usr/bin/python3", TOBRIN_PERSONAL_ORACLE_DIR "/make_db.py", path.string(), sql});
  ASSERT_EQ(out.exit_code, 0) << sql;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// {"components": [{"type", "props": [[name, params, value]...]}], "physical_lengths"}
inline nlohmann::json read_cards(const std::string& kind, const std::filesystem::path& path) {
  const auto out = test_util::run_program(
      {"/usr/bin/python3", TOBRIN_PERSONAL_ORACLE_DIR "/text_cards.py", kind, path.string()});
  EXPECT_EQ(out.exit_code, 0) << read_bytes(path);
  if (out.exit_code != 0) return nlohmann::json::object({{"components", nlohmann::json::array()}});
  return nlohmann::json::parse(out.out);
}

// The file as Debian's iCalendar and vCard parsers read it (see
// oracle/parsed_cards.py).
inline nlohmann::json read_parsed_cards(const std::string& kind, const std::filesystem::path& path) {
  const auto out = test_util::run_program(
      {"/usr/bin/python3", TOBRIN_PERSONAL_ORACLE_DIR "/parsed_cards.py", kind, path.string()});
  EXPECT_EQ(out.exit_code, 0) << read_bytes(path);
  if (out.exit_code != 0) return nlohmann::json::array();
  return nlohmann::json::parse(out.out);
}

// The values of one property of a component, in order.
inline std::vector<std::string> prop_values(const nlohmann::json& component, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& p : component["props"])
    if (p[0] == name) out.push_back(p[2].is_string() ? p[2].get<std::string>() : p[2].dump());
  return out;
}

class PersonalTest : public export_::ScriptedExportTest {
 protected:

  std::string tree() const { return (dir.path() / "tree").string(); }
  std::filesystem::path in_tree(const std::string& relative) const { return dir.path() / "tree" / relative; }

  test_util::TempDir dir;
};

}  // namespace tobrin::unback::personal
