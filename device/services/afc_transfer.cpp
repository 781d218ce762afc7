// The AFC operations made of several exchanges: whole-file reads and writes,
// the walk, copies between device and PC, filtered listings, the tree print.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "device/services/afc_client.h"
#include "base/confined_dir.h"
#include "base/file_util.h"
#include "base/paths.h"
#include "base/sys_call.h"
#include "device/services/path_match.h"

namespace tobrin::device::services {

namespace fs = std::filesystem;
namespace op = afc::op;

// `key` is the folder as the pull asks for it. A folder entered through an
// absolute link also carries the link's target: the same target met again
// below it is the same folder, wherever its link stands.
struct PullVisit {
  std::string key;
  std::string absolute;
  int links = 0;  // links to folders followed to get here
  const PullVisit* up = nullptr;
};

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

// "<refusal>: <path>", recognised by the refusal's identity.
Error refusal(const ErrorId& id, const std::string& path) {
  return Error::wrap(id.name, Error(path)).with_id(id);
}

// A pulled file goes through a temporary beside its target; no flush, as the
// device still holds every file a pull copies.
constexpr AtomicWriteMode kPulledFile{0644, false, false};

// A link that leaves the folder being filled is a link refused, wherever it
// stands on the way.
Error pull_error(const ConfinedDir& into, std::string_view rel, Error e) {
  if (e.is(kErrLeadsOutside)) return refusal(kAfcSymlinkRefused, into.shown(rel).string());
  return e;
}

// Where a pulled file goes: its folder, opened beneath the folder being
// filled, and its name there. An existing link under that name is refused,
// not replaced.
struct PullSlot {
  UniqueFd dir;
  std::string name;
};

Result<PullSlot> pull_slot(const ConfinedDir& into, std::string_view rel) {
  auto parent = into.parent_of(rel, MakeParents::kNo);
  if (!parent) return fail(pull_error(into, rel, std::move(parent).error()));
  auto& [dir, name] = *parent;
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return fail(refusal(kAfcSymlinkRefused, into.shown(rel).string()));
  return PullSlot{std::move(dir), std::move(name)};
}

Result<AtomicFileWriter> create_pulled(const ConfinedDir& into, std::string_view rel, PullSlot slot) {
  return AtomicFileWriter::create_in(std::move(slot.dir), std::move(slot.name), into.shown(rel), kPulledFile);
}

Result<void> make_folders(const ConfinedDir& into, std::string_view rel) {
  if (auto r = into.make_dirs(rel); !r) return fail(pull_error(into, rel, std::move(r).error()));
  return {};
}

// A device name as a path below the folder being filled: it may hold PC
// separators, but must name something strictly inside.
std::optional<std::string> name_below(const std::string& name) {
  fs::path rel = fs::path(name).lexically_normal();
  if (!rel.empty() && rel.filename().empty()) rel = rel.parent_path();
  if (rel.empty() || rel.is_absolute() || rel == "." || *rel.begin() == "..") return std::nullopt;
  return rel.generic_string();
}

std::string below(const std::string& dir, const std::string& rel) { return dir.empty() ? rel : dir + "/" + rel; }

// The folder that holds a pull's PC target, and the target's name in it.
std::pair<fs::path, std::string> split_target(const std::string& pc_path) {
  fs::path p = fs::path(pc_path).lexically_normal();
  if (!p.empty() && p.filename().empty()) p = p.parent_path();
  fs::path folder = p.parent_path();
  return {folder.empty() ? fs::path(".") : folder, p.filename().string()};
}

// What a link is read through: the path beside it for a relative target,
// the link itself (the device follows it) for an absolute one.
std::string link_source(std::string_view link_path, const AfcFileInfo& info) {
  if (info.link_target.starts_with("/")) return std::string(link_path);
  return join_path(device_parent(link_path), info.link_target);
}

// A device path as the folder it names is compared: cleaned, the root ""
// however it was spelled.
std::string folder_key(std::string_view p) {
  std::string k = clean_path(p);
  if (k.starts_with('/')) k.erase(0, 1);
  return k == "." ? std::string() : k;
}

// `inner` is the folder `outer` or lies below it.
bool within(std::string_view outer, std::string_view inner) {
  if (outer.empty() || outer == "/") return true;
  return inner.starts_with(outer) && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// The visit of a link to a folder found in `from`. Refused when it leads to
// a folder the pull is in, or above one (the pull would copy that folder
// into itself without end), or nests too deep.
Result<PullVisit> follow_folder_link(const std::string& link_path, const AfcFileInfo& info, const PullVisit* from) {
  PullVisit next{folder_key(link_source(link_path, info)), {}, from ? from->links + 1 : 1, from};
  if (info.link_target.starts_with("/")) next.absolute = clean_path(info.link_target);
  bool loops = next.links > kMaxFolderLinks;
  for (const PullVisit* v = from; v != nullptr && !loops; v = v->up) {
    loops = next.absolute.empty() ? within(next.key, v->key)
                                  : !v->absolute.empty() && within(next.absolute, v->absolute);
  }
  if (loops) return fail(refusal(kAfcLinkLoop, link_path));
  return next;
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
  auto [folder, name] = split_target(pc_path);
  ConfinedDir into = TRY(ConfinedDir::open(folder));
  return pull_file(ctx, device_path, info, into, name);
}

Result<void> AfcClient::pull_file(const Context& ctx, std::string_view device_path, const AfcFileInfo& info,
                                  const ConfinedDir& into, const std::string& rel) {
  const std::string source = info.is_link() ? link_source(device_path, info) : std::string(device_path);
  PullSlot slot = TRY(pull_slot(into, rel));
  AfcFile f = TRY(open(ctx, source, afc::OpenMode::kReadOnly));
  auto temp = create_pulled(into, rel, std::move(slot));
  Result<void> result = temp ? Result<void>() : fail(std::move(temp).error());
  if (result) result = read_to_end(ctx, f.handle(), [&](ByteView bytes) { return temp->write(bytes); });
  // A device handle that did not close cleanly does not put the file in place.
  if (auto c = f.close(ctx); !c && result) result = fail_wrap("afc: close " + source, std::move(c).error());
  if (result) result = temp->commit();
  return result;
}

Result<void> AfcClient::pull_files(const Context& ctx, const ConfinedDir& into, const std::vector<PullItem>& items) {
  struct State {
    std::optional<std::uint64_t> handle;
    std::vector<std::uint8_t> first;
    std::size_t first_size = 0;
    std::optional<PullSlot> slot;
    std::optional<AtomicFileWriter> temp;
    Result<void> start(const ConfinedDir& into, const std::string& rel) {
      temp.emplace(TRY(create_pulled(into, rel, std::move(*slot))));
      return temp->write(ByteView(first.data(), first_size));
    }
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
    auto slot = pull_slot(into, items[i].target);
    if (!slot) {
      fail_at(i, std::move(slot).error());
      break;
    }
    state[i].slot.emplace(std::move(*slot));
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
    Result<void> r = s.start(into, items[i].target);
    if (r) r = read_to_end(ctx, *s.handle, [&](ByteView bytes) { return s.temp->write(bytes); });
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
    if (!s.temp) r = s.start(into, items[i].target);
    if (r) r = s.temp->commit();
    if (!r) fail_at(i, std::move(r).error());
  }
  if (stop_error) return fail(std::move(*stop_error));
  return {};
}

Result<void> AfcClient::pull(const Context& ctx, std::string_view device_path,
                             const std::string& pc_path) {
  AfcFileInfo info = TRY(stat(ctx, device_path));
  auto [folder, name] = split_target(pc_path);
  ConfinedDir into = TRY(ConfinedDir::create(folder));
  if (info.is_link()) return pull_link(ctx, std::string(device_path), info, into, name, nullptr);
  if (!info.is_dir()) return pull_file(ctx, device_path, info, into, name);
  TRY(make_folders(into, name));
  return pull_dir(ctx, std::string(device_path), into, name, PullVisit{folder_key(device_path)});
}

Result<void> AfcClient::pull_link(const Context& ctx, const std::string& link_path, const AfcFileInfo& info,
                                  const ConfinedDir& into, const std::string& rel, const PullVisit* from) {
  auto as_file = pull_file(ctx, link_path, info, into, rel);
  // Only the device can tell what a link leads to: a folder will not open as a file.
  if (as_file || !afc::has_status(as_file.error(), afc::status::kObjectIsDir)) return as_file;
  PullVisit visit = TRY(follow_folder_link(link_path, info, from));
  TRY(make_folders(into, rel));
  return pull_dir(ctx, link_source(link_path, info), into, rel, visit);
}

Result<void> AfcClient::pull_dir(const Context& ctx, const std::string& device_path, const ConfinedDir& into,
                                 const std::string& dir, const PullVisit& visit) {
  std::vector<std::string> names = TRY(list(ctx, device_path));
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
    return items.empty() ? Result<void>() : pull_files(ctx, into, items);
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto rel = name_below(names[i]);
    if (!rel) {
      TRY(flush());
      return fail(refusal(kAfcPathOutsideTarget, names[i]));
    }
    if (!infos[i]) {
      TRY(flush());
      return fail(std::move(infos[i]).error());
    }
    AfcFileInfo info = parse_file_info(infos[i]->payload, children[i]);
    const std::string child = below(dir, *rel);
    const std::string parents = info.is_dir() ? *rel : fs::path(*rel).parent_path().string();
    if (info.is_dir() || info.is_link() || !parents.empty()) TRY(flush());
    if (!parents.empty()) TRY(make_folders(into, below(dir, parents)));
    if (info.is_dir()) {
      TRY(pull_dir(ctx, children[i], into, child, PullVisit{folder_key(children[i]), {}, visit.links, &visit}));
    } else if (info.is_link()) {
      TRY(pull_link(ctx, children[i], info, into, child, &visit));
    } else {
      window.push_back({children[i], std::move(info), child});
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
  auto dev = stat(ctx, device_path);
  if (dev && dev->is_dir()) {
    target = join_path(device_path, pc_base(pc_path));
  } else if (!dev && broken()) {
    return fail(std::move(dev).error());  // the connection is gone: nothing more can go out
  }
  int fd = TRY(sys_call("open " + pc_path, [&] { return ::open(pc_path.c_str(), O_RDONLY | O_CLOEXEC); }));
  // The bytes go beside the target and take its name only once whole: a
  // push cut short never leaves a short file under the real name.
  const std::string partial = target + temp_suffix();
  auto f = open(ctx, partial, afc::OpenMode::kWriteOnly);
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
  if (result) result = rename(ctx, partial, target);
  // The push's own failure is the one to report; with the device gone the
  // partial file keeps its temporary name.
  if (!result) (void)remove(ctx, partial);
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
