// Note bodies and tables for the note tests, encoded by python3-protobuf
// from a small test schema and compressed by Python. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/strings.h"
#include "testing/test_util/python_db.h"
#include "testing/test_util/run_program.h"

namespace tobrin::unback::notes {

// kind "body" or "table"; packing "gzip", "zlib" or "none".
inline Bytes encode_note(const std::string& kind, const nlohmann::ordered_json& message,
                         const std::string& packing = "gzip") {
  const auto out = test_util::run_program(
      {"/usr/bin/python3", TOBRIN_NOTES_ORACLE_DIR "/make_note.py", kind, packing, message.dump()});
  EXPECT_EQ(out.exit_code, 0) << message.dump();
  Bytes bytes;
  const std::string hex(trim(out.out));
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A database by Python's sqlite3 from an SQL script (folders made).
inline void make_db(const std::filesystem::path& path, const std::string& sql) { test_util::make_python_db(path, sql); }

// A body whose note holds `text` and `runs`.
inline Bytes note_body(const std::string& text, const nlohmann::ordered_json& runs, const std::string& packing = "gzip") {
  return encode_note("body", {{"document", {{"note", {{"text", text}, {"runs", runs}}}}}}, packing);
}

}  // namespace tobrin::unback::notes
