#include "core/log_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "base/sys_call.h"

namespace tobrin::core {
namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

std::tm local_tm(system_clock::time_point t) {
  std::time_t tt = system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

int millis_of(system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  return static_cast<int>(ms < 0 ? ms + 1000 : ms);
}

// The stamp of a rotated name, as a time point; nullopt when `name` is not
// "<stem>-<stamp><ext>" or "<stem>-<stamp><ext>.gz".
std::optional<system_clock::time_point> stamp_of(const std::string& name, const std::string& stem,
                                                 const std::string& ext) {
  std::string prefix = stem + "-";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string rest = name.substr(prefix.size());
  if (rest.size() >= 3 && rest.compare(rest.size() - 3, 3, ".gz") == 0) rest.resize(rest.size() - 3);
  if (rest.size() < ext.size() || rest.compare(rest.size() - ext.size(), ext.size(), ext) != 0) {
    return std::nullopt;
  }
  rest.resize(rest.size() - ext.size());
  std::tm tm{};
  int ms = 0;
  char tail = 0;
  if (rest.size() != 23 ||
      std::sscanf(rest.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms, &tail) != 7) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  std::time_t tt = std::mktime(&tm);
  if (tt == static_cast<std::time_t>(-1)) return std::nullopt;
  return system_clock::from_time_t(tt) + std::chrono::milliseconds(ms);
}

}  // namespace

RotatingFileWriter::RotatingFileWriter(RotationOptions options) : opt_(std::move(options)) {
  if (!opt_.clock) opt_.clock = [] { return system_clock::now(); };
  worker_ = std::jthread([this] { background_loop(); });
}

RotatingFileWriter::~RotatingFileWriter() {
  {
    std::lock_guard lock(bg_mu_);
    stopping_ = true;
  }
  bg_cv_.notify_all();
  worker_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::string RotatingFileWriter::rotated_name(system_clock::time_point t) const {
  std::tm tm = local_tm(t);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis_of(t));
  return opt_.file.stem().string() + "-" + stamp + opt_.file.extension().string();
}

Result<void> RotatingFileWriter::open_locked() {
  std::error_code ec;
  fs::create_directories(opt_.file.parent_path(), ec);
  int fd = TRY(sys_call("open log file " + opt_.file.string(),
                        [&] { return ::open(opt_.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }));
  struct stat st{};
  size_ = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  fd_ = fd;
  return {};
}

Result<void> RotatingFileWriter::rotate_locked() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Two rotations in one millisecond must not overwrite each other.
  auto t = opt_.clock();
  fs::path target;
  for (int i = 0; i < 1000; ++i) {
    target = opt_.file.parent_path() / rotated_name(t + std::chrono::milliseconds(i));
    std::error_code ec;
    if (!fs::exists(target, ec) && !fs::exists(fs::path(target.string() + ".gz"), ec)) break;
  }
  auto moved = sys_call("rotate log file " + opt_.file.string(),
                        [&] { return ::rename(opt_.file.c_str(), target.c_str()); });
  if (!moved && sys_error_number(moved.error()) != ENOENT) return fail(std::move(moved).error());
  {
    std::lock_guard lock(bg_mu_);
    queue_.push_back(target);
  }
  bg_cv_.notify_all();
  return open_locked();
}

Result<void> RotatingFileWriter::write(std::string_view line) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) TRY(open_locked());
  if (size_ > 0 && size_ + line.size() > opt_.max_bytes) TRY(rotate_locked());
  TRY(sys_write_all(fd_, ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()),
                    "write log file " + opt_.file.string()));
  size_ += line.size();
  return {};
}

void RotatingFileWriter::wait_idle() {
  std::unique_lock lock(bg_mu_);
  bg_cv_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void RotatingFileWriter::background_loop() {
  std::unique_lock lock(bg_mu_);
  for (;;) {
    bg_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    auto path = queue_.front();
    queue_.erase(queue_.begin());
    busy_ = true;
    lock.unlock();
    if (opt_.compress) compress_file(path);
    prune();
    lock.lock();
    busy_ = false;
    bg_cv_.notify_all();
  }
}

void RotatingFileWriter::compress_file(const fs::path& path) {
  auto data = read_file(path);
  if (!data) return;  // already gone (pruned or moved by hand)
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  std::string out;
  out.resize(deflateBound(&zs, static_cast<uLong>(data->size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(data->data());
  zs.avail_in = static_cast<uInt>(data->size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return;  // keep the plain file
  fs::path gz = path;
  gz += ".gz";
  if (!write_file_atomic(gz, out, {.bits = 0644})) return;
  std::error_code ec;
  fs::remove(path, ec);
}

void RotatingFileWriter::prune() {
  const std::string stem = opt_.file.stem().string();
  const std::string ext = opt_.file.extension().string();
  struct Entry {
    fs::path path;
    system_clock::time_point stamp;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  for (const auto& de : fs::directory_iterator(opt_.file.parent_path(), ec)) {
    if (!de.is_regular_file(ec)) continue;
    auto name = de.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) continue;  // a compression in flight
    if (auto t = stamp_of(name, stem, ext)) entries.push_back({de.path(), *t});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.stamp > b.stamp; });
  const auto cutoff = opt_.clock() - opt_.max_age;
  // A rotation counts once even while both its plain and .gz forms exist.
  std::vector<system_clock::time_point> kept;
  for (const auto& e : entries) {
    bool seen = std::find(kept.begin(), kept.end(), e.stamp) != kept.end();
    if (!seen && e.stamp >= cutoff && kept.size() < opt_.max_backups) {
      kept.push_back(e.stamp);
      continue;
    }
    if (seen) continue;
    fs::remove(e.path, ec);
  }
}

std::string format_json_record(const log::Record& r) {
  using nlohmann::json;
  auto quote = [](std::string_view s) {
    return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  std::tm tm = local_tm(r.time);
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char stamp[128];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis_of(r.time), sign,
                off / 3600, (off % 3600) / 60);
  std::string line = "{\"time\":";
  line += quote(stamp);
  line += ",\"level\":";
  line += quote(log::level_name(r.level));
  line += ",\"msg\":";
  line += quote(r.message);
  for (const auto& a : r.attrs) {
    line += ',';
    line += quote(a.key);
    line += ':';
    line += quote(a.value);
  }
  line += '}';
  return line;
}

}  // namespace tobrin::core
