// The "files" export of photos (with their live clips) and of voice-memo
// recordings: each record's file is copied into a chosen folder under a
// readable name unique in this export and on disk. One call at a time per
// folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"
#include "unback/readers/media/photos.h"
#include "unback/readers/media/voice_memos.h"

namespace tobrin::unback::media {

// What one export into a folder did.
struct PhotoExportProgress {
  std::int64_t Copied = 0;  // records whose own file was copied (clips not counted)
  std::int64_t Total = 0;   // records passed in
  std::string DestDir;
  std::string Error;  // the first failed copy's text
  static constexpr auto json_fields() {
    return std::tuple{json_field("Copied", &PhotoExportProgress::Copied), json_field("Total", &PhotoExportProgress::Total),
                      json_field("DestDir", &PhotoExportProgress::DestDir), json_field("Error", &PhotoExportProgress::Error)};
  }
};

// The records of a JSON list (null: none); an element that does not decode is an error.
Result<std::vector<Photo>> photos_from_json(const nlohmann::json& list);
Result<std::vector<VoiceMemo>> voice_memos_from_json(const nlohmann::json& list);

// Copies into `dest_dir`. Targets are created exclusively (nothing in the
// folder is replaced); a failed copy leaves no file and does not stop the
// export. Sources are confined to their root, links included.
PhotoExportProgress export_photos_to_folder(const std::string& unback_path, const std::vector<Photo>& photos,
                                            const std::string& dest_dir);
PhotoExportProgress export_voice_memos_to_folder(const std::string& unback_path, const std::vector<VoiceMemo>& memos,
                                                 const std::string& dest_dir);

}  // namespace tobrin::unback::media
