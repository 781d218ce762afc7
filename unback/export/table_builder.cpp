#include "unback/export/table_builder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "base/paths.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "i18n/catalogue.h"
#include "unback/export/labels.h"
#include "unback/export/naming.h"
#include "unback/export/row_formatters.h"
#include "unback/export/structured.h"

namespace tobrin::unback::export_ {
namespace {

using Keys = std::vector<std::string>;
using Label = std::string (*)(std::string_view);

std::string L(std::string_view key) { return i18n::localize(key); }

template <class Map>
std::string entry(const Map& map, std::int64_t key) {
  const auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

std::vector<LabelledValue> labelled(const RecordView& r, std::string_view key) {
  std::vector<LabelledValue> out;
  for (const auto& f : r.list(key)) out.push_back({f.text("Label"), f.text("Value")});
  return out;
}

// Halves up; NaN, negative and huge values are clamped (a cast would be undefined).
std::int64_t rounded_seconds(double seconds) {
  const double r = seconds + 0.5;
  if (!(r >= 0)) return 0;
  if (r >= 9.2e18) return INT64_MAX;
  return static_cast<std::int64_t>(r);
}

// One kind: its header keys and its rows.
struct Kind {
  std::string_view key;
  Keys header_keys;
  void (*rows)(Rows& out, const std::vector<RecordView>& records, const ExportMedia& media, const RecordLabels& labels);
};

void sms_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia& media, const RecordLabels&) {
  for (const auto& r : records) {
    std::vector<AttachmentRef> attachments;
    for (const auto& a : r.list("Attachments")) attachments.push_back({a.integer("ID"), a.text("Filename"), a.flag("IsImage")});
    out.push_back({format_unix_date_time(r.integer("Date")), r.text("Peer"), r.text("Sender"),
                   L(r.flag("IsFromMe") ? "export_send" : "export_receive"), r.text("Text"),
                   join_localized_labels(attachments, media.sms_attachments)});
  }
}

void notes_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia& media, const RecordLabels&) {
  for (const auto& r : records) {
    const std::int64_t id = r.integer("ID");
    std::string content = entry(media.note_bodies, id);
    if (content.empty()) content = r.text("Body");
    if (content.empty()) content = r.text("Snippet");
    const auto images = media.note_images.find(id);
    const auto files = media.note_attachments.find(id);
    out.push_back({r.text("Title"), format_unix_date_time(r.integer("Modified")), content,
                   images == media.note_images.end() ? "" : join(images->second, "; "),
                   files == media.note_attachments.end() ? "" : join(files->second, "; ")});
  }
}

void contacts_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia& media, const RecordLabels&) {
  for (const auto& r : records) {
    std::string phone = join_labelled_lines(labelled(r, "Phones"), false);
    if (phone.empty()) phone = r.text("Phone");
    const std::int64_t avatar_key = r.integer("AvatarID") != 0 ? r.integer("AvatarID") : r.integer("ID");
    out.push_back({std::string(trim_unicode_space(r.text("LastName") + " " + r.text("FirstName"))), r.text("Nickname"),
                   r.text("Organization"), r.text("JobTitle"), r.text("Department"), phone,
                   join_labelled_lines(labelled(r, "Emails"), false), join_labelled_lines(labelled(r, "URLs"), false),
                   join_labelled_lines(labelled(r, "Addresses"), true), r.text("Note"),
                   entry(media.contact_avatars, avatar_key)});
  }
}

void calendar_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia&, const RecordLabels&) {
  for (const auto& r : records) {
    const std::int64_t start = r.integer("Start"), end = r.integer("End");
    // An all-day event is its first and last date, the same wherever it is read.
    const bool all_day = r.flag("AllDay");
    out.push_back({L(r.flag("IsUser") ? "export_calendar_local" : "export_calendar_system"), r.text("Title"),
                   all_day ? format_unix_date_utc(start) : format_unix_date_time(start),
                   all_day ? (end > 0 ? format_unix_date_utc(all_day_last_moment(start, end)) : "") : format_unix_date_time(end),
                   r.text("Notes")});
  }
}

