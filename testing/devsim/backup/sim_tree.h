// A simulated device's backup contents ("scenario tree") and the scripts of
// the backup service that send it and take it back: a finished backup
// uploads every file under <udid>/<first 2 of id>/<id> (id = SHA-1 of
// "<domain>-<relative path>"), then the manifest database listing them, the
// manifest list and a finished status list; a restore downloads every file
// of the record and checks its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "testing/devsim/backup/backup_sim.h"

namespace tobrin::devsim::backup {

struct TreeFile {
  std::string domain;
  std::string relative_path;
  std::uint64_t size = 0;
  std::uint64_t seed = 1;
};

struct SimTree {
  std::vector<TreeFile> files;
  std::vector<TreeFile> folders;  // manifest rows of folders (flags 2), no stored file
  bool encrypted = false;
  std::string product_type = "iPhone14,2";  // the default scenario's device
  std::string product_version = "16.5";
  std::string device_name = "Test iPhone";
};

// A few domains, an empty file, a file of several chunks and an app's
// container, group and extension.
SimTree sample_tree();

std::string tree_file_id(const TreeFile& f);
// The file's bytes as the device sends them.
SimFile tree_sim_file(const TreeFile& f, const std::string& udid);

// Manifest.db, Manifest.plist and Status.plist of a backup of `tree`.
Bytes manifest_db_bytes(const SimTree& tree);
Bytes manifest_plist_bytes(const SimTree& tree, const std::string& udid);
Bytes status_plist_bytes();

struct BackupScriptOptions {
  double progress = 10;  // reported with every upload; 0 for none
  std::size_t files_per_upload = 4;
};
// The device's side of a whole backup of `tree`, ending with final code 0.
std::vector<Step> backup_script(const SimTree& tree, const std::string& udid, const BackupScriptOptions& o = {});

struct RestoreScriptOptions {
  double progress = 20;
  // After reading the record the device writes over the staging copy's
  // names: every file is uploaded again with other bytes, one is copied and
  // one moved onto existing names, one removed.
  bool rewrite = false;
};
// The device's side of a restore of `tree`: downloads every record file
// (bytes checked), ending with final code 0.
std::vector<Step> restore_script(const SimTree& tree, const std::string& udid, const RestoreScriptOptions& o = {});

enum class UnbackFault {
  kNone,
  kDropAfterTree,   // the device hangs up after the whole tree instead of its final message
  kDropInsideFile,  // the device hangs up in the middle of a tree file
};
struct UnbackScriptOptions {
  UnbackFault fault = UnbackFault::kNone;
};
// The plain tree the device writes for `tree` (paths below the unpacked
// tree): system domains at their device folders, each app's container,
// group and extension under a container folder of its own with the
// container's metadata list naming its owner.
struct UnbackedFile {
  std::string path;
  SimFile file;
};
// A finished record of `tree` in `record` as a backup leaves it on the host
// (stored files, manifest database and lists, info list).
void write_finished_record(const std::string& record, const SimTree& tree, const std::string& udid);
std::vector<UnbackedFile> unbacked_files(const SimTree& tree, const std::string& udid);
// The device's side of an unpack: reads the staged record (manifest lists,
// database and every file, bytes checked), writes the plain tree into
// _unback_/<udid>/, ends with final code 0 (or the fault).
std::vector<Step> unback_script(const SimTree& tree, const std::string& udid, const UnbackScriptOptions& o = {});

}  // namespace tobrin::devsim::backup
