#include "unback/readers/media/folder_export.h"

#include "base/paths.h"
#include "base/strings.h"
#include "base/sys_call.h"
#include "i18n/catalogue.h"
#include "unback/common/media_sniff.h"
#include "unback/common/resolve_inside.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/export/naming.h"
#include "unback/readers/media/motion_clips.h"

namespace tobrin::unback::media {
namespace {

using Json = nlohmann::ordered_json;
namespace ex = export_;

constexpr std::string_view kDefaultAudioExtension = ".m4a";

// One export into a chosen folder: the names handed out and the counts.
// Files are made beneath the folder, so a link planted in it is never
// written through.
class FolderCopy {
 public:
  FolderCopy(std::string dest, std::int64_t total) : dest_dir_(ConfinedDir::open(dest)) {
    progress_.DestDir = std::move(dest), progress_.Total = total;
  }

  // Copies `source` below `root` under a free form of `name`; the name
  // handed out, or "" when the copy failed.
  std::string copy(const Result<ConfinedDir>& root, const std::string& source, const std::string& name) {
    const std::string target_name = ex::unique_output_name(progress_.DestDir, name, used_);
    auto copied = [&]() -> Result<void> {
      if (!root) return fail(root.error());
      if (!dest_dir_) return fail(dest_dir_.error());
      return ex::copy_file_exclusive(*root, source, *dest_dir_, target_name);
    }();
    if (copied) return target_name;
    // A file the backup never held is absent, not a failed copy: it leaves the count.
    if (dest_dir_ && sys_error_number(copied.error()) == ENOENT) {
      --progress_.Total;
      return "";
    }
    if (progress_.Error.empty()) progress_.Error = copied.error().text();
    return "";
  }
  void count_copied() { ++progress_.Copied; }
  const PhotoExportProgress& progress() const { return progress_; }

 private:
  PhotoExportProgress progress_;
  Result<ConfinedDir> dest_dir_;
  ex::UsedNames used_;
};

template <class Record, class Each>
PhotoExportProgress export_to_folder(const std::vector<Record>& records, const std::string& dest_dir, Each each) {
  FolderCopy copy(dest_dir, static_cast<std::int64_t>(records.size()));
  for (const auto& r : records) each(r, copy);
  return copy.progress();
}

template <class Record, class Decode>
Result<std::vector<Record>> records_from_json(const nlohmann::json& list, Decode decode, std::string_view what) {
  std::vector<Record> out;
  if (list.is_null()) return out;
  if (!list.is_array()) return fail(std::string(what) + ": not a list", ErrorKind::kMalformed);
  for (const auto& item : list) out.push_back(TRY(decode(item)));
  return out;
}

}  // namespace

Result<std::vector<Photo>> photos_from_json(const nlohmann::json& list) {
  return records_from_json<Photo>(list, photo_from_json, "photo records");
}

Result<std::vector<VoiceMemo>> voice_memos_from_json(const nlohmann::json& list) {
  return records_from_json<VoiceMemo>(list, voice_memo_from_json, "voice memo records");
}

PhotoExportProgress export_photos_to_folder(const std::string& unback_path, const std::vector<Photo>& photos,
                                            const std::string& dest_dir) {
  const auto root = common::open_tree_folder(unback_path, common::tree::kMediaDir);
  const std::string fallback = i18n::localize("export_photo_default_name");
  return export_to_folder(photos, dest_dir, [&](const Photo& p, FolderCopy& copy) {
    const auto source = common::relative_inside(p.Directory + "/" + p.Filename);
    if (!source) return;
    // The name people gave it, with the extension of what the file holds.
    std::string wanted = trim(p.OriginalName).empty() ? p.Filename : p.OriginalName;
    if (root) wanted = common::name_for_image_bytes(wanted, common::read_tree_file_head(*root, *source, common::kSniffLength));
    const std::string name = copy.copy(root, *source, ex::sanitize_file_name(wanted, fallback));
    if (name.empty()) return;
    copy.count_copied();
    if (!p.IsLive || !root) return;
    const std::string clip = live_photo_clip_path(*root, p.Directory, p.Filename);
    if (clip.empty()) return;
    const auto clip_source = common::relative_inside(p.Directory + "/" + clip);
    if (!clip_source) return;
    const std::string stem = name.substr(0, name.size() - file_extension(name).size());
    copy.copy(root, *clip_source, stem + std::string(file_extension(clip)));
  });
}

PhotoExportProgress export_voice_memos_to_folder(const std::string& unback_path, const std::vector<VoiceMemo>& memos,
                                                 const std::string& dest_dir) {
  const auto recordings = common::open_tree_folder(unback_path, common::tree::kVoiceMemoRecordingsDir);
  const std::string fallback = i18n::localize("export_voicememo_default_name");
  return export_to_folder(memos, dest_dir, [&](const VoiceMemo& m, FolderCopy& copy) {
    const std::string source = voice_memo_source(m.Path);
    if (source.empty()) return;
    std::string ext(file_extension(source));
    if (ext.empty()) ext = kDefaultAudioExtension;
    const std::string fallback_name = fallback + ext;
    const std::string wanted = trim(m.Title).empty() ? fallback_name : m.Title + ext;
    if (!copy.copy(recordings, source, ex::sanitize_file_name(wanted, fallback_name)).empty()) copy.count_copied();
  });
}

}  // namespace tobrin::unback::media