void reminders_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia&, const RecordLabels& labels) {
  for (const auto& r : records)
    out.push_back({r.text("List"), r.text("Title"), r.text("Notes"),
                   L(r.flag("Completed") ? "export_reminder_done" : "export_reminder_open"),
                   labels.reminder_priority ? labels.reminder_priority(r.integer("Priority")) : std::string(),
                   format_unix_date_time(r.integer("Due")), format_unix_date_time(r.integer("Created"))});
}

void tcc_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia&, const RecordLabels&) {
  for (const auto& r : records) {
    const std::string service = r.text("Service");
    const std::string_view key = permission_service_key(service);
    std::string app = r.text("ClientName");
    if (app.empty()) app = r.text("Client");
    out.push_back({key.empty() ? service : L(key), app, code_label(r.integer("AuthValue")),
                   format_unix_date_time(r.integer("LastModified"))});
  }
}

void safari_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia&, const RecordLabels&) {
  for (const auto& r : records) out.push_back({r.text("Title"), r.text("URL")});
}

void safari_history_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia&, const RecordLabels&) {
  for (const auto& r : records) out.push_back({r.text("Title"), r.text("URL"), format_unix_date_time(r.integer("VisitTime"))});
}

void safari_tabs_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia&, const RecordLabels&) {
  for (const auto& r : records) out.push_back({r.text("Title"), r.text("URL"), r.text("Folder"), yes_no_label(r.integer("Hidden"))});
}

void call_history_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia&, const RecordLabels& labels) {
  for (const auto& r : records) {
    const char* direction = r.integer("Originated") != 0 ? "export_call_outgoing"
                            : r.integer("Answered") != 0 ? "export_call_incoming"
                                                         : "export_call_missed";
    out.push_back({r.text("Address"), r.text("Name"), L(direction),
                   labels.call_type ? labels.call_type(r.integer("CallType")) : std::string(),
                   format_duration(r.integer("Duration")), format_unix_date_time_long(r.integer("Date"))});
  }
}

void whatsapp_call_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia&, const RecordLabels& labels) {
  const auto facts = [](const RecordView& v) {
    return CallFacts{v.flag("Incoming"), v.flag("Missed"), v.flag("Video"), v.integer("Duration"), v.integer("Time")};
  };
  for (const auto& call : records) {
    const auto details = call.list("Details");
    if (details.empty()) append_whatsapp_call_row(out, call, facts(call), labels);
    for (const auto& d : details) append_whatsapp_call_row(out, call, facts(d), labels);
  }
}

void installed_apps_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia&, const RecordLabels&) {
  for (const auto& r : records) out.push_back({r.text("DisplayName"), r.text("BundleID"), r.text("Version"), r.text("AppType")});
}

void home_screen_rows(Rows& out, const std::vector<RecordView>& layouts, const ExportMedia&, const RecordLabels&) {
  for (const auto& layout : layouts) {
    append_home_screen_rows(out, layout.list("Dock"), L("export_homescreen_dock"), "");
    for (const auto& page : layout.list("Pages")) append_home_screen_rows(out, page.list("Items"), L("export_homescreen_page"), "");
  }
}

void keychain_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia&, const RecordLabels&) {
  for (const auto& r : records)
    out.push_back({r.text("Class"), r.text("Service"), r.text("Account"), r.text("Secret"), r.text("Label"),
                   r.text("AccessGroup"), r.text("Protection")});
}

void accounts_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia&, const RecordLabels&) {
  for (const auto& r : records) {
    const std::string owner = r.text("OwningName");
    out.push_back({r.text("Description"), r.text("Username"), r.text("Type"), r.text("TypeID"),
                   owner.empty() ? r.text("OwningBundle") : owner + " (" + r.text("OwningBundle") + ")",
                   yes_no_label(r.integer("Active")), yes_no_label(r.integer("Authenticated")),
                   yes_no_label(r.integer("Visible"))});
  }
}

