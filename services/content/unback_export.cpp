#include "services/content/unback_export.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "base/paths.h"
#include "base/strings.h"
#include "base/sys_call.h"
#include "services/content/export_replies.h"
#include "services/content/save_dialogs.h"
#include "unback/export/delimited.h"
#include "unback/export/destination.h"
#include "unback/export/media_exporter.h"
#include "unback/export/naming.h"
#include "unback/export/payload_media.h"
#include "unback/export/record_view.h"
#include "unback/export/structured.h"
#include "unback/readers/media/folder_export.h"
#include "unback/readers/media/motion_clips.h"
#include "unback/readers/media/photos.h"
#include "unback/readers/media/voice_memos.h"
#include "unback/readers/notes/note_attachments.h"
#include "unback/readers/notes/note_files.h"
#include "unback/readers/notes/note_store.h"
#include "unback/readers/personal/avatars.h"
#include "unback/readers/personal/health.h"
#include "unback/readers/personal/health_types.h"
#include "unback/readers/personal/privacy.h"
#include "unback/readers/personal/reminders.h"
#include "unback/readers/messages/attachments.h"
#include "unback/workbooks/messages.h"
#include "unback/whatsapp/container.h"
#include "unback/workbooks/contacts.h"
#include "unback/workbooks/health_daily.h"
#include "unback/workbooks/notes.h"
#include "unback/workbooks/one_sheet.h"
#include "unback/workbooks/photos.h"
#include "unback/workbooks/voice_memos.h"

