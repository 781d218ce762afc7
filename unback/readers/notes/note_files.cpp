#include "unback/readers/notes/note_files.h"

#include <algorithm>
#include <filesystem>

#include "base/base64.h"
#include "base/file_util.h"
#include "base/strings.h"
#include "unback/common/backup_db.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/notes/note_attachments.h"

namespace tobrin::unback::notes {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kContainer = "group.com.apple.notes";
constexpr std::string_view kAccounts = "Accounts";
constexpr std::string_view kRenditionFolders[] = {"FallbackImages", "Previews"};
constexpr std::string_view kMediaFolder = "Media";
constexpr int kMaxWalkDepth = 64;

// Identifiers come from the backup: one plain name each.
bool plain_name(std::string_view s) {
  return s != "." && s != ".." && s.find('/') == std::string_view::npos && s.find('\\') == std::string_view::npos;
}

// Entries of a folder in lexical order of their names; none when it does not list.
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(*it);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return out;
}

// Account folders of the container, in name order.
std::vector<fs::path> account_folders(const std::string& root) {
  std::vector<fs::path> out;
  for (const auto& e : sorted_entries(fs::path(root) / "Apps" / kContainer / kAccounts)) out.push_back(e.path());
  return out;
}

template <class Visit>
void walk_files(const fs::path& folder, int depth, const Visit& visit) {
  if (depth > kMaxWalkDepth) return;
  for (const auto& e : sorted_entries(folder)) {
    std::error_code ec;
    const auto status = e.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      walk_files(e.path(), depth + 1, visit);
    } else {
      visit(e.path());
    }
  }
}

// Every file named `name` (any case) below each media folder of `media_id`.
std::vector<std::string> media_matches(const std::string& root, const std::string& media_id, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& account : account_folders(root)) {
    fs::path folder = account / kMediaFolder;
    if (!media_id.empty()) folder /= media_id;
    std::error_code ec;
    if (!fs::is_directory(fs::status(folder, ec))) continue;
    auto found = find_file_by_name(folder.string(), name);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

}  // namespace

NoteAttachmentMap load_note_attachment_index(const std::string& root) {
  auto db = common::open_tree_sqlite(root, common::tree::kNoteStoreDb);
  if (!db) return {};
  return load_note_attachments(*db);
}

std::string resolve_note_attachment_path(const std::string& root, const std::string& id,
                                         const NoteAttachmentMap& index) {
  const auto it = index.find(id);
  if (it == index.end() || it->second.FileName.empty() || it->second.MediaIdentifier.empty()) return {};
  if (!plain_name(id) || !plain_name(it->second.MediaIdentifier)) return {};
  return pick_largest_file(media_matches(root, it->second.MediaIdentifier, it->second.FileName));
}

std::string find_note_attachment_data_url(const std::string& root, const std::string& id,
                                          const NoteAttachmentMap* index) {
  if (id.empty() || !plain_name(id)) return {};
  for (auto folder : kRenditionFolders) {
    std::vector<std::string> candidates;
    for (const auto& account : account_folders(root))
      for (const auto& e : sorted_entries(account / folder))
        if (e.path().filename().string().starts_with(id)) candidates.push_back(e.path().string());
    const std::string chosen = pick_largest_file(collect_note_media_files(candidates));
    if (!chosen.empty())
      if (std::string url = note_attachment_data_url(chosen); !url.empty()) return url;
  }
  if (!index) return {};
  const auto it = index->find(id);
  if (it == index->end() || it->second.FileName.empty()) return {};
  if (!it->second.MediaIdentifier.empty() && !plain_name(it->second.MediaIdentifier)) return {};
  const std::string chosen = pick_largest_file(media_matches(root, it->second.MediaIdentifier, it->second.FileName));
  return chosen.empty() ? std::string() : note_attachment_data_url(chosen);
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

std::string note_attachment_data_url(const std::string& path) {
  const std::string type = note_media_mime_type(path);
  if (type.empty()) return {};
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxEmbeddedAttachment) return {};
  auto bytes = read_file(path);
  if (!bytes) return {};
  return "data:" + type + ";base64," + base64_encode(as_bytes(*bytes));
}

std::string pick_largest_file(const std::vector<std::string>& candidates) {
  std::string best;
  std::intmax_t best_size = -1;
  for (const auto& c : candidates) {
    std::error_code ec;
    const auto status = fs::status(c, ec);
    if (ec || fs::is_directory(status)) continue;
    const auto size = fs::file_size(c, ec);
    if (ec) continue;
    if (static_cast<std::intmax_t>(size) > best_size) {
      best = c;
      best_size = static_cast<std::intmax_t>(size);
    }
  }
  return best;
}

std::vector<std::string> find_file_by_name(const std::string& folder, std::string_view name) {
  std::vector<std::string> out;
  const std::string wanted = ascii_lower(name);
  walk_files(folder, 0, [&](const fs::path& p) {
    if (ascii_lower(p.filename().string()) == wanted) out.push_back(p.string());
  });
  return out;
}

std::vector<std::string> collect_note_media_files(const std::vector<std::string>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    std::error_code ec;
    const auto status = fs::status(c, ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      walk_files(c, 0, [&](const fs::path& p) {
        if (!note_media_mime_type(p.string()).empty()) out.push_back(p.string());
      });
    } else if (!note_media_mime_type(c).empty()) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tobrin::unback::notes