void photos_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia& media, const RecordLabels&) {
  for (const auto& r : records) {
    const std::int64_t id = r.integer("ID");
    std::string name = r.text("OriginalName");
    if (name.empty()) name = r.text("Filename");
    std::string file = entry(media.photo_files, id);
    if (file.empty()) {
      std::string joined = join_path(r.text("Directory"), r.text("Filename"));
      std::replace(joined.begin(), joined.end(), '\\', '/');
      file = clean_path(joined);
    }
    const std::int64_t width = r.integer("Width");
    const std::int64_t height = r.integer("Height");
    const double duration = r.real("Duration");
    out.push_back({name, file, entry(media.live_clips, id), r.text("Directory"),
                   format_unix_date_time_long(r.integer("Date")),
                   L(r.integer("Kind") == 1 ? "export_photo_kind_video" : "export_photo_kind_photo"),
                   width > 0 && height > 0 ? fmt::format("{}\xC3\x97{}", width, height) : "",
                   format_byte_size(r.integer("Size")), duration > 0 ? format_duration(rounded_seconds(duration)) : "",
                   r.flag("IsLive") ? L("export_photo_live") : ""});
  }
}

void voice_memo_rows(Rows& out, const std::vector<RecordView>& records, const ExportMedia& media, const RecordLabels&) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    std::string file = i < media.voice_memo_files.size() ? media.voice_memo_files[i] : "";
    if (file.empty()) file = r.text("Path");
    out.push_back({r.text("Title"), r.text("Folder"), format_duration(rounded_seconds(r.real("Duration"))),
                   format_unix_date_time_long(r.integer("Date")), file});
  }
}

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"sms", {"export_time", "export_sms_peer", "export_sender", "export_direction", "export_content", "export_attachment"},
       sms_rows},
      {"notes", {"export_title", "export_last_modified", "export_content", "export_image", "export_attachment"}, notes_rows},
      {"contacts",
       {"export_name", "export_nickname", "export_company", "export_job_title", "export_department", "export_phone",
        "export_email", "export_url", "export_address", "export_note", "export_avatar"},
       contacts_rows},
      {"calendar", {"export_calendar_kind", "export_title", "export_start_time", "export_end_time", "export_notes"}, calendar_rows},
      {"reminders",
       {"export_reminder_list", "export_title", "export_notes", "export_reminder_status", "export_reminder_priority",
        "export_reminder_due", "export_reminder_created"},
       reminders_rows},
      {"tcc", {"export_permission", "export_app", "export_status", "export_last_modified"}, tcc_rows},
      {"safari", {"export_title", "export_url"}, safari_rows},
      {"safari-history", {"export_title", "export_url", "export_visit_time"}, safari_history_rows},
      {"safari-tabs", {"export_title", "export_url", "export_safari_folder", "export_hidden"}, safari_tabs_rows},
      {"callhistory",
       {"export_number", "export_name", "export_direction", "export_type", "export_duration", "export_time"},
       call_history_rows},
      {"whatsapp-calls",
       {"export_number", "export_name", "export_direction", "export_type", "export_duration", "export_time"},
       whatsapp_call_rows},
      {"installed-apps", {"export_app_name", "export_bundle_id", "export_version", "export_type"}, installed_apps_rows},
      {"homescreen",
       {"export_area", "export_page", "export_row", "export_column", "export_name", "export_bundle_id", "export_type",
        "export_parent"},
       home_screen_rows},
      {"keychain",
       {"export_class", "export_service", "export_account", "export_secret", "export_label", "export_access_group",
        "export_protection"},
       keychain_rows},
      {"accounts",
       {"export_account", "export_username", "export_type", "export_type_id", "export_owning_app", "export_enabled",
        "export_authenticated", "export_visible"},
       accounts_rows},
      {"photos",
       {"export_photo_name", "export_photo_file", "export_photo_motion", "export_photo_folder", "export_time",
        "export_type", "export_photo_size", "export_photo_bytes", "export_photo_duration", "export_photo_live"},
       photos_rows},
      {"voicememos",
       {"export_title", "export_voicememo_folder", "export_voicememo_duration", "export_time", "export_voicememo_file"},
       voice_memo_rows},
  };
  return k;
}

