// The AFC operations made of several exchanges: whole-file reads and writes,
// the walk, copies between device and PC, filtered listings, the tree print.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "device/services/afc_client.h"
#include "base/paths.h"
#include "base/sys_call.h"
#include "device/services/path_match.h"

namespace tobrin::device::services {

namespace fs = std::filesystem;

namespace {

std::string device_parent(std::string_view p) {
  std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return clean_path(p.substr(0, slash + 1));
}

// The last element by PC path rules (trailing separators ignored).
std::string pc_base(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return ".";
  if (p == "/") return "/";
  std::size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// A fresh file beside `target`, created exclusively and never through a link.
Result<std::pair<int, std::string>> create_temp_beside(const std::string& target) {
  static std::atomic<unsigned> serial{0};
  static const unsigned salt = std::random_device{}() % 100000;  // once per process
  fs::path t(target);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = ".";
    name += t.filename().string();
    name += ".partial-";
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(serial.fetch_add(1));
    name += '-';
    name += std::to_string(salt);
    std::string path = (t.parent_path() / name).string();
    auto fd = sys_call("create " + path,
                       [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644); });
    if (fd) return std::pair{*fd, path};
    if (sys_error_number(fd.error()) != EEXIST) return fail(std::move(fd).error());
  }
  return fail("create temporary file beside " + target + ": no free name", ErrorKind::kIo);
}

// "<refusal>: <path>", recognised by the refusal's identity.
Error refusal(const ErrorId& id, const std::string& path) {
  return Error::wrap(id.name, Error(path)).with_id(id);
}

bool is_symlink(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Creates each missing folder from `base` down to `base`/`rel`; refuses to
// pass through an existing link, so nothing lands outside `base`.
Result<void> make_real_dirs(const fs::path& base, const fs::path& rel) {
  fs::path cur = base;
  for (const auto& part : rel) {
    cur /= part;
    struct stat st{};
    if (::lstat(cur.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return fail(refusal(kAfcSymlinkRefused, cur.string()));
      if (!S_ISDIR(st.st_mode)) return fail(sys_error("create folder " + cur.string(), ENOTDIR));
      continue;
    }
    auto made = sys_call("create folder " + cur.string(), [&] { return ::mkdir(cur.c_str(), 0755); });
    if (!made && sys_error_number(made.error()) != EEXIST) return fail(std::move(made).error());
  }
  return {};
}


}  // namespace

Result<Bytes> AfcClient::read_all(const Context& ctx, std::string_view path, std::size_t limit) {
  AfcFile f = TRY(open(ctx, path, afc::OpenMode::kReadOnly));
  Bytes out;
  Result<void> result;
  for (;;) {
    std::size_t at = out.size();
    if (at >= limit) {
      result = fail("afc: file " + std::string(path) + " exceeds " + std::to_string(limit) + " bytes");
      break;
    }
    out.resize(at + std::min(afc::kMaxChunk, limit - at));
    auto n = f.read(ctx, std::span<std::uint8_t>(out).subspan(at));
    if (!n) {
      out.resize(at);
      if (!n.error().is_end_of_stream()) result = fail(std::move(n).error());
      break;
    }
    out.resize(at + *n);
  }
  (void)f.close(ctx);  // a read-only handle: every byte is here already
  if (!result) return fail(std::move(result).error());
  return out;
}

Result<void> AfcClient::write_all(const Context& ctx, std::string_view path, ByteView data) {
  AfcFile f = TRY(open(ctx, path, afc::OpenMode::kWriteOnly));
  if (auto w = f.write(ctx, data); !w) {
    (void)f.close(ctx);  // the write's failure is the one to report
    return w;
  }
  return f.close(ctx);
}

Result<void> AfcClient::walk(const Context& ctx, std::string_view root, const WalkFunc& fn) {
  auto r = walk_dir(ctx, std::string(root), fn, true);
  if (!r && r.error().is(kAfcSkipAll)) return {};
  return r;
}

Result<void> AfcClient::walk_dir(const Context& ctx, const std::string& dir, const WalkFunc& fn,
                                 bool root) {
  auto names = list(ctx, dir);
  if (!names) {
    if (afc::has_status(names.error(), afc::status::kPermissionDenied)) return {};
    if (!root && afc::has_status(names.error(), afc::status::kObjectNotFound)) return {};
    return fail(std::move(names).error());
  }
  std::sort(names->begin(), names->end());
  for (const auto& name : *names) {
    std::string path = join_path(dir, name);
    auto info = stat(ctx, path);
    if (!info) {
      if (afc::has_status(info.error(), afc::status::kPermissionDenied) ||
          afc::has_status(info.error(), afc::status::kObjectNotFound))
        continue;
      return fail(std::move(info).error());
    }
    if (auto r = fn(path, *info); !r) {
      if (r.error().is(kAfcSkipDir)) continue;
      return r;
    }
    if (info->is_dir()) TRY(walk_dir(ctx, path, fn, false));
  }
  return {};
}

Result<void> AfcClient::pull_single_file(const Context& ctx, std::string_view device_path,
                                         const std::string& pc_path) {
  AfcFileInfo info = TRY(stat(ctx, device_path));
  return pull_file(ctx, device_path, info, pc_path);
}

Result<void> AfcClient::pull_file(const Context& ctx, std::string_view device_path,
                                  const AfcFileInfo& info, const std::string& pc_path) {
  std::string source(device_path);
  if (info.is_link() && !(info.link_target.starts_with("/"))) {
    source = join_path(device_parent(device_path), info.link_target);
  }
  if (is_symlink(pc_path)) return fail(refusal(kAfcSymlinkRefused, pc_path));
  AfcFile f = TRY(open(ctx, source, afc::OpenMode::kReadOnly));
  auto temp = create_temp_beside(pc_path);
  if (!temp) {
    (void)f.close(ctx);  // the temporary file's failure is the one to report
    return fail(std::move(temp).error());
  }
  auto [fd, temp_path] = *temp;
  Result<void> result;
  std::uint8_t buf[afc::kCopyChunk];
  for (;;) {
    auto n = f.read(ctx, buf);
    if (!n) {
      if (!n.error().is_end_of_stream()) result = fail(std::move(n).error());
      break;
    }
    if (auto w = sys_write_all(fd, ByteView(buf, *n), "write " + temp_path); !w) {
      result = w;
      break;
    }
  }
  // Close failures are failures: a file whose last bytes may not have
  // reached the disk, or whose device handle did not close cleanly, is not
  // put in place.
  if (auto c = sys_close(fd, "close " + temp_path); !c && result) result = c;
  if (auto c = f.close(ctx); !c && result) result = fail_wrap("afc: close " + source, std::move(c).error());
  if (result) {
    auto renamed = sys_call("rename into place " + pc_path, [&] { return ::rename(temp_path.c_str(), pc_path.c_str()); });
    if (!renamed) result = fail(std::move(renamed).error());
  }
  if (!result) ::unlink(temp_path.c_str());
  return result;
}

Result<void> AfcClient::pull(const Context& ctx, std::string_view device_path,
                             const std::string& pc_path) {
  AfcFileInfo info = TRY(stat(ctx, device_path));
  std::error_code ec;
  fs::path dir = info.is_dir() ? fs::path(pc_path) : fs::path(pc_path).parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return fail(sys_error("create folder " + dir.string(), ec.value()));
  }
  if (!info.is_dir()) return pull_file(ctx, device_path, info, pc_path);
  return pull_dir(ctx, std::string(device_path), pc_path);
}

Result<void> AfcClient::pull_dir(const Context& ctx, const std::string& device_path,
                                 const std::string& pc_dir) {
  std::vector<std::string> names = TRY(list(ctx, device_path));
  fs::path base = fs::path(pc_dir).lexically_normal();
  for (const auto& name : names) {
    // A device name may hold PC separators; the joined path must stay
    // strictly inside the folder being filled.
    fs::path child = (base / name).lexically_normal();
    fs::path rel = child.lexically_relative(base);
    if (rel.empty() || rel == "." || *rel.begin() == "..") {
      return fail(refusal(kAfcPathOutsideTarget, name));
    }
    std::string device_child = join_path(device_path, name);
    AfcFileInfo info = TRY(stat(ctx, device_child));
    if (info.is_dir()) {
      TRY(make_real_dirs(base, rel));
      TRY(pull_dir(ctx, device_child, child.string()));
    } else {
      if (auto parents = rel.parent_path(); !parents.empty()) TRY(make_real_dirs(base, parents));
      TRY(pull_file(ctx, device_child, info, child.string()));
    }
  }
  return {};
}

Result<void> AfcClient::push(const Context& ctx, const std::string& pc_path,
                             std::string_view device_path) {
  std::error_code ec;
  fs::file_status st = fs::status(pc_path, ec);
  if (ec) return fail_wrap("afc: push: examine " + pc_path, sys_error("stat " + pc_path, ec.value()));
  if (fs::is_directory(st)) {
    TRY(mkdir(ctx, device_path));
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(pc_path, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(*it);
    }
    if (ec) return fail(sys_error("read folder " + pc_path, ec.value()));
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& e : entries) {
      // A link to a folder is not descended into: a link loop would
      // otherwise recurse without end.
      std::error_code lec;
      if (e.is_symlink(lec) && e.is_directory(lec)) continue;
      std::string name = e.path().filename().string();
      TRY(push(ctx, e.path().string(), join_path(device_path, name)));
    }
    return {};
  }
  std::string target(device_path);
  if (auto dev = stat(ctx, device_path); dev && dev->is_dir()) {
    target = join_path(device_path, pc_base(pc_path));
  }
  int fd = TRY(sys_call("open " + pc_path, [&] { return ::open(pc_path.c_str(), O_RDONLY | O_CLOEXEC); }));
  auto f = open(ctx, target, afc::OpenMode::kWriteOnly);
  if (!f) {
    ::close(fd);
    return fail(std::move(f).error());
  }
  Result<void> result;
  std::uint8_t buf[afc::kCopyChunk];
  for (;;) {
    auto n = sys_call("read " + pc_path, [&] { return ::read(fd, buf, sizeof buf); });
    if (!n) {
      result = fail(std::move(n).error());
      break;
    }
    if (*n == 0) break;
    if (auto w = f->write(ctx, ByteView(buf, static_cast<std::size_t>(*n))); !w) {
      result = w;
      break;
    }
  }
  if (auto c = f->close(ctx); !c && result) result = fail_wrap("afc: close " + target, std::move(c).error());
  ::close(fd);
  return result;
}

