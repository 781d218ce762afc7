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
namespace op = afc::op;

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


// A temporary file beside a pull's target that becomes the target only when
// every byte arrived and every close succeeded; otherwise it is removed.
class PullTemp {
 public:
  PullTemp() = default;
  PullTemp(const PullTemp&) = delete;
  PullTemp& operator=(const PullTemp&) = delete;
  ~PullTemp() { discard(); }
  bool created() const { return !path_.empty(); }
  Result<void> create(const std::string& target) {
    auto [fd, path] = TRY(create_temp_beside(target));
    fd_ = fd;
    path_ = std::move(path);
    return {};
  }
  Result<void> write(ByteView data) { return sys_write_all(fd_, data, "write " + path_); }
  // A close failure is a failure: the last bytes may not have reached the disk.
  Result<void> put_in_place(const std::string& target) {
    TRY(sys_close(std::exchange(fd_, -1), "close " + path_));
    TRY(sys_call("rename into place " + target, [&] { return ::rename(path_.c_str(), target.c_str()); }));
    path_.clear();
    return {};
  }

 private:
  void discard() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd_ = -1;
  std::string path_;
};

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
  PullTemp temp;
  Result<void> result = temp.create(pc_path);
  if (result) result = read_to_end(ctx, f.handle(), [&](ByteView bytes) { return temp.write(bytes); });
  // A device handle that did not close cleanly does not put the file in place.
  if (auto c = f.close(ctx); !c && result) result = fail_wrap("afc: close " + source, std::move(c).error());
  if (result) result = temp.put_in_place(pc_path);
  return result;
}

