#include "device/services/zip_conduit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/bytes.h"
#include "base/file_reader.h"
#include "base/log.h"
#include "base/sys_call.h"
#include "device/errors.h"
#include "device/services/open_service.h"
#include "device/services/plist_exchange.h"
#include "device/services/zip_conduit_words.h"
#include "plist/message_codec.h"
#include "plist/plist.h"

namespace tobrin::device::services {

namespace zc = zip_conduit;
namespace fs = std::filesystem;

const ErrorId kErrInstallerMissing{"app installer: streaming installer service is missing on the device"};
const ErrorId kInstallTimedOut{"app installer: no status message from the device for 180 seconds (i/o timeout)"};
const ErrorId kInstallCancelled{"app installer: cancelled"};
const ErrorId kEntryTooLarge{"app installer: entry of 4 GiB or more"};
const ErrorId kEntryChanged{"app installer: entry size differs from the size sent"};

namespace zip_conduit_wire {

namespace {

// Extended timestamp (modification, access and creation time: the same fixed
// instant as the DOS fields) and Unix owner 501:20; exactly 32 bytes.
constexpr std::uint32_t kFixedUnixTime = 1626133650;  // 2021-07-12 23:47:30 UTC
std::array<std::uint8_t, zc::kExtraFieldSize> make_extra() {
  std::array<std::uint8_t, zc::kExtraFieldSize> x{};
  std::uint8_t* p = x.data();
  store_le(p, 0x5455, 2);
  store_le(p + 2, 13, 2);
  p[4] = 0x07;
  for (int i = 0; i < 3; ++i) store_le(p + 5 + 4 * i, kFixedUnixTime, 4);
  p += 17;
  store_le(p, 0x7875, 2);
  store_le(p + 2, 11, 2);
  p[4] = 1;
  p[5] = 4;
  store_le(p + 6, 501, 4);
  p[10] = 4;
  store_le(p + 11, 20, 4);
  return x;
}
const std::array<std::uint8_t, zc::kExtraFieldSize> kExtra = make_extra();

Result<void> write_header(Writer& out, std::string_view name, std::uint32_t size, std::uint32_t crc) {
  if (name.size() > 0xFFFF) return fail("app installer: entry name longer than 65535 bytes: " + std::string(name.substr(0, 64)));
  Bytes h(zc::kLocalHeaderSize + name.size() + zc::kExtraFieldSize);
  std::uint8_t* p = h.data();
  store_le(p, zc::kLocalHeaderSignature, 4);
  store_le(p + 4, zc::kVersionNeeded, 2);
  store_le(p + 6, 0, 2);
  store_le(p + 8, 0, 2);
  store_le(p + 10, zc::kDosTime, 2);
  store_le(p + 12, zc::kDosDate, 2);
  store_le(p + 14, crc, 4);
  store_le(p + 18, size, 4);
  store_le(p + 22, size, 4);
  store_le(p + 26, name.size(), 2);
  store_le(p + 28, zc::kExtraFieldSize, 2);
  std::memcpy(p + zc::kLocalHeaderSize, name.data(), name.size());
  std::memcpy(p + zc::kLocalHeaderSize + name.size(), kExtra.data(), kExtra.size());
  // Header, name and extra field in one write: the same bytes as three.
  return out.write(h);
}

}  // namespace

ByteView entry_extra() { return kExtra; }

plist::Value build_init_request(std::string_view media_name) {
  plist::Value options = dict({{zc::kDisableDeltaTransfer, plist::make_int(1)},
                               {zc::kInstallDeltaTypeKey, plist::make_string(std::string(zc::kDeltaTypeSparseIpaFiles))},
                               {zc::kIsUserInitiated, plist::make_int(1)},
                               {zc::kPackageType, plist::make_string(std::string(zc::kPackageTypeCustomer))},
                               {zc::kPreferWifi, plist::make_int(1)}});
  return dict({{zc::kInstallTransferredDirectory, plist::make_int(1)},
               {zc::kInstallOptionsDictionary, std::move(options)},
               {zc::kMediaSubdir, plist::make_string(std::string(zc::kMediaSubdirPrefix) + std::string(media_name))},
               {zc::kUserInitiatedTransfer, plist::make_int(0)}});
}

Result<Bytes> build_metadata(std::uint64_t entry_count, std::uint64_t total_bytes) {
  plist::Value m = dict({{zc::kStandardDirectoryPerms, plist::make_int(zc::kDirectoryPerms)},
                         {zc::kStandardFilePerms, plist::make_int(zc::kFilePerms)},
                         {zc::kRecordCount, plist::make_uint(entry_count + 2)},
                         {zc::kTotalUncompressedBytes, plist::make_uint(total_bytes)},
                         {zc::kVersion, plist::make_int(zc::kMetadataVersion)}});
  return plist::encode_plist(m, plist::Encoding::kXml);
}

Result<void> write_folder_entry(Writer& out, std::string_view name) { return write_header(out, name, 0, 0); }

Result<void> write_file_entry(Writer& out, Reader& data, std::uint32_t size, std::uint32_t crc,
                              std::string_view name, std::span<std::uint8_t> buffer, bool check_crc) {
  Bytes own;
  if (buffer.empty()) {
    own.resize(zc::kCopyBufferSize);
    buffer = own;
  }
  TRY(write_header(out, name, size, crc));
  std::uint64_t left = size;
  uLong sent_crc = crc32(0, nullptr, 0);
  while (left > 0) {
    auto n = data.read(buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()))));
    if (!n) {
      if (n.error().is_end_of_stream()) return fail(Error(kEntryChanged));
      return fail(std::move(n).error());
    }
    if (check_crc) sent_crc = crc32(sent_crc, buffer.data(), static_cast<uInt>(*n));
    TRY(out.write(buffer.first(*n)));
    left -= *n;
  }
  // The entry must end where its header said: a source with more to give
  // changed after it was measured.
  std::uint8_t probe = 0;
  auto more = data.read(std::span(&probe, 1));
  if (more) return fail(Error(kEntryChanged));
  if (!more.error().is_end_of_stream()) return fail(std::move(more).error());
  if (check_crc && sent_crc != crc) return fail(Error(kEntryChanged));
  return {};
}

}  // namespace zip_conduit_wire

