// The cryptography of encrypted backup records beside OpenSSL's own tools
// on the same inputs:
//   pbkdf2_10m:     10,000,000 rounds of PBKDF2-SHA256 (the keybag's first
//                   stage) beside `openssl kdf` with the same password, salt
//                   and count.
//   decrypt_record: one 1 GiB stored file of an encrypted record (written by
//                   the independent Python writer) decrypted into a file,
//                   beside `openssl enc -d -aes-256-cbc -nopad` over the same
//                   bytes into a file of the same folder; peak RSS printed.
//   decrypt_many_files: a partial encrypted record of 20,000 app files of
//                   1-8 KiB (the same writer) made browsable, DecryptBackupRecord
//                   then ExtractBackupApps, beside decrypt_many_ref.py writing
//                   the same files with python3-cryptography; both into a new
//                   tree on the same file system, flushed once at the end.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/confined_dir.h"
#include "base/file_util.h"
#include "sqlite/sqlite.h"
#include "base/strings.h"
#include "bench/bench_report.h"
#include "services/backup/backup_service.h"
#include "services/backup/record_prepare.h"
#include "services/backup/records.h"
#include "testing/test_util/run_program.h"
#include "unback/format/backup_crypto.h"
#include "unback/format/file_ids.h"
#include "unback/format/keybag.h"
#include "unback/format/record_decrypt.h"
#include "unback/format/record_plists.h"

