#include "unback/readers/personal/reminders.h"

#include <fnmatch.h>

#include <algorithm>
#include <ctime>

#include "base/confined_dir.h"
#include "base/paths.h"
#include "base/reference_date.h"
#include "i18n/catalogue.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_paths.h"
#include "unback/export/destination.h"
#include "unback/export/naming.h"
#include "unback/readers/personal/calendar.h"
#include "unback/readers/personal/ics_text.h"
#include "unback/readers/personal/payload_rows.h"

namespace tobrin::unback::personal {
namespace {

constexpr std::string_view kRemindersQuery =
    "SELECT r.Z_PK, IFNULL(r.ZTITLE, ''), IFNULL(r.ZNOTES, ''), IFNULL(l.ZNAME, ''), IFNULL(r.ZCOMPLETED, 0), "
    "IFNULL(r.ZFLAGGED, 0), IFNULL(r.ZPRIORITY, 0), IFNULL(r.ZDUEDATE, 0), IFNULL(r.ZCREATIONDATE, 0), "
    "IFNULL(r.ZCOMPLETIONDATE, 0) "
    "FROM ZREMCDREMINDER r LEFT JOIN ZREMCDBASELIST l ON l.Z_PK = r.ZLIST "
    "WHERE IFNULL(r.ZMARKEDFORDELETION, 0) = 0 ORDER BY r.Z_PK";

// The iCalendar range of PRIORITY.
constexpr std::int64_t kMaxIcsPriority = 9;

std::int64_t positive_time(double seconds) { return seconds > 0 ? unix_from_2001(seconds) : 0; }

void append_time_line(std::string& out, std::string_view prefix, std::int64_t seconds) {
  if (seconds <= 0) return;
  if (const std::string t = format_ics_date_time(seconds); !t.empty()) append_ics_line(out, prefix, t);
}

}  // namespace

Reminder reminder_from(const export_::RecordView& r) {
  return {r.integer("ID"),      r.text("Title"),      r.text("Notes"), r.text("List"),
          r.flag("Completed"),  r.flag("Flagged"),    r.integer("Priority"), r.integer("Due"),
          r.integer("Created"), r.integer("CompletedAt")};
}

Result<std::vector<Reminder>> read_reminder_store(const std::string& unback_path, std::string_view rel) {
  return common::read_tree_data<std::vector<Reminder>>(unback_path, rel, [](sqlite::Database& db) -> Result<std::vector<Reminder>> {
    std::vector<Reminder> out;
    auto st = TRY(db.prepare(kRemindersQuery));
    while (TRY(st.step())) {
      common::RowScan row(st);
      Reminder r;
      r.ID = row.integer();
      r.Title = row.text();
      r.Notes = row.text();
      r.List = row.text();
      r.Completed = row.integer() != 0;
      r.Flagged = row.integer() != 0;
      r.Priority = row.integer();
      const double due = row.real();
      const double created = row.real();
      const double completed_at = row.real();
      if (!row.ok()) continue;
      r.Due = positive_time(due);
      r.Created = positive_time(created);
      r.CompletedAt = positive_time(completed_at);
      out.push_back(std::move(r));
    }
    return out;
  });
}

std::vector<std::string> reminder_store_files(const std::string& unback_path) {
  auto tree = ConfinedDir::open(unback_path);
  if (!tree) return {};
  auto entries = tree->list(common::tree::kReminderStoresDir);
  if (!entries) return {};
  const std::string pattern(common::tree::kReminderStorePattern);
  std::vector<std::string> files;
  for (const ConfinedEntry& e : *entries) {
    // The pattern applies to the file names only, so the tree's own path may hold any character.
    if (::fnmatch(pattern.c_str(), e.name.c_str(), FNM_PERIOD) == 0)
      files.push_back(join_path(common::tree::kReminderStoresDir, e.name));
  }
  return files;
}

Result<std::vector<Reminder>> read_all_reminders(const std::string& unback_path) {
  std::vector<Reminder> out;
  for (const auto& rel : reminder_store_files(unback_path)) {
    auto store = TRY(read_reminder_store(unback_path, rel));
    out.insert(out.end(), std::make_move_iterator(store.begin()), std::make_move_iterator(store.end()));
  }
  return out;
}


std::string write_ics_todos(const std::vector<Reminder>& reminders) {
  const std::string stamp = format_ics_date_time(std::time(nullptr));
  IcsUids uids("reminder-");
  std::string out(kIcsHeader);
  for (const auto& r : reminders) {
    out += "BEGIN:VTODO\r\n";
    append_ics_line(out, "UID:", uids.next(r.ID));
    append_ics_line(out, "DTSTAMP:", stamp);
    append_time_line(out, "CREATED:", r.Created);
    append_ics_line(out, "SUMMARY:", ics_escape(r.Title));
    if (!r.Notes.empty()) append_ics_line(out, "DESCRIPTION:", ics_escape(r.Notes));
    if (!r.List.empty()) append_ics_line(out, "CATEGORIES:", ics_escape(r.List));
    append_time_line(out, "DUE:", r.Due);
    if (r.Priority > 0) append_ics_line(out, "PRIORITY:", std::to_string(std::min(r.Priority, kMaxIcsPriority)));
    out += r.Completed ? "STATUS:COMPLETED\r\n" : "STATUS:NEEDS-ACTION\r\n";
    if (r.Completed) append_time_line(out, "COMPLETED:", r.CompletedAt);
    out += "END:VTODO\r\n";
  }
  out += kIcsFooter;
  return out;
}

Result<export_::Written> export_reminders_ics(export_::Destination& to, const std::string& unback_path,
                                              std::string_view payload) {
  const auto reminders = TRY(parse_json_rows<Reminder>(payload, reminder_from, [&]() -> Result<std::vector<Reminder>> {
    return read_all_reminders(unback_path);
  }));
  return export_::save_text_file(to, export_::default_export_name("reminders", ".ics"),
                                 i18n::localize("export_reminders_title"), i18n::localize("export_ics_filter"), "*.ics",
                                 write_ics_todos(reminders));
}

std::string reminder_priority_label(std::int64_t priority) {
  if (priority == 0) return i18n::localize("export_reminder_priority_none");
  if (priority <= 1) return i18n::localize("export_reminder_priority_high");
  if (priority <= 5) return i18n::localize("export_reminder_priority_medium");
  return i18n::localize("export_reminder_priority_low");
}

}  // namespace tobrin::unback::personal