namespace wire = zip_conduit_wire;

namespace {

// The data of the archive's current entry, decompressed.
class ZipEntryReader final : public Reader {
 public:
  explicit ZipEntryReader(unzFile zip, std::string name) : zip_(zip), name_(std::move(name)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    unsigned len = static_cast<unsigned>(std::min<std::size_t>(buf.size(), 1u << 30));
    int n = unzReadCurrentFile(zip_, buf.data(), len);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return fail(end_of_stream_error());
    return fail("app package: read " + name_ + ": zip error " + std::to_string(n), ErrorKind::kIo);
  }

 private:
  unzFile zip_;
  std::string name_;
};

// A stored entry's bytes straight from the archive file: no copy through the
// zip reader's buffer, and its CRC-32 is the one the archive records.
class StoredEntryReader final : public Reader {
 public:
  StoredEntryReader(int fd, std::uint64_t offset, std::uint64_t size) : fd_(fd), pos_(offset), left_(size) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (left_ == 0) return fail(end_of_stream_error());
    auto n = TRY(sys_call("app package: read", [&] {
      return ::pread(fd_, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left_)),
                     static_cast<off_t>(pos_));
    }));
    if (n == 0) return fail(unexpected_end_error());
    pos_ += static_cast<std::uint64_t>(n);
    left_ -= static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }

 private:
  int fd_;
  std::uint64_t pos_;
  std::uint64_t left_;
};

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct ZipCloser {
  unzFile zip;
  ~ZipCloser() { unzClose(zip); }
};

struct ZipEntry {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool folder = false;
  bool stored = false;
  std::uint64_t compressed = 0;
};

