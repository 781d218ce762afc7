// What the media preparation of an export copied or loaded for the selected
// records, handed to the table builder and the workbooks. A missing entry
// reads as empty.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace tobrin::unback::export_ {

// A picture for a workbook cell.
struct ImageBlob {
  Bytes data;
  std::string ext;  // "png", "jpg" or "gif", a leading dot allowed
};

struct ExportMedia {
  std::map<std::int64_t, std::string> sms_attachments;               // attachment ID -> relative path
  std::map<std::int64_t, std::string> contact_avatars;               // avatar key -> relative path
  std::vector<std::string> voice_memo_files;                         // by position in the payload
  std::map<std::int64_t, std::vector<std::string>> note_images;      // note ID -> relative paths
  std::map<std::int64_t, std::vector<ImageBlob>> note_image_data;    // parallel to note_images
  std::map<std::int64_t, std::vector<std::string>> note_attachments;  // note ID -> relative paths
  std::map<std::int64_t, std::string> note_bodies;                   // note ID -> plain text
  std::map<std::int64_t, std::string> photo_files;                   // photo ID -> relative path
  std::map<std::int64_t, std::string> live_clips;                    // photo ID -> relative path
};

}  // namespace tobrin::unback::export_