Result<void> AfcClient::pull_files(const Context& ctx, const std::vector<PullItem>& items) {
  struct State {
    std::optional<std::uint64_t> handle;
    std::vector<std::uint8_t> first;
    std::size_t first_size = 0;
    PullTemp temp;
  };
  std::vector<State> state(items.size());
  // The first entry that failed and its error: the entries before it are
  // put in place, none after it.
  std::size_t stop = items.size();
  std::optional<Error> stop_error;
  auto fail_at = [&](std::size_t i, Error e) {
    if (i >= stop) return;
    stop = i;
    stop_error = std::move(e);
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (is_symlink(items[i].target)) {
      fail_at(i, refusal(kAfcSymlinkRefused, items[i].target));
      break;
    }
  }

  std::vector<BatchRequest> requests;
  for (std::size_t i = 0; i < stop; ++i) {
    Bytes data = afc::encode_u64s({static_cast<std::uint64_t>(afc::OpenMode::kReadOnly)});
    append(data, items[i].source);
    data.push_back(0);
    requests.push_back({op::kFileOpen, std::move(data), {}});
  }
  auto opened = TRY(exchange_batch(ctx, requests));
  for (std::size_t i = 0; i < opened.size(); ++i) {
    if (!opened[i]) {
      fail_at(i, std::move(opened[i]).error());
    } else if (auto h = afc::first_u64(opened[i]->header_data)) {
      state[i].handle = *h;
    } else {
      fail_at(i, Error("afc: open reply without a file handle", ErrorKind::kMalformed));
    }
  }

  // The first chunk of every file before the first failure; a short reply
  // of the listed size is the whole file, anything else reads on.
  requests.clear();
  const std::size_t reading = stop;
  for (std::size_t i = 0; i < reading; ++i) {
    state[i].first.resize(afc::kCopyChunk);
    requests.push_back({op::kFileRead, afc::encode_u64s({*state[i].handle, afc::kCopyChunk}), state[i].first});
  }
  Result<void> link;  // fails when the client is out of step: nothing more is asked
  auto firsts = exchange_batch(ctx, requests);
  if (!firsts) link = fail(std::move(firsts).error());
  for (std::size_t i = 0; link && i < reading; ++i) {
    State& s = state[i];
    if (!(*firsts)[i]) {
      fail_at(i, std::move((*firsts)[i]).error());
      continue;
    }
    s.first_size = (*firsts)[i]->payload_size;
    const bool whole = s.first_size < afc::kCopyChunk &&
                       static_cast<std::int64_t>(s.first_size) == items[i].info.size;
    if (whole || i >= stop) continue;
    Result<void> r = s.temp.create(items[i].target);
    if (r) r = s.temp.write(ByteView(s.first.data(), s.first_size));
    if (r) r = read_to_end(ctx, *s.handle, [&](ByteView bytes) { return s.temp.write(bytes); });
    if (!r) {
      if (link_.broken()) link = r;
      fail_at(i, std::move(r).error());
    }
  }

  // Every handle is closed, those past the first failure too.
  requests.clear();
  std::vector<std::size_t> closing;
  for (std::size_t i = 0; link && i < items.size(); ++i) {
    if (!state[i].handle) continue;
    requests.push_back({op::kFileClose, afc::encode_u64s({*state[i].handle}), {}});
    closing.push_back(i);
  }
  if (!requests.empty()) {
    auto closed = exchange_batch(ctx, requests);
    if (!closed) link = fail(std::move(closed).error());
    for (std::size_t k = 0; link && k < closed->size(); ++k) {
      const std::size_t i = closing[k];
      if (!(*closed)[k]) fail_at(i, Error::wrap("afc: close " + items[i].source, std::move((*closed)[k]).error()));
    }
  }
  if (!link) return link;

  for (std::size_t i = 0; i < stop; ++i) {
    State& s = state[i];
    Result<void> r;
    if (!s.temp.created()) {
      r = s.temp.create(items[i].target);
      if (r) r = s.temp.write(ByteView(s.first.data(), s.first_size));
    }
    if (r) r = s.temp.put_in_place(items[i].target);
    if (!r) fail_at(i, std::move(r).error());
  }
  if (stop_error) return fail(std::move(*stop_error));
  return {};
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
  std::vector<std::string> children;
  std::vector<BatchRequest> stats;
  for (const auto& name : names) {
    const std::string& child = children.emplace_back(join_path(device_path, name));
    stats.push_back({op::kGetFileInfo, Bytes(child.begin(), child.end()), {}});
  }
  auto infos = TRY(exchange_batch(ctx, stats));
  // Plain files wait in a window and go out together; anything else is
  // pulled in its turn after the files before it.
  std::vector<PullItem> window;
  auto flush = [&]() -> Result<void> {
    std::vector<PullItem> items;
    items.swap(window);
    return items.empty() ? Result<void>() : pull_files(ctx, items);
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A device name may hold PC separators; the joined path must stay
    // strictly inside the folder being filled.
    fs::path child = (base / names[i]).lexically_normal();
    fs::path rel = child.lexically_relative(base);
    if (rel.empty() || rel == "." || *rel.begin() == "..") {
      TRY(flush());
      return fail(refusal(kAfcPathOutsideTarget, names[i]));
    }
    if (!infos[i]) {
      TRY(flush());
      return fail(std::move(infos[i]).error());
    }
    AfcFileInfo info = parse_file_info(infos[i]->payload, children[i]);
    const fs::path parents = info.is_dir() ? rel : rel.parent_path();
    if (info.is_dir() || info.is_link() || !parents.empty()) TRY(flush());
    if (!parents.empty()) TRY(make_real_dirs(base, parents));
    if (info.is_dir()) {
      TRY(pull_dir(ctx, children[i], child.string()));
    } else if (info.is_link()) {
      TRY(pull_file(ctx, children[i], info, child.string()));
    } else {
      window.push_back({children[i], std::move(info), child.string()});
      if (window.size() == kPullWindow) TRY(flush());
    }
  }
  return flush();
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
  const std::string what = "read " + pc_path;
  Result<void> closed;
  Result<void> result = write_and_close(
      ctx, f->handle(),
      [&](std::span<std::uint8_t> buf) -> Result<std::size_t> {
        auto n = TRY(sys_call(what, [&] { return ::read(fd, buf.data(), buf.size()); }));
        return static_cast<std::size_t>(n);
      },
      closed);
  if (!closed && result) result = fail_wrap("afc: close " + target, std::move(closed).error());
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