Result<std::vector<AfcFileInfo>> AfcClient::list_files_detail(const Context& ctx,
                                                              std::string_view dir,
                                                              std::string_view pattern) {
  std::vector<std::string> names = TRY(list(ctx, dir));
  std::string prefix(dir);
  if (!prefix.ends_with("/")) prefix += '/';
  std::vector<AfcFileInfo> out;
  for (const auto& name : names) {
    auto m = path_match(pattern, name);
    if (!m || !*m) continue;
    auto info = stat(ctx, prefix + name);
    if (info) out.push_back(std::move(*info));
    else if (broken()) return fail(std::move(info).error());
  }
  return out;
}

Result<void> AfcClient::tree_view(const Context& ctx, std::string_view path,
                                  const std::string& prefix, bool is_last, std::ostream& out) {
  AfcFileInfo info = TRY(stat(ctx, path));
  std::string lead = prefix + (is_last ? "`--" : "|--");
  if (!info.is_dir()) {
    out << lead << ' ' << pc_base(path) << '\n';
    return {};
  }
  out << lead << ' ' << pc_base(path) << "/\n";
  std::vector<std::string> names = TRY(list(ctx, path));
  std::string child_prefix = prefix + (is_last ? "    " : "|   ");
  for (std::size_t i = 0; i < names.size(); ++i) {
    TRY(tree_view(ctx, join_path(path, names[i]), child_prefix, i + 1 == names.size(), out));
  }
  return {};
}

}  // namespace tobrin::device::services
