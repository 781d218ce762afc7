// Zip unpacking for the image store, on minizip.
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <system_error>

#include "device/ddi/store.h"
#include "base/sys_call.h"

namespace tobrin::device::ddi {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxUnpackedBytes = 16ull << 30;
constexpr unsigned kUnixHost = 3;

struct ZipFile {
  unzFile z = nullptr;
  ~ZipFile() {
    if (z != nullptr) unzClose(z);
  }
};

// A relative path of plain steps, or an error naming the entry.
Result<fs::path> confined_name(const std::string& name) {
  auto refuse = [&](const char* why) {
    return fail("zip entry \"" + name + "\" " + why, ErrorKind::kMalformed);
  };
  if (name.empty()) return refuse("has no name");
  if (name.front() == '/' || name.find('\\') != std::string::npos || name.find(':') == 1)
    return refuse("is an absolute path");
  fs::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    std::string step = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (step == "..") return refuse("leaves the destination folder");
    if (!step.empty() && step != ".") out /= step;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (out.empty()) return refuse("has no name");
  return out;
}

Result<void> write_entry(unzFile z, const fs::path& target, mode_t mode, std::uint64_t& total) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = target;
  tmp += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  if (unzOpenCurrentFile(z) != UNZ_OK) return fail("open zip entry " + target.string(), ErrorKind::kMalformed);
  auto created = sys_call("create " + tmp.string(),
                          [&] { return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode); });
  if (!created) {
    unzCloseCurrentFile(z);
    return fail(std::move(created).error());
  }
  int fd = *created;
  auto give_up = [&](Error e) -> Result<void> {
    ::close(fd);
    unzCloseCurrentFile(z);
    std::error_code ec;
    fs::remove(tmp, ec);
    return fail(std::move(e));
  };
  std::vector<char> buf(1 << 16);
  for (;;) {
    int n = unzReadCurrentFile(z, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) return give_up(Error("read zip entry " + target.string() + ": error " + std::to_string(n), ErrorKind::kMalformed));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > kMaxUnpackedBytes) return give_up(Error("zip archive unpacks to more than 16 GiB", ErrorKind::kMalformed));
    auto* p = reinterpret_cast<const std::uint8_t*>(buf.data());
    if (auto w = sys_write_all(fd, ByteView(p, static_cast<std::size_t>(n)), "write " + tmp.string()); !w)
      return give_up(std::move(w).error());
  }
  // A CRC mismatch is reported on closing the entry.
  if (unzCloseCurrentFile(z) != UNZ_OK) {
    ::close(fd);
    std::error_code ec;
    fs::remove(tmp, ec);
    return fail("zip entry " + target.string() + ": checksum mismatch", ErrorKind::kMalformed);
  }
  // The descriptor is closed whether or not the mode could be set.
  auto moded = sys_call("close " + tmp.string(), [&] { return ::fchmod(fd, mode); });
  auto closed = sys_close(fd, "close " + tmp.string());
  if (!moded || !closed) {
    std::error_code ec;
    fs::remove(tmp, ec);
    return fail(!moded ? std::move(moded).error() : std::move(closed).error());
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail("rename " + tmp.string() + ": " + ec.message(), ErrorKind::kIo);
  }
  return {};
}

}  // namespace

Result<void> unzip_archive(const fs::path& archive, const fs::path& dest) {
  ZipFile zip;
  zip.z = unzOpen64(archive.c_str());
  if (zip.z == nullptr) return fail("open zip archive " + archive.string() + ": not a readable zip file", ErrorKind::kMalformed);
  std::error_code ec;
  fs::path root = fs::absolute(dest, ec).lexically_normal();
  if (ec) return fail("folder " + dest.string() + ": " + ec.message(), ErrorKind::kIo);
  std::uint64_t total = 0;
  for (int rc = unzGoToFirstFile(zip.z); rc == UNZ_OK; rc = unzGoToNextFile(zip.z)) {
    unz_file_info64 info{};
    char name_buf[4096];
    if (unzGetCurrentFileInfo64(zip.z, &info, name_buf, sizeof name_buf, nullptr, 0, nullptr, 0) != UNZ_OK)
      return fail("zip archive " + archive.string() + ": unreadable entry", ErrorKind::kMalformed);
    std::string name(name_buf, strnlen(name_buf, sizeof name_buf));
    fs::path rel = TRY(confined_name(name));
    bool from_unix = (info.version >> 8) == kUnixHost;
    mode_t unix_mode = from_unix ? static_cast<mode_t>(info.external_fa >> 16) : 0;
    if (from_unix && S_ISLNK(unix_mode))
      return fail("zip entry \"" + name + "\" is a symbolic link", ErrorKind::kMalformed);
    bool is_dir = name.back() == '/' || (from_unix && S_ISDIR(unix_mode));
    mode_t perms = unix_mode & 0777;
    fs::path target = root / rel;
    if (is_dir) {
      fs::create_directories(target, ec);
      if (ec) return fail("create folder " + target.string() + ": " + ec.message(), ErrorKind::kIo);
      fs::permissions(target, fs::perms(perms != 0 ? perms : 0755), ec);
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("create folder " + target.parent_path().string() + ": " + ec.message(), ErrorKind::kIo);
    // A folder or link already at the target would redirect the write.
    auto existing = fs::symlink_status(target, ec);
    if (!ec && (fs::is_symlink(existing) || fs::is_directory(existing)))
      return fail("zip entry \"" + name + "\": " + target.string() + " is not a plain file", ErrorKind::kMalformed);
    TRY(write_entry(zip.z, target, perms != 0 ? perms : 0644, total));
  }
  return {};
}

}  // namespace tobrin::device::ddi
