// Fixtures of the message tests: message databases by the sqlite3 program,
// property lists and keyed archives by Python's plistlib, pictures by
// python3-pil and heif-enc, sounds by Python's wave. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/strings.h"
#include "testing/test_util/hex.h"
#include "testing/test_util/run_program.h"
#include "unback/common/tree_paths.h"

namespace tobrin::unback::messages {

namespace fs = std::filesystem;

// The tables of a message database; `optional` adds the columns newer
// systems have (extension id and payload; attribution and sticker flag).
inline std::string sms_schema(bool optional = true) {
  return std::string(
             "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT, service TEXT);"
             "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, chat_identifier TEXT, display_name TEXT);"
             "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
             "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);"
             "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, attributedBody BLOB, date INTEGER,"
             " is_from_me INTEGER, service TEXT, handle_id INTEGER, destination_caller_id TEXT") +
         (optional ? ", balloon_bundle_id TEXT, payload_data BLOB);" : ");") +
         "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT" +
         (optional ? ", attribution_info BLOB, is_sticker INTEGER);" : ");");
}

inline fs::path sms_db_path(const fs::path& tree) { return tree / std::string(common::tree::kSmsDb); }

// Runs the script on a new database at the tree's message database path.
inline void make_sms_db(const fs::path& tree, const std::string& sql) {
  fs::create_directories(sms_db_path(tree).parent_path());
  const auto out = test_util::run_program({"/usr/bin/sqlite3", sms_db_path(tree).string(), sql});
  ASSERT_EQ(out.exit_code, 0) << sql;
}

// A property list of the JSON description (see oracle/archive.py).
inline Bytes make_plist(const nlohmann::ordered_json& description, bool binary = true) {
  const auto out = test_util::run_program({"/usr/bin/python3", TOBRIN_MESSAGES_ORACLE_DIR "/archive.py",
                                           binary ? "binary" : "xml", description.dump()});
  EXPECT_EQ(out.exit_code, 0) << description.dump();
  return test_util::hex(out.out);
}

inline nlohmann::ordered_json uid(int n) { return {{"$uid", n}}; }

// A keyed archive of a root object and the further objects (object 0 is "$null").
inline Bytes make_archive(const nlohmann::ordered_json& objects_after_null, int root = 1) {
  nlohmann::ordered_json objects = nlohmann::ordered_json::array({"$null"});
  for (const auto& o : objects_after_null) objects.push_back(o);
  return make_plist({{"$archiver", "NSKeyedArchiver"}, {"$version", 100000}, {"$top", {{"root", uid(root)}}},
                     {"$objects", objects}});
}

inline void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline bool run_ok(const std::vector<std::string>& argv) { return test_util::run_program(argv).exit_code == 0; }

// A gradient picture as PNG, then as HEIC by heif-enc (lossless).
inline void make_png(const fs::path& out, int w, int h, bool alpha) {
  ASSERT_TRUE(run_ok({"/usr/bin/python3", TOBRIN_MESSAGES_ORACLE_DIR "/pictures.py", "png", out.string(),
                      std::to_string(w), std::to_string(h), alpha ? "RGBA" : "RGB"}));
}
inline void make_heic(const fs::path& out, int w, int h, bool alpha) {
  const fs::path png = out.string() + ".src.png";
  make_png(png, w, h, alpha);
  fs::create_directories(out.parent_path());
  ASSERT_TRUE(run_ok({"/usr/bin/heif-enc", "-q", "90", "-o", out.string(), png.string()}));
  fs::remove(png);
}
inline bool same_pixels(const fs::path& a, const fs::path& b) {
  return run_ok({"/usr/bin/python3", TOBRIN_MESSAGES_ORACLE_DIR "/pictures.py", "same", a.string(), b.string()});
}
inline void make_wav(const fs::path& out) {
  fs::create_directories(out.parent_path());
  ASSERT_TRUE(run_ok({"/usr/bin/python3", TOBRIN_MESSAGES_ORACLE_DIR "/pictures.py", "wav", out.string()}));
}

}  // namespace tobrin::unback::messages
