// The one writer of an export's media files (photos, attachments, clips,
// recordings, avatars) into the export's companion folder, in the
// subfolders "media" and "avatars". Every file gets a cleaned name unique
// within the export (all subfolders share one used-name set) and on disk;
// the returned path is relative to the companion folder, with "/".
//
// The companion folder is never one the user already had: it is the export
// file's own (export_media_dir) when nothing of that name exists, else the
// first free "<name>_<n>", and it is created with the first file. Every
// file and folder below it is made beneath its descriptor (each subfolder's
// held open from its creation on), so a link planted in it is never written
// through. Saved bytes go through temporary files; a copy is created as a
// new file, never over an entry already there, and removed when it fails
// half-way. One exporter per export, on one thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/confined_dir.h"
#include "base/result.h"
#include "unback/export/naming.h"

namespace tobrin::unback::export_ {

inline constexpr std::string_view kMediaFolder = "media";
inline constexpr std::string_view kAvatarsFolder = "avatars";

class MediaExporter {
 public:
  // Picks the companion folder of `export_path`; touches no file.
  explicit MediaExporter(std::string_view export_path);
  ~MediaExporter();
  MediaExporter(const MediaExporter&) = delete;
  MediaExporter& operator=(const MediaExporter&) = delete;

  // Writes the bytes as a new file (mode 0644 less the umask). Empty data:
  // "" and no error, nothing created.
  Result<std::string> save(std::string_view subfolder, std::string_view name, ByteView data);
  // Copies the file `source` below `from` (mode 0666 less the umask), reached
  // beneath `from`. An empty, missing or outside source, or one that is no
  // regular file: "" and no error, nothing created. An entry that appears
  // under the chosen name before the copy is made fails it, and stays.
  Result<std::string> copy(std::string_view subfolder, std::string_view name, const ConfinedDir& from,
                           std::string_view source);

  // Puts every file written so far on disk, in one flush for the whole batch;
  // call before the export's own file takes its name. Otherwise the
  // destructor flushes them.
  Result<void> flush();

  const std::string& root() const { return root_; }
  // True once this exporter has created its companion folder: the only
  // folder an export may move its file into.
  bool created_root() const { return created_root_; }
  const UsedNames& used_names() const { return used_names_; }
  // Lower-case full paths of the subfolders created, to the subfolder as first written.
  const std::map<std::string, std::string>& created_dirs() const { return created_dirs_; }

 private:
  // The subfolder as it was first created (letter case of the first call).
  Result<std::string> ensure_media_dir(std::string_view subfolder);
  // The open folder of a subfolder ensure_media_dir gave.
  const ConfinedDir& media_dir(const std::string& sub) const;
  Result<void> create_root();

  std::string export_path_;
  std::string root_;
  std::optional<ConfinedDir> root_dir_;
  UsedNames used_names_;
  std::map<std::string, std::string> created_dirs_;
  std::map<std::string, ConfinedDir, std::less<>> sub_dirs_;  // by the subfolder as first created
  bool created_root_ = false;
  bool unflushed_ = false;
};

// The companion folders exporters of this process created, by export file:
// the final move of an export takes its file's entry once, so a file only
// ever moves into a folder its own export made. Thread-safe; at most a few
// hundred entries are kept (the oldest go first).
void note_companion_folder(std::string_view export_path, std::string_view folder);
std::optional<std::string> take_companion_folder(std::string_view export_path);

}  // namespace tobrin::unback::export_
