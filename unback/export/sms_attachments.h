// The files of message attachments in an extracted tree: located through
// the message database, named for the copy, copied beside an export, and
// read as pictures for the workbooks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/confined_dir.h"
#include "unback/common/tree_files.h"
#include "unback/export/export_media.h"

namespace tobrin::unback::export_ {

// What the attachments need of the message reader. Files are read beneath
// the extracted tree and named by their paths below it.
struct SmsReaders {
  // The path below the tree of a stored attachment path, "" when it has none.
  std::function<std::string(const std::string& stored_path)> resolve_path;
  // The media type of a file from its recorded type and its first bytes.
  std::function<std::string(const common::TreeFile& file, const std::string& hint)> media_type;
};

struct SmsAttachmentFile {
  std::string path;  // below the tree: an existing regular file reached beneath it
  std::string name;  // the copy's file name
};

// "png", "jpg", "gif" for the three picture media types, else "".
std::string detect_image_ext(std::string_view media_type);

// The copy's name: the stored path's last element, an image's detected
// extension when its own is not a picture one, or "attachment_<ID><ext>".
std::string attachment_file_name(std::int64_t id, std::string_view stored_path, const common::TreeFile& resolved,
                                 std::string_view mime_type, const SmsReaders& readers);

// The files of the listed attachments (repeats allowed) that exist below
// `tree`, the tree at `unback_path`; one query per distinct ID; never fails
// (a missing database gives none).
std::map<std::int64_t, SmsAttachmentFile> load_sms_attachment_paths(const ConfinedDir& tree,
                                                                    const std::string& unback_path,
                                                                    std::span<const std::int64_t> ids,
                                                                    const SmsReaders& readers);

// Copies the attachments of the payload's messages (each once) into "media"
// of the companion folder of `chosen_path`; attachment ID -> relative path.
Result<std::map<std::int64_t, std::string>> copy_sms_attachments(const std::string& unback_path,
                                                                 std::string_view chosen_path, std::string_view payload,
                                                                 const SmsReaders& readers);

inline constexpr std::uint64_t kMaxAttachmentPictureBytes = 5 * 1024 * 1024;

// The pictures among the listed attachments, each at most 5 MiB.
std::map<std::int64_t, ImageBlob> load_sms_attachment_images(const std::string& unback_path,
                                                             std::span<const std::int64_t> ids,
                                                             const SmsReaders& readers);

}  // namespace tobrin::unback::export_
