#include "services/backup/tree_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/file_util.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/sys_call.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "services/backup/backup_service.h"
#include "services/backup/record_files.h"
#include "unback/format/record_words.h"

namespace tobrin::services::backup {

namespace fs = std::filesystem;
namespace f = record_files;

namespace {

// Deepest folder tree a copy or a sweep walks.
constexpr int kMaxDepth = 128;
// Besides control characters, what a host file name may not hold (the
// strictest host's set, so a copied tree moves anywhere).
constexpr std::string_view kForbidden("<>:\"/\\|?*\x7f\0", 11);

bool same_file(const ConfinedDir& src, std::string_view from, const ConfinedDir& dst, std::string_view to) {
  auto a = src.stat(from);
  auto b = dst.stat(to, Follow::kNo);
  return a && b && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// The source opened for a byte copy, with its attributes.
Result<UniqueFd> open_regular(const ConfinedDir& src, std::string_view from, struct stat& st) {
  // O_NONBLOCK: a FIFO in a tree must not hold the copy up; a regular file ignores it.
  UniqueFd in = TRY(src.open_at(from, O_RDONLY | O_NONBLOCK));
  TRY(sys_call("stat " + src.shown(from).string(), [&] { return ::fstat(in.get(), &st); }));
  if (!S_ISREG(st.st_mode)) return fail(src.shown(from).string() + ": not a regular file", ErrorKind::kIo);
  return in;
}

Result<void> copy_bytes(int in, const fs::path& shown, const ConfinedDir& dst, std::string_view to, mode_t mode) {
  auto out = TRY(dst.create_file(to, AtomicWriteMode{static_cast<unsigned>(mode & 0777), true}));
  TRY(out.copy_from(in, "read " + shown.string()));
  return out.commit();
}

// Walks the folder `rel` of `src` (open as `from`) by descriptor, links not
// followed; each file goes to the same place below `to` in `dst`.
Result<void> walk(const Context& ctx, const ConfinedDir& src, const ConfinedDir& from, const std::string& rel,
                  const ConfinedDir& dst, const std::string& to, int depth) {
  if (depth > kMaxDepth)
    return fail("backup copy: " + src.shown(rel).string() + ": deeper than " + std::to_string(kMaxDepth) + " folders",
                ErrorKind::kMalformed);
  const std::vector<ConfinedEntry> entries = TRY(from.list());
  std::optional<ConfinedDir> into;  // `to`, made before its first file
  for (const auto& e : entries) {
    if (ctx.done()) return fail(Error(kErrBackupCanceled));
    const std::string path = join_path(rel, e.name);
    const std::string dest = join_path(to, e.name);
    if (S_ISDIR(e.st.st_mode)) {
      const ConfinedDir sub = TRY(from.sub(e.name));
      TRY(walk(ctx, src, sub, path, dst, dest, depth + 1));
      continue;
    }
    // A link counts for the file it reaches inside the source.
    const bool regular = S_ISREG(e.st.st_mode);
    if (!regular && !src.is_file(path)) {
      log::warn("backup copy: left out, not a file inside the folder", {{"path", src.shown(path).string()}});
      continue;
    }
    if (!into) into.emplace(TRY(dst.sub(to, MakeParents::kYes)));
    auto r = regular ? link_or_copy_file(from, e.name, *into, e.name) : link_or_copy_file(src, path, *into, e.name);
    if (!r) return fail_wrap("backup copy: " + src.shown(path).string() + " to " + dst.shown(dest).string(),
                             std::move(r).error());
  }
  return {};
}

// The folder that holds a record, its staging copy and its tree, and the
// record's name in it.
struct RecordPlace {
  ConfinedDir holder;
  std::string name;
};

Result<RecordPlace> place_of(const fs::path& record) {
  fs::path r = record;
  if (!r.has_filename()) r = r.parent_path();
  const fs::path parent = r.parent_path();
  return RecordPlace{TRY(ConfinedDir::open(parent.empty() ? fs::path(".") : parent)), r.filename().string()};
}

void remove_quietly(const ConfinedDir& dir, std::string_view rel) {
  (void)dir.remove_all(rel);  // what cannot go stays; the caller's result does not depend on it
}

void remove_empty_below(const ConfinedDir& dir, const std::string& rel, int depth) {
  if (depth > kMaxDepth) return;
  auto entries = dir.list(rel);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (!S_ISDIR(e.st.st_mode)) continue;
    const std::string sub = join_path(rel, e.name);
    remove_empty_below(dir, sub, depth + 1);
    (void)dir.remove(sub);  // a folder that still holds entries refuses and stays
  }
}

std::uint64_t path_key(std::string_view path) {
  static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "the chance of a shared key assumes 64-bit hashes");
  return std::hash<std::string_view>{}(path);
}

// "a_b.txt" with n = 2 gives "a_b_2.txt"; a leading dot starts no extension.
std::string numbered(std::string_view name, unsigned n) {
  const std::size_t dot = name.rfind('.');
  const std::size_t cut = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  return std::string(name.substr(0, cut)) + "_" + std::to_string(n) + std::string(name.substr(cut));
}

}  // namespace

