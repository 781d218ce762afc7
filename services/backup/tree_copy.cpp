#include "services/backup/tree_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/file_util.h"
#include "base/strings.h"
#include "base/sys_call.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "services/backup/backup_service.h"
#include "services/backup/record_files.h"

namespace tobrin::services::backup {

namespace fs = std::filesystem;
namespace f = record_files;

namespace {

// Deepest folder tree a copy walks.
constexpr int kMaxDepth = 128;
// Besides control characters, what a host file name may not hold (the
// strictest host's set, so a copied tree moves anywhere).
constexpr std::string_view kForbidden("<>:\"/\\|?*\x7f\0", 11);

Result<struct stat> lstat_of(const fs::path& p) {
  struct stat st {};
  TRY(sys_call("stat " + p.string(), [&] { return ::lstat(p.c_str(), &st); }));
  return st;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

Result<void> make_parents(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) return fail(sys_error("create folder " + p.parent_path().string(), ec.value()));
  return {};
}

// Puts a new name in place of dst through a temporary beside it: `make`
// creates the temporary, the rename replaces dst in one step.
template <class Make>
Result<void> replace_with(const fs::path& dst, Make&& make) {
  fs::path tmp = dst;
  tmp += temp_suffix();
  if (auto r = make(tmp); !r) return r;
  auto renamed = sys_call("rename " + tmp.string() + " to " + dst.string(),
                          [&] { return ::rename(tmp.c_str(), dst.c_str()); });
  if (!renamed) {
    ::unlink(tmp.c_str());
    return fail(std::move(renamed).error());
  }
  return {};
}

Result<void> copy_link(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  fs::path target = fs::read_symlink(src, ec);
  if (ec) return fail(sys_error("read link " + src.string(), ec.value()));
  return replace_with(dst, [&](const fs::path& tmp) -> Result<void> {
    TRY(sys_call("create link " + tmp.string(), [&] { return ::symlink(target.c_str(), tmp.c_str()); }));
    return {};
  });
}

Result<void> link_or_copy(const fs::path& src, const struct stat& from, const fs::path& dst);

struct DirEntry {
  std::string name;
  unsigned char type;  // DT_*
};

// The entries of an open folder (its descriptor stays open), by name.
Result<std::vector<DirEntry>> list_entries(int dir, const fs::path& shown) {
  std::string what = "backup copy: list " + shown.string();
  int dup = TRY(sys_call(what, [&] { return ::fcntl(dir, F_DUPFD_CLOEXEC, 0); }));
  DIR* d = ::fdopendir(dup);
  if (d == nullptr) {
    int e = errno;
    ::close(dup);
    return fail(sys_error(what, e));
  }
  std::vector<DirEntry> out;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") out.push_back(DirEntry{std::string(name), e->d_type});
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) return fail(sys_error(what, e));
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<UniqueFd> open_folder_at(int dir, const char* name, int flags, const fs::path& shown) {
  return UniqueFd(TRY(sys_call("backup copy: list " + shown.string(),
                               [&] { return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags); })));
}

// Walks the source through folder descriptors (no path walk per file, links
// not followed below the root) and links each file by name; what cannot be
// linked that way goes through link_or_copy.
Result<void> walk(const Context& ctx, int src_dir, const fs::path& src, const fs::path& dst, const fs::path& rel,
                  int depth) {
  if (depth > kMaxDepth)
    return fail("backup copy: " + (src / rel).string() + ": deeper than " + std::to_string(kMaxDepth) + " folders",
                ErrorKind::kMalformed);
  const std::vector<DirEntry> entries = TRY(list_entries(src_dir, src / rel));
  UniqueFd to;  // dst / rel, made before its first file
  for (const auto& e : entries) {
    if (ctx.done()) return fail(Error(kErrBackupCanceled));
    unsigned char type = e.type;
    if (type == DT_UNKNOWN) {
      struct stat st = TRY(lstat_of(src / rel / e.name));
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
      UniqueFd sub = TRY(open_folder_at(src_dir, e.name.c_str(), O_NOFOLLOW, src / rel / e.name));
      TRY(walk(ctx, sub.get(), src, dst, rel / e.name, depth + 1));
      continue;
    }
    if (!to.valid()) {
      TRY(make_parents(dst / rel / e.name));
      to = TRY(open_folder_at(AT_FDCWD, (dst / rel).c_str(), 0, dst / rel));
    }
    if (::linkat(src_dir, e.name.c_str(), to.get(), e.name.c_str(), 0) == 0) continue;
    fs::path from = src / rel / e.name;
    fs::path dest = dst / rel / e.name;
    struct stat st = TRY(lstat_of(from));
    if (auto r = link_or_copy(from, st, dest); !r)
      return fail_wrap("backup copy: " + from.string() + " to " + dest.string(), std::move(r).error());
  }
  return {};
}

// link_or_copy_file with the source's lstat at hand.
Result<void> link_or_copy(const fs::path& src, const struct stat& from, const fs::path& dst) {
  auto link = [&](const fs::path& name) -> Result<void> {
    TRY(sys_call("link " + name.string(), [&] { return ::linkat(AT_FDCWD, src.c_str(), AT_FDCWD, name.c_str(), 0); }));
    return {};
  };
  // Most destinations are new: the link is tried before anything is looked at.
  auto linked = link(dst);
  if (linked) return {};
  if (sys_error_number(linked.error()) == EEXIST) {
    auto to = TRY(lstat_of(dst));
    if (same_file(from, to)) return {};
    if (replace_with(dst, link)) return {};
  }
  if (auto to = lstat_of(dst); to && same_file(from, *to)) return {};
  if (S_ISLNK(from.st_mode)) return copy_link(src, dst);
  return copy_file_contents(src, dst, from.st_mode);
}

void remove_quietly(const fs::path& p) {
  (void)remove_tree(p);  // what cannot go stays; the caller's result does not depend on it
}

}  // namespace