// The builder's working lists; publish() hands them over on every return.
struct TableInProgress {
  Keys header_keys;
  std::vector<std::string> headers;
  Rows rows;
  ExportTable publish() { return ExportTable{std::move(header_keys), std::move(headers), std::move(rows)}; }
};

}  // namespace

std::string_view permission_service_key(std::string_view service) {
  static const std::map<std::string_view, std::string_view, std::less<>> table = {
      {"kTCCServiceCamera", "export_tcc_camera"},
      {"kTCCServicePhotos", "export_tcc_photos"},
      {"kTCCServicePhotosAdd", "export_tcc_photos_add"},
      {"kTCCServiceMicrophone", "export_tcc_microphone"},
      {"kTCCServiceAddressBook", "export_tcc_contacts"},
      {"kTCCServiceCalendar", "export_tcc_calendar"},
      {"kTCCServiceReminders", "export_tcc_reminders"},
      {"kTCCServiceLocation", "export_tcc_location"},
      {"kTCCServiceBluetoothAlways", "export_tcc_bluetooth"},
      {"kTCCServiceBluetoothPeripheral", "export_tcc_bluetooth"},
      {"kTCCServiceBluetoothWhileInUse", "export_tcc_bluetooth_while_in_use"},
      {"kTCCServiceMediaLibrary", "export_tcc_media_library"},
      {"kTCCServiceMotion", "export_tcc_motion"},
      {"kTCCServiceSpeechRecognition", "export_tcc_speech_recognition"},
      {"kTCCServiceWillow", "export_tcc_home"},
      {"kTCCServiceScreenCapture", "export_tcc_screen_capture"},
      {"kTCCServiceAccessibility", "export_tcc_accessibility"},
      {"kTCCServiceUbiquity", "export_tcc_ubiquity"},
      {"kTCCServiceShareKit", "export_tcc_sharing"},
      {"kTCCServiceWebKitIntelligentTrackingPrevention", "export_tcc_webkit_tracking"},
      {"kTCCServiceUserTracking", "export_tcc_user_tracking"},
      {"kTCCServiceSensorKitFallDetection", "export_tcc_fall_detection"},
      {"kTCCServiceExposureNotification", "export_tcc_exposure_notification"},
      {"kTCCServiceFaceID", "export_tcc_face_id"},
      {"kTCCServiceNearbyInteraction", "export_tcc_nearby_interaction"},
      {"kTCCServiceFocusStatus", "export_tcc_focus_status"},
      {"kTCCServiceSystemPolicyDesktopFolder", "export_tcc_desktop_folder"},
      {"kTCCServiceSystemPolicyDocumentsFolder", "export_tcc_documents_folder"},
      {"kTCCServiceSystemPolicyDownloadsFolder", "export_tcc_downloads_folder"},
      {"kTCCServiceSystemPolicyNetworkVolumes", "export_tcc_network_volumes"},
      {"kTCCServiceSystemPolicyRemovableVolumes", "export_tcc_removable_volumes"},
      {"kTCCServiceSystemPolicySysAdminFiles", "export_tcc_sys_admin_files"},
  };
  const auto it = table.find(service);
  return it == table.end() ? std::string_view() : it->second;
}

Result<ExportTable> build_export_table(std::string_view data_type, std::string_view payload,
                                       const ExportMedia& media, const RecordLabels& labels) {
  const auto& all = kinds();
  const auto kind = std::find_if(all.begin(), all.end(), [&](const Kind& k) { return k.key == data_type; });
  if (kind == all.end()) return fail("export table: unknown data type \"" + std::string(data_type) + "\"");
  TableInProgress table;
  const auto json = nlohmann::json::parse(payload, nullptr, false);
  if (json.is_discarded()) return fail("export table: the payload is not valid JSON", ErrorKind::kMalformed);
  const auto records = payload_records(json, "payload");
  if (!records) return fail("export table: " + records.error().text(), ErrorKind::kMalformed);
  table.header_keys = kind->header_keys;
  table.headers = localize_headers(table.header_keys);
  kind->rows(table.rows, *records, media, labels);
  if (auto read = payload_status(*records); !read) return fail("export table: " + read.error().text(), ErrorKind::kMalformed);
  return table.publish();
}

}  // namespace tobrin::unback::export_