Result<void> link_copy_tree(const Context& ctx, const ConfinedDir& src, const ConfinedDir& dst, std::string_view to) {
  const ConfinedDir root = TRY(src.sub(""));
  return walk(ctx, src, root, "", dst, std::string(to), 0);
}

Result<fs::path> prepare_unback_work_dir(const Context& ctx, const fs::path& record, std::string_view udid) {
  const RecordPlace at = TRY(place_of(record));
  const std::string work = at.name + std::string(f::kStagingSuffix);
  remove_quietly(at.holder, work);
  auto copied = [&]() -> Result<void> {
    TRY_WRAP(at.holder.make_dirs(join_path(work, udid)), "backup staging");
    const ConfinedDir from = TRY(ConfinedDir::open(record));
    const ConfinedDir into = TRY(at.holder.sub(work));
    return link_copy_tree(ctx, from, into, udid);
  }();
  if (!copied) {
    remove_quietly(at.holder, work);
    return fail(std::move(copied).error());
  }
  return at.holder.path() / work;
}

fs::path publish_unback_tree(const fs::path& work, const fs::path& record, std::string_view udid) {
  fs::path published;
  auto at = place_of(record);
  auto staged = ConfinedDir::open(work);
  const std::string source = std::string(f::kUnpackedTreeFolder) + "/" + std::string(udid);
  auto st = staged ? staged->stat(source, Follow::kNo) : std::nullopt;
  if (at && st && S_ISDIR(st->st_mode)) {
    const ConfinedDir& holder = at->holder;
    const std::string tree = at->name + std::string(unback::format::words::kUnbackSuffix);
    // The earlier tree steps aside first and comes back if the new one cannot move in.
    const std::string aside = tree + temp_suffix();
    const bool had_old = holder.stat(tree, Follow::kNo).has_value();
    const bool moved_aside = had_old && holder.rename(tree, aside, MakeParents::kNo);
    if (!had_old || moved_aside) {
      if (staged->rename_to(source, holder, tree, MakeParents::kNo)) {
        published = holder.path() / tree;
        if (moved_aside) remove_quietly(holder, aside);
      } else if (moved_aside) {
        (void)holder.rename(aside, tree, MakeParents::kNo);  // the earlier tree is back where it was
      }
    }
  }
  (void)remove_tree(work);  // what cannot go stays; the published tree does not depend on it
  return published;
}

Result<void> link_or_copy_file(const ConfinedDir& src, std::string_view from, const ConfinedDir& dst,
                               std::string_view to) {
  // Most destinations are new: the link is tried before anything is looked at.
  auto linked = dst.hard_link_from(src, from, to, MakeParents::kYes);
  if (linked) return {};
  if (is_missing(linked.error())) return linked;
  if (sys_error_number(linked.error()) == EEXIST) {
    if (same_file(src, from, dst, to)) return {};
    // Another file has the name: a new link beside it takes its place in one step.
    const std::string temp = std::string(to) + temp_suffix();
    if (dst.hard_link_from(src, from, temp, MakeParents::kNo)) {
      if (dst.rename(temp, to, MakeParents::kNo)) return {};
      (void)dst.remove(temp);  // the copy below decides the outcome
    }
  }
  if (same_file(src, from, dst, to)) return {};
  struct stat st {};
  UniqueFd in = TRY(open_regular(src, from, st));
  return copy_bytes(in.get(), src.shown(from), dst, to, st.st_mode);
}

Result<void> copy_file_contents(const ConfinedDir& src, std::string_view from, const ConfinedDir& dst,
                                std::string_view to, mode_t mode) {
  struct stat st {};
  UniqueFd in = TRY(open_regular(src, from, st));
  return copy_bytes(in.get(), src.shown(from), dst, to, mode);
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

std::string ExtractedNames::place(std::string_view mapped) const {
  std::vector<std::string_view> parts;
  for (std::string_view part : split(mapped, '/'))
    if (!part.empty()) parts.push_back(part);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::string path;
    for (unsigned n = 1;; ++n) {
      path = join_path(out, n == 1 ? std::string(parts[i]) : numbered(parts[i], n));
      auto it = taken_.find(path_key(path));
      // A file needs a free name; a folder may be shared, but not with a file.
      if (it == taken_.end() || (!last && it->second)) break;
    }
    out = std::move(path);
  }
  return out;
}

void ExtractedNames::taken(std::string_view placed) {
  for (std::size_t slash = placed.find('/'); slash != std::string_view::npos; slash = placed.find('/', slash + 1))
    taken_.emplace(path_key(placed.substr(0, slash)), true);
  taken_.insert_or_assign(path_key(placed), false);
}

void remove_empty_dirs(const ConfinedDir& dir, std::string_view rel) { remove_empty_below(dir, std::string(rel), 0); }

}  // namespace tobrin::services::backup
