// The media an export copies beside its file for the selected records
// before the table is built: the files the table's file columns point at.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/confined_dir.h"
#include "base/result.h"
#include "unback/export/export_media.h"
#include "unback/export/sms_attachments.h"

namespace tobrin::unback::export_ {

// A note as the export reloads it from the tree: what its files need.
struct ExportNoteSegment {
  std::string type;  // "image", "table", ...
  std::string attachment_id;
  std::string uti;
  std::string filename;
  std::string url;  // a web link's address
};
struct ExportNote {
  std::int64_t id = 0;
  std::string body;
  std::vector<ExportNoteSegment> segments;
};

// What the notes' files need of the notes reader. Files are read beneath
// the extracted tree `tree` and named by their paths below it.
struct NoteReaders {
  // Every note of the tree with its body.
  std::function<Result<std::vector<ExportNote>>(const std::string& unback_path)> load_notes;
  // A picture attachment as a data URL, "" without one: the picture itself,
  // else its rendition; made once per export and used while `tree` lives.
  std::function<std::function<std::string(const std::string& attachment_id)>(const std::string& unback_path,
                                                                              const ConfinedDir& tree)>
      image_data_urls;
  // The file of another attachment below the tree, "" without one; made once
  // per export and used while `tree` lives.
  std::function<std::function<std::string(const std::string& attachment_id)>(const std::string& unback_path,
                                                                              const ConfinedDir& tree)>
      attachment_files;
};

// The type identifier of note attachments that are never files.
inline constexpr std::string_view kNoteTableUti = "com.apple.notes.table";

// What the preparation needs of the record readers, filled by the caller;
// a hook left empty finds nothing.
struct PayloadReaders {
  // The pictures of the listed avatar keys (repeats allowed), non-empty only.
  std::function<std::map<std::int64_t, Bytes>(const std::string& unback_path, std::span<const std::int64_t> keys)>
      contact_avatars;
  // The file extension of a picture ("png", "jpg").
  std::function<std::string(ByteView picture)> avatar_ext;
  // The file name of a live photo's motion clip beside the photo in the
  // media folder (reached beneath the tree), "" without one.
  std::function<std::string(const ConfinedDir& media, const std::string& directory, const std::string& filename)>
      live_clip_name;
  SmsReaders sms;
  NoteReaders notes;
};

struct PhotoCopies {
  std::map<std::int64_t, std::string> files;  // photo ID -> relative path
  std::map<std::int64_t, std::string> clips;
};
// Copies each photo (only inside the media folder, reached beneath the
// tree) under its original name into "media", and a live photo's clip under
// the same stem.
Result<PhotoCopies> copy_export_photos(std::string_view unback_path, std::string_view chosen_path,
                                       std::string_view payload, const PayloadReaders& readers);

struct NoteFiles {
  std::map<std::int64_t, std::vector<std::string>> images;  // relative paths
  std::map<std::int64_t, std::vector<ImageBlob>> image_data;
  std::map<std::int64_t, std::vector<std::string>> attachments;
  std::map<std::int64_t, std::string> bodies;
};
// Reloads the selected notes (the payload's IDs) with their bodies, saves
// their pictures (unnamed ones numbered across the export) and copies their
// other attachments into "media". A note no longer in the tree gives nothing.
Result<NoteFiles> load_export_notes(std::string_view unback_path, std::string_view chosen_path,
                                    std::string_view payload, const NoteReaders& readers);

// Decodes the payload of the kinds that carry media and copies their files
// into the companion folder of `chosen_path` (created only with the first
// file); every other kind prepares nothing. A copy that fails ends the
// preparation with its error; files copied so far stay.
Result<ExportMedia> decode_export_payload(std::string_view unback_path, std::string_view data_type,
                                          std::string_view chosen_path, std::string_view payload,
                                          const PayloadReaders& readers = {});

// The avatar keys of the payload's contacts that have a picture, in order
// (repeats kept): AvatarID, or ID when that is 0.
Result<std::vector<std::int64_t>> contact_avatar_keys(std::string_view payload);
// Saves each contact's picture once into "avatars" of the companion folder
// of `chosen_path`, named after the contact; avatar key -> relative path.
// No pictures: nothing created.
Result<std::map<std::int64_t, std::string>> save_contact_avatars(std::string_view chosen_path, std::string_view payload,
                                                                 const std::map<std::int64_t, Bytes>& images,
                                                                 const std::function<std::string(ByteView)>& avatar_ext);
// "Last First" trimmed, else the phone, else "contact_<ID>".
std::string contact_display_name(std::string_view last_name, std::string_view first_name, std::string_view phone,
                                 std::int64_t id);

}  // namespace tobrin::unback::export_