namespace tobrin::services::content {
namespace {

namespace ex = unback::export_;
namespace media = unback::media;
using nlohmann::json;

// The health reader's daily series as the workbooks take it.
unback::workbooks::HealthDailyReader health_daily_reader() {
  return [](const std::string& unback_path, std::int64_t type) -> Result<unback::workbooks::HealthDailySeries> {
    auto [read, done] = unback::personal::read_health_daily(unback_path, type);
    if (!done) return fail(done.error());
    unback::workbooks::HealthDailySeries series{read.Name, read.Identifier, read.Mode,
                                                unback::personal::health_unit_text(read.Unit), read.Scale, {}};
    series.Points.reserve(read.Points.size());
    for (const auto& p : read.Points) series.Points.push_back({p.Date, p.Count, p.Sum, p.Avg, p.Min, p.Max, p.DurationSec});
    return series;
  };
}

// The readers the media preparation of the table exports uses.
ex::PayloadReaders payload_readers();
// The photo workbook's pictures: thumbnails, else a photo's own picture file.
unback::workbooks::PhotoReaders photo_readers();

std::shared_ptr<const unback::notes::NoteAttachmentMap> note_attachment_index(const std::string& unback_path) {
  return std::make_shared<const unback::notes::NoteAttachmentMap>(unback::notes::load_note_attachment_index(unback_path));
}

// The notes reader behind the notes' media of the exports.
ex::NoteReaders note_readers() {
  ex::NoteReaders r;
  r.load_notes = [](const std::string& unback_path) -> Result<std::vector<ex::ExportNote>> {
    const auto notes = TRY(unback::notes::load_notes(unback_path, true, 0));
    std::vector<ex::ExportNote> out;
    out.reserve(notes.size());
    for (const auto& n : notes) {
      ex::ExportNote note{n.ID, n.Body, {}};
      for (const auto& s : n.Segments) note.segments.push_back({s.Type, s.AttachmentID, s.UTI, s.Filename, s.URL});
      out.push_back(std::move(note));
    }
    return out;
  };
  r.image_data_urls = [](const std::string& unback_path,
                         const ConfinedDir& tree) -> std::function<std::string(const std::string&)> {
    return [&tree, index = note_attachment_index(unback_path)](const std::string& id) {
      return unback::notes::find_note_attachment_data_url(tree, id, index.get());
    };
  };
  r.attachment_files = [](const std::string& unback_path,
                          const ConfinedDir& tree) -> std::function<std::string(const std::string&)> {
    return [&tree, index = note_attachment_index(unback_path)](const std::string& id) {
      return unback::notes::resolve_note_attachment_path(tree, id, *index);
    };
  };
  return r;
}

class BuiltKindExporters final : public KindExporters {
 public:
  core::ApiResult messages_workbook(const std::string& unback_path, std::string_view data_type,
                                    std::string_view payload) override {
    return written_reply(unback::workbooks::build_messages_workbook(save_dialogs(), unback_path, data_type, payload,
                                                                    unback::messages::sms_attachment_readers()));
  }
  core::ApiResult contacts_workbook(const std::string& unback_path, std::string_view data_type,
                                    std::string_view payload) override {
    return written_reply(unback::workbooks::build_contacts_workbook(save_dialogs(), unback_path, data_type, payload));
  }
  core::ApiResult photos_workbook(const std::string& unback_path, std::string_view data_type,
                                  std::string_view payload) override {
    return written_reply(
        unback::workbooks::build_photos_workbook(save_dialogs(), unback_path, data_type, payload, photo_readers()));
  }
  core::ApiResult notes_workbook(const std::string& unback_path, std::string_view data_type,
                                 std::string_view payload) override {
    return written_reply(
        unback::workbooks::build_notes_workbook(save_dialogs(), unback_path, data_type, payload, payload_readers()));
  }
  core::ApiResult health_daily_workbook(const std::string& unback_path, std::string_view payload) override {
    return written_reply(
        unback::workbooks::export_health_daily_excel(save_dialogs(), unback_path, payload, health_daily_reader()));
  }
  core::ApiResult health_tables(const std::string& unback_path, std::string_view payload,
                                std::string_view format) override {
    return written_reply(
        unback::workbooks::export_health_tables(save_dialogs(), unback_path, payload, format, health_daily_reader()));
  }
  core::ApiResult sms_html(const std::string& unback_path, std::string_view payload) override {
    return ExportUnbackSMSHtml(unback_path, payload);
  }
  core::ApiResult notes_html(const std::string& unback_path, std::string_view payload) override {
    return ExportUnbackNotes(unback_path, payload);
  }
  core::ApiResult calendar_ics(const std::string& unback_path, std::string_view payload) override {
    return ExportUnbackCalendarICS(unback_path, payload);
  }
  core::ApiResult reminders_ics(const std::string& unback_path, std::string_view payload) override {
    return ExportUnbackRemindersICS(unback_path, payload);
  }
  core::ApiResult contacts_vcf(const std::string& unback_path, std::string_view payload) override {
    return ExportUnbackContactsVCard(unback_path, payload);
  }
  core::ApiResult photos_to_folder(const std::string& unback_path, const json& photos) override {
    auto records = media::photos_from_json(photos);
    if (!records) return core::error_result(records.error());
    return ExportUnbackPhotos(unback_path, *records);
  }
  core::ApiResult voice_memos_to_folder(const std::string& unback_path, const json& memos) override {
    auto records = media::voice_memos_from_json(memos);
    if (!records) return core::error_result(records.error());
    return ExportUnbackVoiceMemos(unback_path, *records);
  }
  Result<json> read_photos(const std::string& unback_path) override {
    json out = json::array();
    for (const auto& p : TRY(media::read_photos(unback_path))) out.push_back(json(to_json_record(p)));
    return out;
  }
  Result<json> read_voice_memos(const std::string& unback_path) override {
    json out = json::array();
    for (const auto& m : TRY(media::read_voice_memos(unback_path))) out.push_back(json(to_json_record(m)));
    return out;
  }
  core::ApiResult wechat_messages(const std::string& unback_path, const std::string& account, const std::string& chat,
                                  std::string_view format) override {
    return ExportUnbackWeChatMessages(unback_path, account, chat, std::string(format));
  }
  core::ApiResult wechat_contacts(const std::string& unback_path, const std::string& account, std::string_view format,
                                  const std::vector<std::string>& user_names) override {
    return ExportUnbackWeChatContacts(unback_path, account, std::string(format), user_names);
  }
  core::ApiResult whatsapp_messages(const std::string& unback_path, const std::string& chat_jid,
                                    std::string_view format) override {
    return ExportUnbackWhatsAppMessages(unback_path, chat_jid, std::string(format));
  }
  ex::RecordLabels labels() override {
    ex::RecordLabels labels;
    labels.reminder_priority = unback::personal::reminder_priority_label;
    labels.call_type = unback::personal::call_type_label;
    labels.jid_user_part = [](std::string_view jid) { return unback::whatsapp::jid_user_part(jid); };
    return labels;
  }
};

// The payload read as the records of the kind, as the table does: not JSON,
// not a list of records or a field of the wrong type is an error.
Result<json> checked_records(std::string_view data_type, std::string_view payload) {
  TRY(ex::build_export_table(data_type, payload, {}, {}));
  return json::parse(payload, nullptr, false);
}

// A chat route's payload: one JSON object, its members found without regard
// to letter case.
class PayloadObject {
 public:
  static Result<PayloadObject> parse(std::string_view payload) {
    auto j = TRY(ex::parse_payload_json(payload));
    if (!j.is_object()) return fail("export payload: not an object", ErrorKind::kMalformed);
    return PayloadObject(std::move(j));
  }
  Result<std::string> text(std::string_view name) const {
    const json* v = member(name);
    if (v == nullptr || v->is_null()) return std::string();
    if (!v->is_string()) return fail("export payload: \"" + std::string(name) + "\" is not a text", ErrorKind::kMalformed);
    return v->get<std::string>();
  }
  Result<std::vector<std::string>> texts(std::string_view name) const {
    const json* v = member(name);
    std::vector<std::string> out;
    if (v == nullptr || v->is_null()) return out;
    if (!v->is_array()) return fail("export payload: \"" + std::string(name) + "\" is not a list", ErrorKind::kMalformed);
    for (const auto& item : *v) {
      if (!item.is_string()) return fail("export payload: \"" + std::string(name) + "\" holds a non-text", ErrorKind::kMalformed);
      out.push_back(item.get<std::string>());
    }
    return out;
  }

