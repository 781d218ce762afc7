// Fixture trees of the app and home-screen reader tests: property lists
// written by Python's plistlib. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::apps {

inline void write_plist(const std::filesystem::path& path, const nlohmann::ordered_json& value, bool binary = true) {
  std::filesystem::create_directories(path.parent_path());
  const auto out = test_util::run_program({"/usr/bin/python3", TOBRIN_APPS_ORACLE_DIR "/make_plist.py", path.string(),
                                           binary ? "binary" : "xml", value.dump()});
  ASSERT_EQ(out.exit_code, 0) << value.dump();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A record folder "<root>/rec" and its tree "<root>/rec_unback".
struct FixtureTree {
  test_util::TempDir dir{"apps"};
  std::filesystem::path record() const { return dir.path() / "rec"; }
  std::string tree() const { return (dir.path() / "rec_unback").string(); }
  std::filesystem::path at(const std::string& relative) const { return std::filesystem::path(tree()) / relative; }
};

}  // namespace tobrin::unback::apps