namespace tobrin {
namespace {

namespace fs = std::filesystem;
namespace uf = unback::format;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::optional<double> timed_program(const std::vector<std::string>& argv) {
  auto t0 = Clock::now();
  auto r = test_util::run_program(argv);
  if (r.exit_code != 0) return std::nullopt;
  return seconds_since(t0);
}

void pbkdf2_10m() {
  const std::string password = "correct horse battery staple", salt = "0123456789abcdefghij";
  const std::uint32_t rounds = 10'000'000;
  bench::compare(
      "pbkdf2_10m", "s", bench::Better::kLower,
      [&]() -> std::optional<double> {
        auto t0 = Clock::now();
        Bytes key = uf::pbkdf2_hmac(as_bytes(password), as_bytes(salt), rounds, 32, uf::Pbkdf2Hash::kSha256);
        if (key.size() != 32) return std::nullopt;
        return seconds_since(t0);
      },
      [&] {
        return timed_program({"/usr/bin/openssl", "kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt",
                              "pass:" + password, "-kdfopt", "salt:" + salt, "-kdfopt",
                              "iter:" + std::to_string(rounds), "PBKDF2"});
      },
      3);
}

void decrypt_record(const fs::path& work) {
  const fs::path fx = work / "fx";
  if (test_util::run_program({"/usr/bin/python3", TOBRIN_SOURCE_DIR "/unback/format/testing/write_encrypted_record.py",
                              fx.string(), "--big-mib", "1024"})
          .exit_code != 0) {
    std::fprintf(stderr, "decrypt_record: the record writer failed\n");
    return;
  }
  const fs::path record = fx / "record";
  auto keys = uf::load_keybag(record, "fixture-pass");
  auto manifest = keys ? uf::decrypt_manifest_db(record, *keys) : Result<uf::DecryptedManifest>(fail("no keys"));
  if (!manifest) return;
  // The big file's row: its key and stored name, read the way the extraction reads them.
  auto db = MUST(sqlite::Database::open(manifest->path().string()));
  auto q = MUST(db.prepare("SELECT fileID, file FROM Files WHERE relativePath = 'big.bin'"));
  if (!MUST(q.step())) return;
  const std::string id = q.column_text(0);
  const uf::FileRecord file = uf::decode_file_record(q.column_blob(1));
  auto key = uf::unwrap_file_key(*keys, file);
  if (!key) return;
  const auto stored = uf::stored_file_path(id);
  if (!stored) return;
  const fs::path src = record / *stored;
  const fs::path ours_out = work / "ours.bin", ref_out = work / "ref.bin";
  auto record_dir = ConfinedDir::open(record);
  auto work_dir = ConfinedDir::open(work);
  if (!record_dir || !work_dir) return;
  bench::compare(
      "decrypt_record", "s", bench::Better::kLower,
      [&]() -> std::optional<double> {
        auto t0 = Clock::now();
        auto r = uf::decrypt_stored_file(*record_dir, *stored, *key, file.size, *work_dir, ours_out.filename().string());
        if (!r || r->outcome != uf::DecryptOutcome::kWritten) return std::nullopt;
        return seconds_since(t0);
      },
      [&] {
        return timed_program({"/usr/bin/openssl", "enc", "-d", "-aes-256-cbc", "-nopad", "-K", hex_lower(*key), "-iv",
                              std::string(32, '0'), "-in", src.string(), "-out", ref_out.string()});
      },
      5);
  std::printf("bench decrypt_record_peak_rss: ours=%ldKiB\n", bench::peak_resident_kib());
}

constexpr int kManyFiles = 20000;

void decrypt_many_files(const fs::path& work) {
  const fs::path fx = work / "UDID1" / "fx";
  bench::expect(test_util::run_program({"/usr/bin/python3",
                                        TOBRIN_SOURCE_DIR "/unback/format/testing/write_encrypted_record.py",
                                        fx.string(), "--many", std::to_string(kManyFiles)})
                        .exit_code == 0,
                "decrypt_many_files: the record writer failed");
  const fs::path record = fx / "record";
  bench::expect(services::backup::write_record_meta(record, {"partial", {}}).has_value(),
                "decrypt_many_files: cannot mark the record partial");
  const std::size_t want = bench::count_files(fx / "expected" / "Apps");
  const fs::path tree = fs::path(record.string() + "_unback"), ref_tree = work / "ref_unback";
  services::backup::BackupService service;
  const services::devices::DeviceAccess no_device;  // the record unpacks without one
  bench::compare(
      "decrypt_many_files", "s", bench::Better::kLower,
      [&]() -> std::optional<double> {
        fs::remove_all(tree);
        bench::settle_file_system(work);
        auto t0 = Clock::now();
        auto unpacked = services::backup::DecryptBackupRecord(no_device, service, record.string(), "fixture-pass");
        if (unpacked.Status != 0) return std::nullopt;
        auto extracted = services::backup::ExtractBackupApps(service, record.string(), tree.string(), "fixture-pass");
        const double s = seconds_since(t0);
        if (extracted.Status != 0 || bench::count_files(tree / "Apps") != want) return std::nullopt;
        return s;
      },
      [&]() -> std::optional<double> {
        fs::remove_all(ref_tree);
        fs::create_directories(ref_tree);
        bench::settle_file_system(work);
        auto r = test_util::run_program({"/usr/bin/python3", TOBRIN_SOURCE_DIR "/bench/decrypt_many_ref.py",
                                         record.string(), "fixture-pass", ref_tree.string()});
        double s = 0;
        if (r.exit_code != 0 || std::sscanf(r.out.c_str(), "%lf", &s) != 1) return std::nullopt;
        // Its plain joins let the writer's climbing rows land beside Apps/, still inside its tree.
        if (bench::count_files(ref_tree) != want) return std::nullopt;
        return s;
      },
      5);
}

}  // namespace
}  // namespace tobrin

int main(int argc, char** argv) {
  using namespace tobrin;
  bench::Filter filter(argc, argv, "backup_crypto");
  if (filter.wants("pbkdf2_10m")) pbkdf2_10m();
  if (filter.wants("decrypt_record")) bench::in_temp_dir("tobrin-bench-crypto", decrypt_record);
  if (filter.wants("decrypt_many_files")) bench::in_temp_dir("tobrin-bench-many", decrypt_many_files);
  return 0;
}