Result<std::vector<ZipEntry>> read_directory(unzFile zip, const std::string& path) {
  unz_global_info64 info{};
  if (unzGetGlobalInfo64(zip, &info) != UNZ_OK) return fail("app package: cannot read the directory of " + path);
  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(std::min<ZPOS64_T>(info.number_entry, 1u << 20)));
  int rc = unzGoToFirstFile(zip);
  while (rc == UNZ_OK) {
    unz_file_info64 fi{};
    char name[65536];
    if (unzGetCurrentFileInfo64(zip, &fi, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return fail("app package: bad entry in " + path);
    }
    ZipEntry e{name, fi.uncompressed_size, static_cast<std::uint32_t>(fi.crc), false, fi.compression_method == 0,
               fi.compressed_size};
    e.folder = !e.name.empty() && e.name.back() == '/';
    if (!e.folder && e.size > 0xFFFFFFFFu) return fail(Error(std::string(kEntryTooLarge.name) + ": " + e.name).with_id(kEntryTooLarge));
    entries.push_back(std::move(e));
    rc = unzGoToNextFile(zip);
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) return fail("app package: bad directory in " + path);
  return entries;
}

struct WalkedPath {
  std::string path;
  bool is_dir = false;
};

// The app folder itself may be a symbolic link: it is followed (the walk
// would otherwise see one entry, not a folder, and send an empty app).
enum class Link { kFollow, kKeep };

Result<void> walk(const std::string& path, std::vector<WalkedPath>& out, std::uint64_t& total, Link link = Link::kKeep) {
  struct stat st{};
  if (link == Link::kFollow) {
    TRY(sys_call("walk " + path, [&] { return ::stat(path.c_str(), &st); }));
  } else {
    TRY(sys_call("walk " + path, [&] { return ::lstat(path.c_str(), &st); }));
  }
  total += static_cast<std::uint64_t>(st.st_size);
  bool dir = S_ISDIR(st.st_mode);
  out.push_back({path, dir});
  if (!dir) return {};
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return fail("walk " + path + ": " + ec.message(), ErrorKind::kIo);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) TRY(walk(path + "/" + n, out, total));
  return {};
}

}  // namespace

ZipConduitInstaller::ZipConduitInstaller(std::unique_ptr<Stream> conn, const Context& ctx)
    : conn_(std::move(conn)), scope_(ctx), inactivity_(zc::kInactivityTimeout) {
  // Closes the connection once the installer's context ends: close(), the
  // inactivity limit, or the caller's context.
  watcher_ = std::jthread([this] {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    const Context& c = scope_.context();
    if (c.has_deadline()) {
      cv.wait_until(lock, c.token(), c.deadline(), [] { return false; });
    } else {
      cv.wait(lock, c.token(), [] { return false; });
    }
    conn_->close();
  });
}

ZipConduitInstaller::~ZipConduitInstaller() {
  scope_.cancel();
  if (watcher_.joinable()) watcher_.join();
}

Result<std::unique_ptr<ZipConduitInstaller>> ZipConduitInstaller::open(const Context& ctx, const Device* device) {
  auto conn = open_service(ctx, device, "app installer", zc::kServiceName);
  // Neither the developer image nor Developer Mode brings this service back.
  if (!conn && conn.error().is(kErrServiceNotFound)) {
    return fail(Error::wrap(std::string(kErrInstallerMissing.name), std::move(conn).error()).with_id(kErrInstallerMissing));
  }
  if (!conn) return fail(std::move(conn).error());
  return std::make_unique<ZipConduitInstaller>(std::move(*conn), ctx);
}

void ZipConduitInstaller::close() {
  scope_.cancel();
  conn_->close();
}

Result<void> ZipConduitInstaller::install(const std::string& path, const InstallProgressFunc& progress) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec) return fail("app installer: " + path + ": " + ec.message(), ErrorKind::kIo);
  if (fs::is_directory(st)) return stream_app_directory(path, progress);
  return stream_ipa(path, progress);
}

Result<void> ZipConduitInstaller::GuardedWriter::write(ByteView data) {
  // Moved at most once a second: a deadline change costs a system call.
  auto now = Clock::now();
  if (now - refreshed_ >= std::chrono::seconds(1) || owner_.inactivity_ < std::chrono::seconds(2)) {
    owner_.conn_->set_write_deadline(now + owner_.inactivity_);
    refreshed_ = now;
  }
  auto r = owner_.conn_->write(data);
  if (!r && r.error().is_timeout() && !owner_.scope_.context().done()) {
    owner_.timed_out_.store(true);
    owner_.scope_.cancel();
  }
  return r;
}

