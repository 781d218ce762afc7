/*
 * Turns a SimTree, a list of files described by domain, path, size and seed, into the scripts and
 * disk contents of a simulated device backup. backup_script sends the tree to the host,
 * restore_script reads it back and compares hashes, and unback_script reads it and then uploads it
 * again under the paths the files have on a device. Nothing is stored between these calls: each
 * derives names, bytes and manifests from the tree again, so the same tree and udid must give the
 * same result.
 */
#include "testing/devsim/backup/sim_tree.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>

#include "base/file_util.h"
#include "sqlite/sqlite.h"
#include "base/strings.h"
#include "device/backup/backup_words.h"
#include "plist/plist.h"

namespace tobrin::devsim::backup {

namespace fs = std::filesystem;
namespace w = device::backup::words;

namespace {

constexpr std::int64_t kFlagFile = 1;
constexpr std::int64_t kFlagFolder = 2;

// Lower-case hex of the digest: 40 characters for SHA-1, 64 for SHA-256.
std::string sha(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return hex_lower(std::span<const std::uint8_t>(out, n));
}

std::string sha256_of(const Bytes& b) {
  return sha(EVP_sha256(), std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

Bytes encode(plist::Dictionary d, plist::Format format) {
  return MUST(plist::encode(plist::Value(std::move(d)), plist::EncodeOptions{format}));
}

SimFile content_file(const std::string& udid, std::string_view name, Bytes bytes) {
  SimFile f;
  f.device_name = std::string(name);
  f.host_name = udid + "/" + std::string(name);
  // The size is read before the bytes are moved away. Copies of the SimFile then share one buffer
  // through the shared_ptr.
  f.size = bytes.size();
  f.content = std::make_shared<const Bytes>(std::move(bytes));
  return f;
}

Step upload_step(std::vector<SimFile> files, double progress) {
  Step s;
  s.kind = StepKind::kUpload;
  s.files = std::move(files);
  s.progress = progress;
  return s;
}

// Files are spread over folders named by the first two digits of their id: an id starting with 3d
// lies in <udid>/3d/.
std::string host_name(const TreeFile& f, const std::string& udid) {
  std::string id = tree_file_id(f);
  return udid + "/" + id.substr(0, 2) + "/" + id;
}

}  // namespace

SimTree sample_tree() {
  SimTree t;
  // Each entry gives domain, path, size and seed. The list includes an empty file, one of 2.5 MB
  // and all three container prefixes that unbacked_files() knows; restore_script's rewrite needs
  // at least three entries.
  t.files = {
      {"HomeDomain", "Library/Preferences/com.apple.springboard.plist", 1200, 11},
      {"HomeDomain", "Library/SMS/sms.db", 300000, 12},
      {"HomeDomain", "Library/Notes/empty.txt", 0, 13},
      {"MediaDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", 2'500'000, 14},
      {"CameraRollDomain", "Media/PhotoData/Photos.sqlite", 70000, 15},
      {"AppDomain-com.example.notes", "Documents/note 1.txt", 512, 16},
      {"AppDomain-com.example.notes", "Library/Caches/c.bin", 4096, 17},
      {"AppDomainGroup-group.com.example.notes.shared", "Shared.db", 8192, 18},
      {"AppDomainPlugin-com.example.notes.widget", "Library/w.plist", 100, 19},
      {"AppDomain-com.other.app", "Documents/o.txt", 64, 20},
  };
  t.folders = {{"HomeDomain", "Library/SMS", 0, 0}, {"AppDomain-com.example.notes", "Documents", 0, 0}};
  return t;
}

// The hashed text joins domain and path with a dash, as in HomeDomain-Library/SMS/sms.db, so the
// id does not depend on size or seed.
std::string tree_file_id(const TreeFile& f) { return sha(EVP_sha1(), f.domain + "-" + f.relative_path); }

SimFile tree_sim_file(const TreeFile& f, const std::string& udid) {
  SimFile s;
  s.device_name = f.domain + "-" + f.relative_path;
  s.host_name = host_name(f, udid);
  s.size = f.size;
  s.seed = f.seed;
  return s;
}

// Builds the database in a temporary folder of its own and returns the file's bytes.
// restore_script hashes a fresh build and expects it to match what an earlier call produced, so no
// time or random value may go into the rows.
Bytes manifest_db_bytes(const SimTree& tree) {
  fs::path dir = fs::temp_directory_path() / ("tobrin-devsim-manifest" + temp_suffix());
  fs::create_directories(dir);
  fs::path file = dir / "Manifest.db";
  {
    auto db = MUST(sqlite::Database::open(file.string(), sqlite::OpenMode::kCreate));
    MUST(db.exec(
        "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);"
        "CREATE INDEX FilesDomainIdx ON Files(domain);"
        "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);"));
    // fileID is the primary key, so a domain and path may occur once across files and folders
    // together. The file column is left NULL.
    auto add = [&](const TreeFile& f, std::int64_t flags) {
      auto st = MUST(db.prepare("INSERT INTO Files (fileID, domain, relativePath, flags) VALUES (?, ?, ?, ?)"));
      MUST(st.bind(1, tree_file_id(f)));
      MUST(st.bind(2, f.domain));
      MUST(st.bind(3, f.relative_path));
      MUST(st.bind(4, flags));
      MUST(st.step());
    };
    // One transaction: a commit per row would wait for the disk that often.
    MUST(db.exec("BEGIN"));
    for (const auto& f : tree.files) add(f, kFlagFile);
    for (const auto& f : tree.folders) add(f, kFlagFolder);
    MUST(db.exec("COMMIT"));
  }
  // The block above has closed the database by now, so the file is complete when it is read.
  std::ifstream in(file, std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With an error code, remove_all does not throw over a failed cleanup, and the bytes are still
  // returned.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return out;
}

Bytes manifest_plist_bytes(const SimTree& tree, const std::string& udid) {
  plist::Dictionary lockdown;
  lockdown.add("ProductType", plist::make_string(tree.product_type));
  lockdown.add("ProductVersion", plist::make_string(tree.product_version));
  lockdown.add("UniqueDeviceID", plist::make_string(udid));
  lockdown.add("DeviceName", plist::make_string(tree.device_name));
  plist::Dictionary d;
  d.add("IsEncrypted", plist::make_bool(tree.encrypted));
  d.add("Version", plist::make_string("10.0"));
  d.add("Lockdown", plist::Value(std::move(lockdown)));
  return encode(std::move(d), plist::Format::kBinary);
}

Bytes status_plist_bytes() {
  plist::Dictionary d;
  d.add(std::string(w::status::kSnapshotState), plist::make_string(std::string(w::status::kSnapshotStateFinished)));
  d.add("IsFullBackup", plist::make_bool(true));
  d.add("Version", plist::make_string("3.3"));
  d.add("BackupState", plist::make_string("new"));
  return encode(std::move(d), plist::Format::kBinary);
}

// Creates the udid folder, uploads the files in batches, then the two manifests and the status
// file, and ends with the final message. Ten files with files_per_upload 4 make batches of 4, 4
// and 2; with files_per_upload 0 the comparison never matches and all go in one.
std::vector<Step> backup_script(const SimTree& tree, const std::string& udid, const BackupScriptOptions& o) {
  std::vector<Step> steps;
  Step mkdir;
  mkdir.kind = StepKind::kCreateDirectory;
  mkdir.path = udid;
  steps.push_back(mkdir);
  std::vector<SimFile> batch;
  for (const auto& f : tree.files) {
    batch.push_back(tree_sim_file(f, udid));
    if (batch.size() == o.files_per_upload) steps.push_back(upload_step(std::exchange(batch, {}), o.progress));
  }
  if (!batch.empty()) steps.push_back(upload_step(std::move(batch), o.progress));
  steps.push_back(upload_step({content_file(udid, w::kManifestDb, manifest_db_bytes(tree)),
                               content_file(udid, w::kManifestPlist, manifest_plist_bytes(tree, udid)),
                               content_file(udid, w::kStatusPlist, status_plist_bytes())},
                              o.progress > 0 ? 100 : 0));
  steps.push_back(Step{});  // final message, code 0
  return steps;
}

// Asks for the manifests, the status file and all tree files in one download, whose path order is
// the order in which the host must send them.
std::vector<Step> restore_script(const SimTree& tree, const std::string& udid, const RestoreScriptOptions& o) {
  Step read;
  read.kind = StepKind::kDownload;
  read.progress = o.progress;
  auto expect = [&](std::string name, std::string sha256) {
    // The name is copied here first, because the next line moves it.
    read.paths.push_back(name);
    read.expect_files[std::move(name)] = std::move(sha256);
  };
  expect(udid + "/" + std::string(w::kManifestDb), sha256_of(manifest_db_bytes(tree)));
  expect(udid + "/" + std::string(w::kManifestPlist), sha256_of(manifest_plist_bytes(tree, udid)));
  expect(udid + "/" + std::string(w::kStatusPlist), sha256_of(status_plist_bytes()));
  for (const auto& f : tree.files) expect(host_name(f, udid), sim_file_sha256(tree_sim_file(f, udid)));
  std::vector<Step> steps{read};
  // Comes after the download, whose hashes are those of the unchanged files. Seed and size both
  // change, so the new data differs from the old. If the host carries out the copy, move and
  // removal, files[0] and files[1] are gone and files[2] holds the new bytes of files[0].
  if (o.rewrite && tree.files.size() >= 3) {
    std::vector<SimFile> again;
    for (const auto& f : tree.files) {
      SimFile s = tree_sim_file(f, udid);
      s.seed += 1000;
      s.size += 7;
      again.push_back(std::move(s));
    }
    again.push_back(content_file(udid, w::kStatusPlist, Bytes{'x'}));
    steps.push_back(upload_step(std::move(again), o.progress));
    Step copy;
    copy.kind = StepKind::kCopy;
    copy.path = host_name(tree.files[0], udid);
    copy.path2 = host_name(tree.files[1], udid);
    steps.push_back(copy);
    Step move;
    move.kind = StepKind::kMove;
    move.moves = {{host_name(tree.files[1], udid), host_name(tree.files[2], udid)}};
    steps.push_back(move);
    Step remove;
    remove.kind = StepKind::kRemove;
    remove.paths = {host_name(tree.files[0], udid)};
    steps.push_back(remove);
  }
  steps.push_back(Step{});
  return steps;
}

namespace {

// A stable container id per owner, as the device names its containers.
std::string container_uuid(std::string_view owner) {
  // Cuts the first 32 of the 40 hex digits into groups of 8, 4, 4, 4 and 12; the last 8 are
  // unused.
  std::string h = sha(EVP_sha1(), owner);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
}

struct DomainRoot {
  std::string_view prefix;
  std::string_view folder;
};
// Matched as prefixes. The closing dash keeps "AppDomain-" from matching "AppDomainGroup-" names,
// so the order of the entries does not matter.
constexpr DomainRoot kContainerFolders[] = {
    {"AppDomainGroup-", "var/mobile/Containers/Shared/AppGroup"},
    {"AppDomainPlugin-", "var/mobile/Containers/Data/PluginKitPlugin"},
    {"AppDomain-", "var/mobile/Containers/Data/Application"},
};
// Matched against the whole domain name, unlike the container prefixes.
constexpr DomainRoot kSystemFolders[] = {
    {"HomeDomain", "var/mobile"},         {"MediaDomain", "var/mobile"}, {"CameraRollDomain", "var/mobile"},
    {"HealthDomain", "var/mobile/Library"}, {"KeychainDomain", "var/Keychains"},
    {"WirelessDomain", "var/wireless"},   {"RootDomain", "var/root"},
};

}  // namespace

// Writes straight to disk what backup_script would have the host store, with record_dir in place
// of the udid folder, plus an info plist that the script does not send.
void write_finished_record(const std::string& record_dir, const SimTree& tree, const std::string& udid) {
  const fs::path rec(record_dir);
  fs::create_directories(rec);
  for (const auto& f : tree.files) {
    std::string id = tree_file_id(f);
    fs::create_directories(rec / id.substr(0, 2));
    MUST(write_file_atomic(rec / id.substr(0, 2) / id, ByteView(sim_file_bytes(tree_sim_file(f, udid)))));
  }
  MUST(write_file_atomic(rec / w::kManifestDb, ByteView(manifest_db_bytes(tree))));
  MUST(write_file_atomic(rec / w::kManifestPlist, ByteView(manifest_plist_bytes(tree, udid))));
  MUST(write_file_atomic(rec / w::kStatusPlist, ByteView(status_plist_bytes())));
  plist::Dictionary info;
  info.add(std::string(w::info::kProductType), plist::make_string(tree.product_type));
  info.add(std::string(w::info::kProductVersion), plist::make_string(tree.product_version));
  MUST(write_file_atomic(rec / w::kInfoPlist, ByteView(encode(std::move(info), plist::Format::kXml))));
}

// Maps each file to its place on a device. A container domain is cut at its prefix:
// "AppDomain-com.example.notes" gives the owner com.example.notes, whose hash names the folder.
// The ten sample files give 14 entries, as four containers add a metadata file each.
std::vector<UnbackedFile> unbacked_files(const SimTree& tree, const std::string& udid) {
  const std::string base = "_unback_/" + udid + "/";
  std::vector<UnbackedFile> out;
  std::set<std::string> containers;
  for (const auto& f : tree.files) {
    std::string path;
    for (const auto& c : kContainerFolders) {
      if (!f.domain.starts_with(c.prefix)) continue;
      const std::string owner = f.domain.substr(c.prefix.size());
      const std::string folder = std::string(c.folder) + "/" + container_uuid(owner);
      // insert() reports true for a folder's first file alone, so the metadata is added once per
      // container and stands before its files.
      if (containers.insert(folder).second) {
        plist::Dictionary meta;
        meta.add("MCMMetadataIdentifier", plist::make_string(owner));
        SimFile m = content_file(udid, "metadata", encode(std::move(meta), plist::Format::kXml));
        const std::string meta_path = folder + "/.com.apple.mobile_container_manager.metadata.plist";
        m.host_name = base + meta_path;
        out.push_back({meta_path, std::move(m)});
      }
      path = folder + "/" + f.relative_path;
      break;
    }
    if (path.empty())
      for (const auto& d : kSystemFolders)
        if (f.domain == d.prefix) path = std::string(d.folder) + "/" + f.relative_path;
    // A file whose domain is in neither table is left out.
    if (path.empty()) continue;
    SimFile s = tree_sim_file(f, udid);
    s.host_name = base + path;
    out.push_back({path, std::move(s)});
  }
  return out;
}

std::vector<Step> unback_script(const SimTree& tree, const std::string& udid, const UnbackScriptOptions& o) {
  std::vector<Step> steps = restore_script(tree, udid, {.progress = 0});
  // Left in place, it would answer the host before the unpacked files are uploaded.
  steps.pop_back();  // its final message
  Step mkdir;
  mkdir.kind = StepKind::kCreateDirectory;
  mkdir.path = "_unback_/" + udid;
  steps.push_back(mkdir);
  std::vector<SimFile> files;
  for (auto& u : unbacked_files(tree, udid)) files.push_back(std::move(u.file));
  // Cuts the first file of at least 2 bytes, so that some data is sent and some is not: the sample
  // tree's first file of 1200 bytes stops after 600.
  if (o.fault == UnbackFault::kDropInsideFile) {
    for (auto& f : files)
      if (f.size > 1) {
        f.drop_after = f.size / 2;
        break;
      }
  }
  steps.push_back(upload_step(std::move(files), 0));
  Step end;
  // With a fault the script ends in a drop, so the host does not get a final message.
  if (o.fault != UnbackFault::kNone) end.kind = StepKind::kDrop;
  steps.push_back(end);
  return steps;
}

}  // namespace tobrin::devsim::backup
