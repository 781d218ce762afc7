#include "unback/readers/notes/note_files.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/base64.h"
#include "base/strings.h"
#include "unback/common/backup_db.h"
#include "unback/common/media_sniff.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/notes/note_attachments.h"

namespace tobrin::unback::notes {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAccounts = "Apps/group.com.apple.notes/Accounts";
constexpr std::string_view kRenditionFolders[] = {"FallbackImages", "Previews"};
constexpr std::string_view kMediaFolder = "Media";
constexpr int kMaxWalkDepth = 64;

// Identifiers come from the backup: one plain name each.
bool plain_name(std::string_view s) {
  return s != "." && s != ".." && s.find('/') == std::string_view::npos && s.find('\\') == std::string_view::npos;
}

std::string below(std::string_view folder, std::string_view name) {
  return std::string(folder) + "/" + std::string(name);
}

// Entries of a folder in lexical order of their names; none when it does not list.
std::vector<ConfinedEntry> sorted_entries(const ConfinedDir& tree, const std::string& folder) {
  auto entries = tree.list(folder);
  return entries ? std::move(*entries) : std::vector<ConfinedEntry>();
}

// Account folders of the container, in name order.
std::vector<std::string> account_folders(const ConfinedDir& tree) {
  std::vector<std::string> out;
  for (const auto& e : sorted_entries(tree, std::string(kAccounts))) out.push_back(below(kAccounts, e.name));
  return out;
}

template <class Visit>
void walk_files(const ConfinedDir& tree, const std::string& folder, int depth, const Visit& visit) {
  if (depth > kMaxWalkDepth) return;
  for (const auto& e : sorted_entries(tree, folder)) {
    if (S_ISDIR(e.st.st_mode)) {
      walk_files(tree, below(folder, e.name), depth + 1, visit);
    } else {
      visit(below(folder, e.name));
    }
  }
}

// Every file named `name` (any case) below each media folder of `media_id`.
std::vector<std::string> media_matches(const ConfinedDir& tree, const std::string& media_id, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& account : account_folders(tree)) {
    std::string folder = below(account, kMediaFolder);
    if (!media_id.empty()) folder = below(folder, media_id);
    if (!tree.is_dir(folder)) continue;
    auto found = find_file_by_name(tree, folder, name);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

}  // namespace

NoteAttachmentMap load_note_attachment_index(const std::string& root) {
  auto db = common::open_tree_sqlite(root, common::tree::kNoteStoreDb);
  if (!db) return {};
  // The exports read the notes of the same store first, which fails on a store that cannot be read.
  auto index = load_note_attachments(*db);
  return index ? std::move(*index) : NoteAttachmentMap{};
}

std::string resolve_note_attachment_path(const ConfinedDir& tree, const std::string& id,
                                         const NoteAttachmentMap& index) {
  const auto it = index.find(id);
  if (it == index.end() || it->second.FileName.empty() || it->second.MediaIdentifier.empty()) return {};
  if (!plain_name(id) || !plain_name(it->second.MediaIdentifier)) return {};
  return pick_largest_file(tree, media_matches(tree, it->second.MediaIdentifier, it->second.FileName));
}

namespace {

// The attachment's own file, when its row names one and it is a picture.
std::string original_data_url(const ConfinedDir& tree, const std::string& id, const NoteAttachmentMap* index) {
  if (!index) return {};
  const auto it = index->find(id);
  if (it == index->end() || it->second.FileName.empty()) return {};
  if (!it->second.MediaIdentifier.empty() && !plain_name(it->second.MediaIdentifier)) return {};
  const std::string chosen =
      pick_largest_file(tree, media_matches(tree, it->second.MediaIdentifier, it->second.FileName));
  return chosen.empty() ? std::string() : note_attachment_data_url(tree, chosen);
}

}  // namespace

std::string find_note_attachment_data_url(const ConfinedDir& tree, const std::string& id,
                                          const NoteAttachmentMap* index) {
  if (id.empty() || !plain_name(id)) return {};
  // The picture as it was taken; its small renditions only when it is not in the tree.
  if (std::string url = original_data_url(tree, id, index); !url.empty()) return url;
  for (auto folder : kRenditionFolders) {
    std::vector<std::string> candidates;
    for (const auto& account : account_folders(tree)) {
      const std::string renditions = below(account, folder);
      for (const auto& e : sorted_entries(tree, renditions))
        if (e.name.starts_with(id)) candidates.push_back(below(renditions, e.name));
    }
    const std::string chosen = pick_largest_file(tree, collect_note_media_files(tree, candidates));
    if (!chosen.empty())
      if (std::string url = note_attachment_data_url(tree, chosen); !url.empty()) return url;
  }
  return {};
}

std::string note_media_mime_type(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string ext = ascii_lower(name.substr(dot));
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".webp") return "image/webp";
  return {};
}

std::string note_attachment_data_url(const ConfinedDir& tree, const std::string& path) {
  if (note_media_mime_type(path).empty()) return {};
  const auto bytes = common::read_tree_file(tree, path, kMaxEmbeddedAttachment);
  if (!bytes) return {};
  // The name only says it may be a picture: its bytes say which kind, for
  // renditions are stored under names of other kinds (PNG bytes as ".jpeg").
  const std::string_view type = common::sniff_media_type(*bytes);
  if (!common::is_image_media_type(type)) return {};
  return "data:" + std::string(type) + ";base64," + base64_encode(*bytes);
}

std::string pick_largest_file(const ConfinedDir& tree, const std::vector<std::string>& candidates) {
  std::string best;
  std::intmax_t best_size = -1;
  for (const auto& c : candidates) {
    const auto st = tree.stat(c);
    if (!st || S_ISDIR(st->st_mode)) continue;
    if (static_cast<std::intmax_t>(st->st_size) > best_size) {
      best = c;
      best_size = static_cast<std::intmax_t>(st->st_size);
    }
  }
  return best;
}

std::vector<std::string> find_file_by_name(const ConfinedDir& tree, const std::string& folder, std::string_view name) {
  std::vector<std::string> out;
  const std::string wanted = ascii_lower(name);
  walk_files(tree, folder, 0, [&](const std::string& p) {
    if (ascii_lower(p.substr(p.rfind('/') + 1)) == wanted) out.push_back(p);
  });
  return out;
}

std::vector<std::string> collect_note_media_files(const ConfinedDir& tree, const std::vector<std::string>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    const auto st = tree.stat(c);
    if (!st) continue;
    if (S_ISDIR(st->st_mode)) {
      walk_files(tree, c, 0, [&](const std::string& p) {
        if (!note_media_mime_type(p).empty()) out.push_back(p);
      });
    } else if (!note_media_mime_type(c).empty()) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tobrin::unback::notes