Error ZipConduitInstaller::wrap_transfer_error(const std::string& step, Error cause) const {
  if (!scope_.context().done()) return Error::wrap("app installer: " + step, std::move(cause));
  if (timed_out_.load()) return Error(kInstallTimedOut, ErrorKind::kTimeout);
  return Error(kInstallCancelled, ErrorKind::kCancelled);
}

Result<void> ZipConduitInstaller::send_request(const std::string& media_name) {
  TRY_WRAP(plist::MessageCodec().encode(out_, wire::build_init_request(media_name)), "app installer: send request");
  return {};
}

Result<void> ZipConduitInstaller::send_metadata(std::uint64_t entry_count, std::uint64_t total) {
  Bytes meta = TRY(wire::build_metadata(entry_count, total));
  auto crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), meta.data(), static_cast<uInt>(meta.size())));
  SpanReader r(meta);
  return wire::write_file_entry(out_, r, static_cast<std::uint32_t>(meta.size()), crc, zc::kMetadataEntry, {});
}

Result<void> ZipConduitInstaller::send_terminator() {
  std::array<std::uint8_t, 4> t{};
  store_le(t.data(), zc::kStreamTerminator, 4);
  auto r = out_.write(t);
  if (!r) return fail(wrap_transfer_error("send terminator", std::move(r).error()));
  return {};
}

Result<void> ZipConduitInstaller::stream_ipa(const std::string& path, const InstallProgressFunc& progress) {
  unzFile zip = unzOpen64(path.c_str());
  if (zip == nullptr) return fail("app package: " + path + " is not a readable zip archive");
  ZipCloser closer{zip};
  FdCloser raw{TRY(sys_call("app package: open " + path, [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }))};
  std::vector<ZipEntry> entries = TRY(read_directory(zip, path));
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;

  TRY(send_request(fs::path(path).filename().string()));
  TRY(wire::write_folder_entry(out_, zc::kMetaFolder));
  TRY(send_metadata(entries.size(), total));

  Bytes buffer(zc::kCopyBufferSize);
  int rc = unzGoToFirstFile(zip);
  for (const ZipEntry& e : entries) {
    if (rc != UNZ_OK) return fail("app package: " + path + " changed while it was sent");
    if (e.folder) {
      TRY(wire::write_folder_entry(out_, e.name));
    } else if (e.stored) {
      int method = 0, level = 0;
      if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) return fail("app package: cannot open entry " + e.name);
      ZPOS64_T offset = unzGetCurrentFileZStreamPos64(zip);
      unzCloseCurrentFile(zip);
      if (e.compressed != e.size) return fail("app package: stored entry " + e.name + " has two sizes");
      StoredEntryReader data(raw.fd, offset, e.size);
      auto sent = wire::write_file_entry(out_, data, static_cast<std::uint32_t>(e.size), e.crc, e.name, buffer);
      if (!sent) return fail(wrap_transfer_error("send " + e.name, std::move(sent).error()));
    } else {
      if (unzOpenCurrentFile(zip) != UNZ_OK) return fail("app package: cannot open entry " + e.name);
      ZipEntryReader data(zip, e.name);
      auto sent = wire::write_file_entry(out_, data, static_cast<std::uint32_t>(e.size), e.crc, e.name, buffer);
      // The zip reader checks the entry's CRC-32 when it was read whole.
      int closed = unzCloseCurrentFile(zip);
      if (!sent) return fail(wrap_transfer_error("send " + e.name, std::move(sent).error()));
      if (closed == UNZ_CRCERROR) return fail("app package: entry " + e.name + " does not match its CRC-32");
    }
    rc = unzGoToNextFile(zip);
  }
  TRY(send_terminator());
  return status(progress);
}

