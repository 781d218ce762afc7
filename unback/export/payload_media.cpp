/*
 * Takes the JSON payload of an export and puts the media its records refer to beside the chosen
 * export file. decode_export_payload picks the branch for the data type; apart from text messages,
 * which copy_sms_attachments handles, the records are read through with_records. Sources are
 * opened beneath folders of unback_path, and a MediaExporter made from the chosen path writes the
 * copies. A source that cannot be used is left out or leaves an empty text, while an error from a
 * record's status or from the exporter ends the whole call.
 */
#include "unback/export/payload_media.h"

#include <set>

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "base/utf8.h"
#include "i18n/catalogue.h"
#include "unback/common/data_urls.h"
#include "unback/common/media_sniff.h"
#include "unback/common/resolve_inside.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/export/media_exporter.h"
#include "unback/export/record_view.h"

namespace tobrin::unback::export_ {
namespace {

constexpr std::string_view kDefaultAudioExtension = ".m4a";

std::string_view last_element(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

// The extension of a file name from its last dot, dot included; "" without one.
std::string_view extension_of(std::string_view name) {
  // The last dot decides: "a.tar.gz" gives ".gz", and a name whose only dot comes first is all
  // extension. The result is a view into the name and must not outlive it.
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Returns one text per memo in the order of the memos, so a caller can match them by position. A
// memo without a usable path, or a recordings folder that did not open, gives an empty text
// instead of shortening the list.
Result<std::vector<std::string>> copy_voice_memos(std::string_view unback_path, const std::vector<RecordView>& memos,
                                                  MediaExporter& media) {
  const auto folder = common::open_tree_folder(unback_path, common::tree::kVoiceMemoRecordingsDir);
  const std::string fallback = i18n::localize("export_voicememo_default_name");
  std::vector<std::string> out;
  out.reserve(memos.size());
  for (const auto& memo : memos) {
    const std::string path = memo.text("Path");
    // Only the last element of the stored path is kept, so "/x/y/a.m4a" is looked up as "a.m4a"
    // directly in the recordings folder.
    const std::string_view element = last_element(trim(path));
    const auto source = common::relative_inside(element);
    std::string copied;
    if (!trim(path).empty() && folder && source && !source->empty()) {
      std::string_view ext = extension_of(element);
      if (ext.empty()) ext = kDefaultAudioExtension;
      const std::string title = memo.text("Title");
      const std::string fallback_name = fallback + std::string(ext);
      // A blank title is tested before cleaning, because with its extension it would become
      // ".m4a", which is not empty and so would not bring in the fallback. The extension is added
      // before cleaning so that the length cut can keep it.
      const std::string name =
          trim(title).empty() ? fallback_name : sanitize_file_name(title + std::string(ext), fallback_name);
      // Field reads return plain values; their errors show up in the status. Asking here stops a
      // bad record before a file is written for it.
      TRY(memo.status());
      copied = TRY(media.copy(kMediaFolder, name, *folder, *source));
    }
    out.push_back(std::move(copied));
  }
  return out;
}

// AvatarID 7 with ID 3 gives 7; AvatarID 0 gives 3. The keys asked for and the images looked up
// later both come from here and must agree.
std::int64_t avatar_key_of(const RecordView& c) {
  const std::int64_t avatar = c.integer("AvatarID");
  return avatar != 0 ? avatar : c.integer("ID");
}

// Parses the payload, hands its records to f and returns what f returns, which must be a Result.
// The status of the records is asked after f, since reading fields is what can set it; an error
// there replaces f's result, even when f has already written files.
template <class F>
auto with_records(std::string_view payload, F&& f) -> decltype(f(std::vector<RecordView>())) {
  const auto json = TRY(parse_payload_json(payload));
  const auto records = TRY(payload_records(json, "export payload"));
  auto out = f(records);
  TRY(payload_status(records));
  return out;
}

}  // namespace

std::string contact_display_name(std::string_view last_name, std::string_view first_name, std::string_view phone,
                                 std::int64_t id) {
  // Trimming the joined text removes the blank left by an empty part. With both names empty the
  // phone is used, and without that an id of 5 gives "contact_5".
  const std::string name(trim_unicode_space(std::string(last_name) + " " + std::string(first_name)));
  if (!name.empty()) return name;
  if (!phone.empty()) return std::string(phone);
  return "contact_" + std::to_string(id);
}

Result<std::vector<std::int64_t>> contact_avatar_keys(std::string_view payload) {
  return with_records(payload, [](const std::vector<RecordView>& contacts) -> Result<std::vector<std::int64_t>> {
    std::vector<std::int64_t> keys;
    for (const auto& c : contacts)
      if (c.flag("HasAvatar")) keys.push_back(avatar_key_of(c));
    return keys;
  });
}

Result<std::map<std::int64_t, std::string>> save_contact_avatars(std::string_view chosen_path, std::string_view payload,
                                                                 const std::map<std::int64_t, Bytes>& images,
                                                                 const std::function<std::string(ByteView)>& avatar_ext) {
  using Saved = std::map<std::int64_t, std::string>;
  if (images.empty() || !avatar_ext) return Saved();
  return with_records(payload, [&](const std::vector<RecordView>& contacts) -> Result<Saved> {
    Saved out;
    MediaExporter media(chosen_path);
    for (const auto& c : contacts) {
      if (!c.flag("HasAvatar")) continue;
      const std::int64_t key = avatar_key_of(c);
      const auto image = images.find(key);
      // Contacts sharing a key share one file, named after the first of them that is saved.
      if (out.contains(key) || image == images.end() || image->second.empty()) continue;
      const std::string name =
          contact_display_name(c.text("LastName"), c.text("FirstName"), c.text("Phone"), c.integer("ID")) + "." +
          avatar_ext(image->second);
      TRY(c.status());
      std::string rel = TRY(media.save(kAvatarsFolder, name, image->second));
      if (!rel.empty()) out.emplace(key, std::move(rel));
    }
    return out;
  });
}

Result<PhotoCopies> copy_export_photos(std::string_view unback_path, std::string_view chosen_path,
                                       std::string_view payload, const PayloadReaders& readers) {
  return with_records(payload, [&](const std::vector<RecordView>& photos) -> Result<PhotoCopies> {
    PhotoCopies out;
    if (photos.empty()) return out;
    MediaExporter media(chosen_path);
    const auto root = common::open_tree_folder(unback_path, common::tree::kMediaDir);
    // Without the media folder the result is empty, not an error.
    if (!root) return out;
    for (const auto& p : photos) {
      const std::int64_t id = p.integer("ID");
      const std::string directory = p.text("Directory");
      const std::string filename = p.text("Filename");
      // The slash is added only after a directory; with an empty one the path would begin with
      // "/".
      const auto source = common::relative_inside(directory.empty() ? filename : directory + "/" + filename);
      if (!source) continue;
      const std::string original(trim_unicode_space(p.text("OriginalName")));
      const std::string name = common::name_for_image_bytes(original.empty() ? filename : original,
                                                            common::read_tree_file_head(*root, *source, common::kSniffLength));
      TRY(p.status());
      std::string copied = TRY(media.copy(kMediaFolder, name, *root, *source));
      if (!copied.empty()) out.files.emplace(id, std::move(copied));
      if (!p.flag("IsLive") || !readers.live_clip_name) continue;
      const std::string clip = readers.live_clip_name(*root, directory, filename);
      if (clip.empty()) continue;
      const auto clip_source = common::relative_inside(directory.empty() ? clip : directory + "/" + clip);
      if (!clip_source) continue;
      // The clip takes the photo's name and its own extension: "Beach.heic" with the clip
      // "IMG_1.MOV" asks for "Beach.MOV".
      const std::string clip_name =
          std::string(name.substr(0, name.size() - extension_of(name).size())) + std::string(extension_of(clip));
      // Asked again because IsLive was read after the first check.
      TRY(p.status());
      std::string clip_copy = TRY(media.copy(kMediaFolder, clip_name, *root, *clip_source));
      if (!clip_copy.empty()) out.clips.emplace(id, std::move(clip_copy));
    }
    return out;
  });
}

// The payload only says which notes are wanted; their bodies and segments come from the readers.
// Links and copied files of a note go into one list, in segment order.
Result<NoteFiles> load_export_notes(std::string_view unback_path, std::string_view chosen_path,
                                    std::string_view payload, const NoteReaders& readers) {
  const auto selected = TRY(with_records(payload, [](const std::vector<RecordView>& notes) -> Result<std::set<std::int64_t>> {
    std::set<std::int64_t> ids;
    for (const auto& n : notes) ids.insert(n.integer("ID"));
    return ids;
  }));
  NoteFiles out;
  if (selected.empty() || !readers.load_notes) return out;
  const std::string root(unback_path);
  const auto notes = TRY(readers.load_notes(root));
  if (notes.empty()) return out;
  const auto tree = TRY(common::open_tree_folder(root, ""));
  MediaExporter media(chosen_path);
  // Both readers are optional. A missing one leaves an empty function, which has to be tested
  // before each call.
  const auto attachment_file = readers.attachment_files ? readers.attachment_files(root, tree)
                                                        : std::function<std::string(const std::string&)>();
  const auto image_data_url =
      readers.image_data_urls ? readers.image_data_urls(root, tree) : std::function<std::string(const std::string&)>();
  int numbered = 0;
  for (const auto& note : notes) {
    if (!selected.contains(note.id)) continue;
    if (!note.body.empty()) out.bodies[note.id] = note.body;
    for (const auto& segment : note.segments) {
      if (segment.attachment_id.empty() || segment.type == "table" || segment.uti == kNoteTableUti) continue;
      // A web link has no file: its address is what the note holds.
      if (!segment.url.empty()) {
        out.attachments[note.id].push_back(segment.url);
        continue;
      }
      if (segment.type == "image") {
        if (!image_data_url) continue;
        auto image = common::decode_data_url(image_data_url(segment.attachment_id));
        if (!image || image->bytes.empty()) continue;
        // Named images count too, and the count runs on across notes: if the second of three has a
        // file name, the others become note_image_1 and note_image_3.
        ++numbered;
        const std::string name = segment.filename.empty()
                                     ? "note_image_" + std::to_string(numbered) + image->extension
                                     : common::name_for_image_bytes(segment.filename, image->bytes);
        std::string rel = TRY(media.save(kMediaFolder, name, image->bytes));
        if (rel.empty()) continue;
        // Path and bytes are added together, so the same index in both lists means the same image.
        // The bytes are moved only now, after save has read them.
        out.images[note.id].push_back(std::move(rel));
        out.image_data[note.id].push_back(ImageBlob{std::move(image->bytes), std::move(image->extension)});
        continue;
      }
      const std::string path = attachment_file ? attachment_file(segment.attachment_id) : "";
      if (path.empty()) continue;
      const std::string name = segment.filename.empty() ? std::string(last_element(path)) : segment.filename;
      std::string rel = TRY(media.copy(kMediaFolder, name, tree, path));
      if (!rel.empty()) out.attachments[note.id].push_back(std::move(rel));
    }
  }
  return out;
}

Result<ExportMedia> decode_export_payload(std::string_view unback_path, std::string_view data_type,
                                          std::string_view chosen_path, std::string_view payload,
                                          const PayloadReaders& readers) {
  ExportMedia out;
  if (data_type == "notes") {
    auto notes = TRY(load_export_notes(unback_path, chosen_path, payload, readers.notes));
    out.note_images = std::move(notes.images);
    out.note_image_data = std::move(notes.image_data);
    out.note_attachments = std::move(notes.attachments);
    out.note_bodies = std::move(notes.bodies);
    return out;
  }
  if (data_type == "contacts") {
    // The keys are collected first so that the reader is asked just for the avatars of these
    // contacts.
    const auto keys = TRY(contact_avatar_keys(payload));
    if (keys.empty() || !readers.contact_avatars) return out;
    const auto images = readers.contact_avatars(std::string(unback_path), keys);
    out.contact_avatars = TRY(save_contact_avatars(chosen_path, payload, images, readers.avatar_ext));
    return out;
  }
  if (data_type == "sms") {
    out.sms_attachments = TRY(copy_sms_attachments(std::string(unback_path), chosen_path, payload, readers.sms));
    return out;
  }
  if (data_type == "photos") {
    auto copies = TRY(copy_export_photos(unback_path, chosen_path, payload, readers));
    out.photo_files = std::move(copies.files);
    out.live_clips = std::move(copies.clips);
    return out;
  }
  // A data type without media is not an error: it gives an empty result and its payload is not
  // parsed here.
  if (data_type != "voicememos") return out;
  out.voice_memo_files = TRY(with_records(payload, [&](const std::vector<RecordView>& memos) {
    MediaExporter media(chosen_path);
    return copy_voice_memos(unback_path, memos, media);
  }));
  return out;
}

}  // namespace tobrin::unback::export_