 private:
  explicit PayloadObject(json j) : json_(std::move(j)) {}
  const json* member(std::string_view name) const {
    const std::string want = ascii_lower(name);
    for (auto it = json_.begin(); it != json_.end(); ++it)
      if (ascii_lower(it.key()) == want) return &it.value();
    return nullptr;
  }
  json json_;
};

// The readers the media preparation of the table exports uses.
ex::PayloadReaders payload_readers() {
  ex::PayloadReaders r;
  r.contact_avatars = [](const std::string& unback_path, std::span<const std::int64_t> keys) {
    return unback::personal::read_contact_avatar_image(unback_path, keys);
  };
  r.avatar_ext = [](ByteView picture) { return std::string(unback::personal::detect_avatar_ext(picture)); };
  r.live_clip_name = [](const ConfinedDir& media, const std::string& directory, const std::string& filename) {
    return media::live_photo_clip_path(media, directory, filename);
  };
  r.notes = note_readers();
  r.sms = unback::messages::sms_attachment_readers();
  return r;
}

unback::workbooks::PhotoReaders photo_readers() {
  unback::workbooks::PhotoReaders r;
  r.payload = payload_readers();
  r.find_thumbnail = [](const ConfinedDir& media, const std::string& folder) {
    return media::find_photo_thumbnail(media, folder);
  };
  r.image_ext = [](const std::string& path) { return std::string(media::image_file_ext(path)); };
  return r;
}

bool is_table_format(std::string_view format) {
  return format == "csv" || format == "txt" || format == "json" || format == "sql";
}

bool is_existing_non_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::shared_ptr<KindExporters> built_kind_exporters() { return std::make_shared<BuiltKindExporters>(); }

Result<std::string> bundle_export_into_folder(const std::string& path, const std::string& folder) {
  if (trim(path).empty()) return path;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return path;
  auto entries = std::filesystem::directory_iterator(folder, ec);
  if (ec || entries == std::filesystem::directory_iterator()) return path;
  ex::UsedNames used;
  const std::string name = ex::unique_output_name(folder, std::filesystem::path(path).filename().string(), used);
  const std::string target = join_path(folder, name);
  auto moved = sys_call("move " + path + " into " + folder, [&] { return std::rename(path.c_str(), target.c_str()); });
  if (!moved) return fail(moved.error());
  return folder;
}

core::ApiResult finish_export_result(core::ApiResult result) {
  if (result.Status != core::kStatusOk || !result.Data.is_string()) return result;
  const std::string path = result.Data.get<std::string>();
  if (path.empty()) return result;
  // Taken whatever happens next, so a later export to the same name starts afresh.
  const auto folder = ex::take_companion_folder(path);
  if (!folder || !is_existing_non_folder(path)) return result;
  if (auto moved = bundle_export_into_folder(path, *folder)) result.Data = *moved;
  return result;
}

core::ApiResult UnbackExport::ExportUnbackData(const std::string& unback_path, const std::string& data_type,
                                               const std::string& format, const std::string& payload) {
  return finish_export_result(export_unback_dispatch(unback_path, data_type, format, payload));
}

core::ApiResult UnbackExport::export_unback_dispatch(const std::string& unback_path, const std::string& data_type,
                                                     const std::string& format, const std::string& payload) {
  if (data_type == kWeChatMessagesKey || data_type == kWeChatContactsKey || data_type == kWhatsAppMessagesKey) {
    auto object = PayloadObject::parse(payload);
    if (!object) return core::error_result(object.error());
    auto account = object->text(data_type == kWhatsAppMessagesKey ? "ChatJID" : "Account");
    if (!account) return core::error_result(account.error());
    if (data_type == kWhatsAppMessagesKey) return kinds_->whatsapp_messages(unback_path, *account, format);
    if (data_type == kWeChatMessagesKey) {
      auto chat = object->text("UserName");
      if (!chat) return core::error_result(chat.error());
      return kinds_->wechat_messages(unback_path, *account, *chat, format);
    }
    auto names = object->texts("UserNames");
    if (!names) return core::error_result(names.error());
    return kinds_->wechat_contacts(unback_path, *account, format, *names);
  }
  const bool health = data_type == "health";
  if (is_table_format(format))
    return health ? kinds_->health_tables(unback_path, payload, format) : export_table(unback_path, data_type, format, payload);
  if (format == "excel")
    return health ? kinds_->health_daily_workbook(unback_path, payload) : ExportUnbackExcel(unback_path, data_type, payload);
  if (format == "html" && data_type == "sms") return kinds_->sms_html(unback_path, payload);
  if (format == "html" && data_type == "notes") return kinds_->notes_html(unback_path, payload);
  if (format == "ics" && data_type == "calendar") return kinds_->calendar_ics(unback_path, payload);
  if (format == "ics" && data_type == "reminders") return kinds_->reminders_ics(unback_path, payload);
  if (format == "vcf" && data_type == "contacts") return kinds_->contacts_vcf(unback_path, payload);
  if (format == "files" && (data_type == "photos" || data_type == "voicememos")) {
    auto records = checked_records(data_type, payload);
    if (!records) return core::error_result(records.error());
    return data_type == "photos" ? kinds_->photos_to_folder(unback_path, *records)
                                 : kinds_->voice_memos_to_folder(unback_path, *records);
  }
  return core::message_failure("export_type_unsupported");
}

Result<ex::ExportTable> UnbackExport::prepared_table(const std::string& unback_path, const std::string& data_type,
                                                     const std::string& path, const std::string& payload) {
  const auto media = TRY(ex::decode_export_payload(unback_path, data_type, path, payload, payload_readers()));
  return ex::build_export_table(data_type, payload, media, kinds_->labels());
}

core::ApiResult UnbackExport::export_table(const std::string& unback_path, const std::string& data_type,
                                           const std::string& format, const std::string& payload) {
  auto path = ex::ask_export_path(save_dialogs(), ex::default_export_name(data_type, "." + format), format);
  if (!path) return core::error_result(path.error());
  if (path->empty()) return core::ok();
  auto table = prepared_table(unback_path, data_type, *path, payload);
  if (!table) return core::error_result(table.error());
  if (format == "json" || format == "sql") return written_reply(ex::write_structured_export(*path, format, data_type, *table));
  return written_reply(ex::write_delimited_export(*path, format, table->headers, table->rows));
}

core::ApiResult UnbackExport::ExportUnbackExcel(const std::string& unback_path, const std::string& data_type,
                                                const std::string& payload) {
  using Builder = core::ApiResult (KindExporters::*)(const std::string&, std::string_view, std::string_view);
  static constexpr std::pair<std::string_view, Builder> kBuilders[] = {
      {"sms", &KindExporters::messages_workbook},
      {"contacts", &KindExporters::contacts_workbook},
      {"photos", &KindExporters::photos_workbook},
  };
  if (data_type == "notes") return kinds_->notes_workbook(unback_path, data_type, payload);
  for (const auto& [key, builder] : kBuilders) {
    if (data_type != key) continue;
    if (auto checked = checked_records(data_type, payload); !checked) return core::error_result(checked.error());
    return (kinds_.get()->*builder)(unback_path, data_type, payload);
  }
  if (data_type == "voicememos") {
    if (auto checked = checked_records(data_type, payload); !checked) return core::error_result(checked.error());
    return written_reply(unback::workbooks::build_voice_memos_workbook(save_dialogs(), unback_path, data_type, payload));
  }
  auto path = ex::ask_xlsx_path(save_dialogs(), ex::default_export_name(data_type, ".xlsx"));
  if (!path) return core::error_result(path.error());
  if (path->empty()) return core::ok();
  auto table = prepared_table(unback_path, data_type, *path, payload);
  if (!table) return core::error_result(table.error());
  return written_reply(unback::workbooks::write_one_sheet(*path, data_type, std::move(*table)));
}

core::ApiResult UnbackExport::MigrateExportUnback(const std::string& unback_path, const std::string& key) {
  if (key == "contacts") return kinds_->contacts_vcf(unback_path, "");
  if (key == "calendar") return kinds_->calendar_ics(unback_path, "");
  if (key == "reminders") return kinds_->reminders_ics(unback_path, "");
  if (key == "photos" || key == "voicememos") {
    const bool photos = key == "photos";
    auto records = photos ? kinds_->read_photos(unback_path) : kinds_->read_voice_memos(unback_path);
    if (!records) return core::error_result(records.error());
    return photos ? kinds_->photos_to_folder(unback_path, *records) : kinds_->voice_memos_to_folder(unback_path, *records);
  }
  return core::message_failure("migration_type_unknown");
}

}  // namespace tobrin::services::content