Result<void> ZipConduitInstaller::stream_app_directory(const std::string& path, const InstallProgressFunc& progress) {
  std::string root = fs::path(path).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string base = fs::path(root).filename().string();

  std::vector<WalkedPath> paths;
  std::uint64_t total = 0;
  TRY(walk(root, paths, total, Link::kFollow));

  TRY(send_request(base + ".ipa"));
  TRY(wire::write_folder_entry(out_, zc::kMetaFolder));
  TRY(send_metadata(paths.size() + 1, total));
  TRY(wire::write_folder_entry(out_, zc::kPayloadFolder));
  TRY(wire::write_folder_entry(out_, std::string(zc::kAppFolderPrefix) + base + "/"));

  Bytes buffer(zc::kCopyBufferSize);
  const std::string under = root + "/";
  for (std::size_t i = 1; i < paths.size(); ++i) {
    const std::string& p = paths[i].path;
    // Names inside the app folder, relative to it, always with "/".
    std::string rel = p.starts_with(under) ? p.substr(under.size()) : p;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    std::string name = std::string(zc::kContentPrefix) + base + "/" + rel;
    struct stat st{};
    TRY(sys_call("app installer: " + p, [&] { return ::stat(p.c_str(), &st); }));
    if (S_ISDIR(st.st_mode)) {
      if (!name.ends_with('/')) name += '/';
      TRY(wire::write_folder_entry(out_, name));
      continue;
    }
    if (static_cast<std::uint64_t>(st.st_size) > 0xFFFFFFFFu) {
      return fail(Error(std::string(kEntryTooLarge.name) + ": " + p).with_id(kEntryTooLarge));
    }
    auto file = TRY(FileReader::open(p));
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
      auto n = file->read(buffer);
      if (!n) {
        if (n.error().is_end_of_stream()) break;
        return fail(std::move(n).error());
      }
      crc = crc32(crc, buffer.data(), static_cast<uInt>(*n));
    }
    TRY(file->rewind());
    auto sent = wire::write_file_entry(out_, *file, static_cast<std::uint32_t>(st.st_size),
                                       static_cast<std::uint32_t>(crc), name, buffer, true);
    if (!sent) return fail(wrap_transfer_error("send " + name, std::move(sent).error()));
  }
  TRY(send_terminator());
  return status(progress);
}

Result<void> ZipConduitInstaller::status(const InstallProgressFunc& progress) {
  log::debug("app installer: waiting for the device's status");
  struct ClearDeadline {
    Stream& s;
    ~ClearDeadline() { s.set_read_deadline(Clock::time_point::max()); }
  } clear{*conn_};
  plist::MessageCodec codec;
  for (;;) {
    conn_->set_read_deadline(Clock::now() + inactivity_);
    auto body = codec.decode(*conn_);
    if (!body) {
      if (body.error().is_timeout() && !scope_.context().done()) {
        timed_out_.store(true);
        scope_.cancel();
      }
      return fail(wrap_transfer_error("read status", std::move(body).error()));
    }
    log::debug("app installer: status message", {{"bytes", std::to_string(body->size())}});
    plist::Dictionary msg = TRY_WRAP(plist::decode_plist_map(*body), "app installer: decode status");
    if (std::string s = string_at(msg, zc::kStatus); s == zc::kComplete) {
      if (progress) progress(100, s);
      return {};
    }
    const plist::Value* pd = msg.find(zc::kProgressDict);
    const auto* prog = pd == nullptr ? nullptr : pd->get_if<plist::Dictionary>();
    if (prog == nullptr) return fail("app installer: unexpected status message: " + describe(msg));
    if (const plist::Value* err = prog->find(zc::kError); err != nullptr && err->is<plist::String>()) {
      const std::string& code = err->as<plist::String>().value;
      std::string desc = string_at(*prog, zc::kErrorDescription);
      if (code == zc::kErrorOsTooLow) {
        return fail("app installer: the app needs a newer iOS version (" + code + "): " + desc);
      }
      return fail("app installer: the device refused the app (" + code + "): " + desc);
    }
    std::uint64_t percent = 0;
    if (const plist::Value* pc = prog->find(zc::kPercentComplete)) {
      if (const auto* i = pc->get_if<plist::Integer>(); i != nullptr && !i->is_signed) percent = i->value;
    }
    if (progress) progress(percent, string_at(*prog, zc::kStatus));
  }
}

}  // namespace tobrin::device::services