Result<void> link_copy_tree(const Context& ctx, const fs::path& src, const fs::path& dst) {
  UniqueFd root = TRY(open_folder_at(AT_FDCWD, src.c_str(), 0, src));
  return walk(ctx, root.get(), src, dst, fs::path(), 0);
}

Result<fs::path> prepare_unback_work_dir(const Context& ctx, const fs::path& record, std::string_view udid) {
  fs::path work = record;
  work += f::kStagingSuffix;
  remove_quietly(work);
  std::error_code ec;
  fs::create_directories(work / udid, ec);
  if (ec) return fail(sys_error("backup staging: create " + (work / udid).string(), ec.value()));
  if (auto r = link_copy_tree(ctx, record, work / udid); !r) {
    remove_quietly(work);
    return fail(std::move(r).error());
  }
  return work;
}

fs::path publish_unback_tree(const fs::path& work, const fs::path& record, std::string_view udid) {
  fs::path source = work / f::kUnpackedTreeFolder / udid;
  fs::path tree = record;
  tree += "_unback";
  fs::path published;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(source, ec))) {
    // The earlier tree steps aside first and comes back if the new one cannot move in.
    fs::path aside = tree;
    aside += temp_suffix();
    bool had_old = fs::exists(fs::symlink_status(tree, ec));
    bool moved_aside = had_old && ::rename(tree.c_str(), aside.c_str()) == 0;
    if (!had_old || moved_aside) {
      if (::rename(source.c_str(), tree.c_str()) == 0) {
        published = tree;
        if (moved_aside) remove_quietly(aside);
      } else if (moved_aside) {
        (void)::rename(aside.c_str(), tree.c_str());  // the earlier tree is back where it was
      }
    }
  }
  remove_quietly(work);
  return published;
}

Result<void> link_or_copy_file(const fs::path& src, const fs::path& dst) {
  struct stat from = TRY(lstat_of(src));
  return link_or_copy(src, from, dst);
}

Result<void> copy_file_contents(const fs::path& src, const fs::path& dst, mode_t mode) {
  UniqueFd in(TRY(sys_call("open " + src.string(), [&] { return ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); })));
  auto out = TRY(AtomicFileWriter::create(dst, AtomicWriteMode{static_cast<unsigned>(mode & 0777), true}));
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    auto n = TRY(sys_call("read " + src.string(), [&] { return ::read(in.get(), buf.data(), buf.size()); }));
    if (n == 0) break;
    TRY(out.write(ByteView(buf.data(), static_cast<std::size_t>(n))));
  }
  return out.commit();
}

std::string sanitize_path_component(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = next_code_point(s, i);
    bool forbidden = cp < 0x20 || (cp < 0x80 && kForbidden.find(static_cast<char>(cp)) != std::string_view::npos);
    if (forbidden) out += '_';
    else append_utf8(out, cp);
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.empty()) out = "_";
  return out;
}

std::string sanitize_relative_path(std::string_view p) {
  std::string out;
  bool first = true;
  for (std::string_view part : split(p, '/')) {
    if (!first) out += '/';
    first = false;
    if (!part.empty()) out += sanitize_path_component(part);
  }
  return out;
}

void remove_empty_dirs(const fs::path& root) {
  std::vector<fs::path> folders;
  std::error_code ec;
  auto options = fs::directory_options::skip_permission_denied;
  for (fs::recursive_directory_iterator it(root, options, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) folders.push_back(it->path());
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    std::error_code e;
    if (fs::is_empty(*it, e) && !e) fs::remove(*it, e);  // a folder that cannot go simply stays
  }
}

}  // namespace tobrin::services::backup
