#include "device/pair_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/file_util.h"
#include "base/sys_call.h"
#include "plist/plist.h"

namespace tobrin::device {

const ErrorId kErrPairRecordNotFound{"pair record not found"};

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordSuffix = ".plist";
// 16 characters, and not ending in ".plist", so List never shows it.
constexpr std::string_view kCompanionSuffix = "_companion.bytes";
static_assert(kCompanionSuffix.size() == 16);
// A file of the platform's lockdown folder that is not a device's record.
constexpr std::string_view kReservedName = "SystemConfiguration";

Result<void> check_udid(const std::string& udid) {
  if (!is_valid_udid(udid))
    return fail("pair records: device identifier is not letters, digits and '-'", ErrorKind::kMalformed);
  return {};
}

Result<void> remove_file(const std::string& path) {
  auto removed = sys_call("pair records: remove " + path, [&] { return ::unlink(path.c_str()); });
  if (!removed && sys_error_number(removed.error()) != ENOENT) return fail(std::move(removed).error());
  return {};
}

}  // namespace

bool is_valid_udid(std::string_view udid) {
  if (udid.empty()) return false;
  return std::all_of(udid.begin(), udid.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

Result<PairRecord> parse_pair_record(const std::string& udid, ByteView data) {
  PairRecord r;
  TRY_WRAP(plist::decode_plist(data, r), "pair records: parse record");
  r.udid = udid;
  return r;
}

Result<std::string> default_pair_record_dir(const Environment& env) {
  std::string dir = env.get(kPairRecordDirEnv);
  if (!dir.empty()) return dir;
  std::string home = env.get(kHomeEnv);
  if (home.empty())
    return fail("pair records: no default folder (" + std::string(kPairRecordDirEnv) + " and " +
                std::string(kHomeEnv) + " are unset)");
  return (fs::path(home) / kProductFolder / kPairRecordFolder).string();
}

Result<std::unique_ptr<PairRecordDir>> PairRecordDir::open(const std::string& dir, const Environment& env) {
  std::string d = dir.empty() ? TRY(default_pair_record_dir(env)) : dir;
  std::error_code ec;
  fs::create_directories(d, ec);
  if (ec) return fail_wrap("pair records: create folder " + d, Error(ec.message(), ErrorKind::kIo));
  // create_directories honours the umask; the folder is the owner's alone.
  ::chmod(d.c_str(), 0700);
  return std::unique_ptr<PairRecordDir>(new PairRecordDir(d));
}

std::string PairRecordDir::record_file_path(const std::string& udid) const {
  return (fs::path(dir_) / (udid + std::string(kRecordSuffix))).string();
}

std::string PairRecordDir::companion_file_path(const std::string& udid) const {
  return (fs::path(dir_) / (udid + std::string(kCompanionSuffix))).string();
}

Result<PairRecord> PairRecordDir::load(const std::string& udid) {
  TRY(check_udid(udid));
  auto bytes = read_file_if_exists(record_file_path(udid));
  if (!bytes) return fail_wrap("pair records: read record of " + udid, std::move(bytes).error());
  if (!*bytes) return fail(Error(kErrPairRecordNotFound, ErrorKind::kNotFound));
  PairRecord r = TRY(parse_pair_record(udid, **bytes));
  auto companion = read_file_if_exists(companion_file_path(udid));
  if (!companion) return fail_wrap("pair records: read companion of " + udid, std::move(companion).error());
  if (*companion) r.companion = std::move(**companion);
  return r;
}

Result<void> PairRecordDir::save(const PairRecord& record) {
  if (record.udid.empty()) return fail("pair records: record has no device identifier");
  TRY(check_udid(record.udid));
  Bytes data = TRY(plist::encode_plist(record, plist::Encoding::kBinary));
  // Exactly owner-only whatever the umask: a record holds the pairing's private keys.
  constexpr AtomicWriteMode kOwnerOnly{.bits = 0600, .exact = true};
  TRY_WRAP(write_file_atomic(record_file_path(record.udid), data, kOwnerOnly), "pair records: save record");
  if (!record.companion.empty())
    TRY_WRAP(write_file_atomic(companion_file_path(record.udid), record.companion, kOwnerOnly),
             "pair records: save companion");
  return {};
}

Result<void> PairRecordDir::remove(const std::string& udid) {
  TRY(check_udid(udid));
  TRY(remove_file(record_file_path(udid)));
  TRY(remove_file(companion_file_path(udid)));
  return {};
}

Result<std::vector<std::string>> PairRecordDir::list() {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return fail(sys_error("pair records: list " + dir_, ec.value()));
  std::vector<std::string> names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  if (ec) return fail(sys_error("pair records: list " + dir_, ec.value()));
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (!n.ends_with(kRecordSuffix)) continue;
    struct stat st{};
    if (::stat((fs::path(dir_) / n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    std::string udid = n.substr(0, n.size() - kRecordSuffix.size());
    if (udid == kReservedName) continue;
    out.push_back(std::move(udid));
  }
  return out;
}

}  // namespace tobrin::device
