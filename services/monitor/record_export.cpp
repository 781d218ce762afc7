#include "services/monitor/record_export.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/file_util.h"
#include "base/log.h"
#include "base/sys_call.h"
#include "core/data_folders.h"
#include "services/monitor/monitor_service.h"
#include "services/monitor/record_dirs.h"

namespace tobrin::services::monitor {

namespace fs = std::filesystem;
using core::ApiResult;
using core::error_result;
using core::ok;

namespace {

// The folder, with the source's permission bits.
Result<void> make_folder_like(const fs::path& src, const fs::path& dst) {
  struct stat st {};
  TRY(sys_call("examine " + src.string(), [&] { return ::stat(src.c_str(), &st); }));
  std::error_code ec;
  if (dst.has_parent_path()) fs::create_directories(dst.parent_path(), ec);
  auto made = sys_call("create folder " + dst.string(), [&] { return ::mkdir(dst.c_str(), st.st_mode & 07777); });
  if (!made && sys_error_number(made.error()) != EEXIST) return fail(std::move(made).error());
  return {};
}

enum class Entry { kFolder, kFile };
Entry entry_kind(const fs::directory_entry& e) {
  std::error_code ec;
  return fs::is_directory(e.symlink_status(ec)) ? Entry::kFolder : Entry::kFile;
}

enum class Marker { kCopy, kSkip };

Result<void> copy_dir_tree(const fs::path& src, const fs::path& dst, Marker marker) {
  TRY(make_folder_like(src, dst));
  std::error_code ec;
  fs::directory_iterator it(src, ec);
  if (ec) return fail("list " + src.string() + ": " + ec.message(), ErrorKind::kIo);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("list " + src.string() + ": " + ec.message(), ErrorKind::kIo);
    const fs::path& p = it->path();
    if (marker == Marker::kSkip && p.filename() == kMarkerFileName) continue;
    if (entry_kind(*it) == Entry::kFolder) {
      TRY(copy_dir_tree(p, dst / p.filename(), Marker::kCopy));
    } else {
      TRY(copy_export_file(p, dst / p.filename()));
    }
  }
  return {};
}

// True when `inner` is `outer` or lies below it (both resolved).
bool is_within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) return false;
  fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) return false;
  auto [ai, bi] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return bi == b.end();
}

}  // namespace

Result<void> copy_export_file(const fs::path& src, const fs::path& dst) {
  auto in = TRY(File::open(src, O_RDONLY));
  struct stat s {}, d {};
  if (::fstat(in.fd(), &s) == 0 && ::stat(dst.c_str(), &d) == 0 && s.st_dev == d.st_dev && s.st_ino == d.st_ino) {
    return fail("copy " + src.string() + ": the destination is the file itself", ErrorKind::kUnsupported);
  }
  auto out = TRY(AtomicFileWriter::create(dst));
  TRY(out.copy_from(in.fd(), "read " + in.path().string()));
  return out.commit();
}

Result<void> copy_record_dir(const fs::path& src_dir, const fs::path& dest_parent) {
  return copy_dir_tree(src_dir, dest_parent / src_dir.filename(), Marker::kSkip);
}

ApiResult MonitorService::ExportMonitorFile(const std::string& dest) {
  std::string path;
  {
    std::lock_guard lock(record_mu_);
    path = record_file_path_;
  }
  if (path.empty()) return error_result(Error("no data to export: no monitor record has been written yet"));
  // An empty folder would be the working folder of the process.
  if (dest.empty()) return error_result(Error("monitor export: no target folder was chosen", ErrorKind::kUnsupported));
  fs::path record(path);
  fs::path dir = record.parent_path();
  // A copy into the record's own folder would truncate the record or copy
  // the folder into itself.
  if (is_within(dest, dir)) {
    return error_result(Error("monitor export: operation failed: the chosen folder lies inside the record folder " + dir.string(),
                              ErrorKind::kUnsupported));
  }
  std::error_code ec;
  std::size_t entries = 0;
  fs::directory_iterator it(dir, ec);
  if (ec) return error_result(Error("list " + dir.string() + ": " + ec.message(), ErrorKind::kIo));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return error_result(Error("list " + dir.string() + ": " + ec.message(), ErrorKind::kIo));
    if (it->path().filename() != kMarkerFileName) ++entries;
  }
  auto copied = entries <= 1 ? copy_export_file(record, fs::path(dest) / record.filename()) : copy_record_dir(dir, dest);
  if (!copied) {
    log::error("monitor: export failed", {{"path", path}, {"error", copied.error().text()}});
    return error_result(copied.error());
  }
  if (auto m = read_record_dir_marker(dir); m && m->keep_until_exported) {
    if (auto k = mark_record_kept(dir, false); !k) {
      log::warn("monitor: cannot clear the keep mark", {{"dir", dir.string()}, {"error", k.error().text()}});
    }
  }
  return ok();
}

}  // namespace tobrin::services::monitor
