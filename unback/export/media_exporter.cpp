#include "unback/export/media_exporter.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "base/file_util.h"
#include "base/paths.h"
#include "base/sys_call.h"

namespace tobrin::unback::export_ {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The first name of `base`, `base_1`, `base_2`, ... with nothing on disk.
std::string first_free(const std::string& base) {
  if (!exists(base)) return base;
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = fmt::format("{}_{}", base, n);
    if (!exists(candidate)) return candidate;
  }
}

Result<void> make_dirs(const std::string& path) {
  std::string at;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    at = path.substr(0, i);
    if (at.empty()) continue;
    auto made = sys_call("create folder " + at, [&] { return ::mkdir(at.c_str(), 0755); });
    if (!made && sys_error_number(made.error()) != EEXIST) return fail(made.error());
  }
  return {};
}

std::string relative_path(std::string_view subfolder, std::string_view name) {
  std::string rel = subfolder.empty() ? std::string(name) : join_path(subfolder, name);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

struct CompanionFolders {
  static constexpr std::size_t kKept = 256;
  std::mutex mu;
  std::deque<std::pair<std::string, std::string>> entries;  // export file, folder; oldest first
};

CompanionFolders& companion_folders() {
  static CompanionFolders* folders = new CompanionFolders;  // never destroyed: exports may run at exit
  return *folders;
}

}  // namespace

void note_companion_folder(std::string_view export_path, std::string_view folder) {
  auto& f = companion_folders();
  std::lock_guard lock(f.mu);
  std::erase_if(f.entries, [&](const auto& e) { return e.first == export_path; });
  if (f.entries.size() >= CompanionFolders::kKept) f.entries.pop_front();
  f.entries.emplace_back(std::string(export_path), std::string(folder));
}

std::optional<std::string> take_companion_folder(std::string_view export_path) {
  auto& f = companion_folders();
  std::lock_guard lock(f.mu);
  const auto it = std::find_if(f.entries.begin(), f.entries.end(), [&](const auto& e) { return e.first == export_path; });
  if (it == f.entries.end()) return std::nullopt;
  std::string folder = std::move(it->second);
  f.entries.erase(it);
  return folder;
}

MediaExporter::MediaExporter(std::string_view export_path)
    : export_path_(export_path), root_(first_free(export_media_dir(export_path))) {}

Result<void> MediaExporter::create_root() {
  // The parent is the user's chosen folder and may be missing; the root
  // itself must be new, so a folder that appeared since the exporter was
  // made moves it on to the next name.
  const std::string parent = parent_path(root_);
  TRY(make_dirs(parent));
  const auto chosen = TRY(ConfinedDir::open(parent));
  for (;;) {
    auto made = chosen.make_dir(base_name(root_));
    if (made) break;
    if (sys_error_number(made.error()) != EEXIST) return fail(made.error());
    root_ = first_free(root_);
  }
  root_dir_ = TRY(chosen.sub(base_name(root_)));
  created_root_ = true;
  created_dirs_.emplace(lower_name(root_), "");
  note_companion_folder(export_path_, root_);
  return {};
}

Result<std::string> MediaExporter::ensure_media_dir(std::string_view subfolder) {
  const std::string sub = subfolder.empty() ? "" : clean_path(subfolder);
  if (created_root_) {
    const auto it = created_dirs_.find(lower_name(join_path(root_, sub)));
    if (it != created_dirs_.end()) return it->second;
  } else {
    TRY(create_root());
  }
  if (!sub.empty()) {
    TRY(root_dir_->make_dirs(sub));
    // Held open: a file's way into it is not looked up again, file after file.
    ConfinedDir dir = TRY(root_dir_->sub(sub));
    sub_dirs_.insert_or_assign(sub, std::move(dir));
    created_dirs_.emplace(lower_name(join_path(root_, sub)), sub);
  }
  return sub;
}

const ConfinedDir& MediaExporter::media_dir(const std::string& sub) const {
  if (sub.empty()) return *root_dir_;
  return sub_dirs_.find(sub)->second;
}

Result<std::string> MediaExporter::save(std::string_view subfolder, std::string_view name, ByteView data) {
  if (data.empty()) return std::string();
  const std::string sub = TRY(ensure_media_dir(subfolder));
  const std::string final_name = unique_output_name(join_path(root_, sub), name, used_names_);
  const std::string rel = relative_path(sub, final_name);
  // Flushed once for the whole export: one disk flush per picture is most of a picture-heavy export's time.
  TRY(media_dir(sub).write_file(final_name, data, AtomicWriteMode{0644, false, false}));
  unflushed_ = true;
  return rel;
}

Result<void> MediaExporter::flush() {
  if (!unflushed_) return {};
  TRY(sync_file_system(root_));
  unflushed_ = false;
  return {};
}

MediaExporter::~MediaExporter() {
  // Best effort: the files are complete; this only hastens them to disk.
  (void)flush();
}

Result<std::string> MediaExporter::copy(std::string_view subfolder, std::string_view name, const ConfinedDir& from,
                                        std::string_view source) {
  if (source.empty()) return std::string();
  const auto st = from.stat(source);
  if (!st || !S_ISREG(st->st_mode)) return std::string();
  const std::string sub = TRY(ensure_media_dir(subfolder));
  const std::string final_name = unique_output_name(join_path(root_, sub), name, used_names_);
  const std::string rel = relative_path(sub, final_name);
  // The folder and the name are this export's own, so the copy is made under its name at once (removed
  // if it fails): a temporary and a rename per file were a quarter of a copy's time.
  TRY(copy_file_exclusive(from, source, media_dir(sub), final_name));
  return rel;
}

}  // namespace tobrin::unback::export_
