// A partial record this program did not write, plain or encrypted, for the
// calls that make it browsable (DecryptBackupRecord, then ExtractBackupApps
// into the tree it answers), with a sentinel folder beside record and tree.
// The tests' target defines TOBRIN_ENCRYPTED_RECORD_WRITER. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "i18n/catalogue.h"
#include "services/backup/backup_service.h"
#include "services/backup/record_prepare.h"
#include "services/backup/records.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/scoped_env.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::backup::testing {

// A plain record from the backup folder format alone, written by Python:
// Manifest.plist, the Files table (fileID = SHA-1 of "<domain>-<path>") and
// each stored file at <2 chars>/<fileID>. A row's "link" stores a symbolic
// link instead of bytes; "=<domain>-<path>" links to that row's stored file.
inline constexpr const char* kPlainRecordWriter = R"py(
import hashlib, json, os, plistlib, sqlite3, sys
record, rows = sys.argv[1], json.loads(sys.argv[2])
def fid(name): return hashlib.sha1(name.encode()).hexdigest()
os.makedirs(record)
with open(os.path.join(record, "Manifest.plist"), "wb") as f:
    plistlib.dump({"IsEncrypted": False, "Version": "10.0"}, f, fmt=plistlib.FMT_BINARY)
con = sqlite3.connect(os.path.join(record, "Manifest.db"))
con.execute("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)")
con.execute("CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB)")
for r in rows:
    i = fid(r["domain"] + "-" + r["path"])
    con.execute("INSERT INTO Files VALUES (?,?,?,1,NULL)", (i, r["domain"], r["path"]))
    os.makedirs(os.path.join(record, i[:2]), exist_ok=True)
    stored = os.path.join(record, i[:2], i)
    if r["link"].startswith("="):
        other = fid(r["link"][1:])
        os.symlink(os.path.join("..", other[:2], other), stored)
    elif r["link"]:
        os.symlink(r["link"], stored)
    else:
        with open(stored, "wb") as f: f.write(r["bytes"].encode())
con.commit()
)py";

struct Row {
  std::string domain, path, bytes, link;
};

inline constexpr const char* kPassword = "fixture-pass";

class PartialRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    ASSERT_TRUE(i18n::select_language("en-US"));
  }

  void make_plain(const std::vector<Row>& rows) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : rows)
      list.push_back({{"domain", r.domain}, {"path", r.path}, {"bytes", r.bytes}, {"link", r.link}});
    record_ = dir_.path() / "UDID1" / "2026-01-02_03-04-05";
    ASSERT_EQ(test_util::run_program({"/usr/bin/python3", "-c", kPlainRecordWriter, record_.string(), list.dump()})
                  .exit_code,
              0);
    password_.clear();
    finish();
  }
  // The independent writer's record, in writer_out()/record.
  void make_encrypted(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", TOBRIN_ENCRYPTED_RECORD_WRITER, writer_out().string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_EQ(test_util::run_program(argv).exit_code, 0);
    record_ = writer_out() / "record";
    password_ = kPassword;
    finish();
  }
  std::filesystem::path writer_out() const { return dir_.path() / "UDID1" / "fx"; }
  // Of the system data, the categories_ were chosen.
  void finish() {
    MUST(write_record_meta(record_, {"partial", categories_}));
    MUST(write_categories_file(record_, categories_));
    tree_ = std::filesystem::path(record_.string() + "_unback");
    sentinel_.emplace(tree_.parent_path() / "sentinel");
  }

  core::ApiResult unpack() { return DecryptBackupRecord(*access_, service_, record_.string(), password_); }
  core::ApiResult extract() { return ExtractBackupApps(service_, record_.string(), tree_.string(), password_); }
  // DecryptBackupRecord, then ExtractBackupApps into the tree it answers.
  core::ApiResult unpack_and_extract() {
    auto unpacked = unpack();
    EXPECT_EQ(unpacked.Status, 0) << unpacked.Error;
    EXPECT_EQ(unpacked.Data["UnbackPath"], tree_.string());
    return extract();
  }

  std::vector<std::string> categories_ = {"sms"};
  test_util::TempDir dir_;
  // The writer's and the decryption's temporaries stay in the test's folder.
  test_util::ScopedEnv tmpdir_{"TMPDIR", dir_.path().string()};
  BackupService service_;
  // No device is selected: these records unpack without one.
  devices::DeviceAccessPtr access_ = std::make_shared<const devices::DeviceAccess>();
  std::filesystem::path record_, tree_;
  std::string password_;
  std::optional<test_util::SentinelFolder> sentinel_;
};

}  // namespace tobrin::services::backup::testing
