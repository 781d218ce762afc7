#include "unback/readers/personal/calendar.h"

#include <cmath>
#include <ctime>

#include "base/reference_date.h"
#include "i18n/catalogue.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_paths.h"
#include "unback/export/destination.h"
#include "unback/export/naming.h"
#include "unback/readers/personal/ics_text.h"
#include "unback/readers/personal/payload_rows.h"

namespace tobrin::unback::personal {
namespace {

// Kind 1: an event of the store that lives on the device (store type 0).
constexpr std::string_view kEventsQuery =
    "SELECT ci.ROWID, IFNULL(ci.summary, ''), ci.start_date, ci.end_date, IFNULL(ci.description, ''), "
    "CASE WHEN s.type = 0 THEN 1 ELSE 0 END, IFNULL(ci.all_day, 0) "
    "FROM CalendarItem ci LEFT JOIN Calendar c ON c.ROWID = ci.calendar_id "
    "LEFT JOIN Store s ON s.ROWID = c.store_id ORDER BY ci.start_date, ci.ROWID";
// Very old databases keep events in "Event" and have no stores.
constexpr std::string_view kLegacyEventsQuery =
    "SELECT ROWID, IFNULL(summary, ''), start_date, end_date, IFNULL(description, ''), 1, 0 "
    "FROM Event ORDER BY start_date, ROWID";
constexpr std::string_view kEventTable = "CalendarItem";
constexpr std::string_view kLegacyEventTable = "Event";

constexpr std::int64_t kDay = 86400;
// 10000-01-01: dates stop before it, so the day after a later end is never
// computed (nor can that sum overflow).
constexpr std::int64_t kYear10000 = 253402300800;

Result<sqlite::Statement> prepare_events(sqlite::Database& db) {
  if (!TRY(common::has_table(db, kEventTable)) && TRY(common::has_table(db, kLegacyEventTable)))
    return db.prepare(kLegacyEventsQuery);
  return db.prepare(kEventsQuery);
}

}  // namespace

CalendarEvent calendar_event_from(const export_::RecordView& r) {
  return {r.integer("ID"), r.text("Title"), r.integer("Start"), r.integer("End"),
          r.text("Notes"), r.flag("IsUser"), r.flag("AllDay")};
}

Result<std::vector<CalendarEvent>> read_calendar_events(const std::string& unback_path) {
  return common::read_tree_data<std::vector<CalendarEvent>>(
      unback_path, common::tree::kCalendarDb, [](sqlite::Database& db) -> Result<std::vector<CalendarEvent>> {
        std::vector<CalendarEvent> out;
        auto st = TRY(prepare_events(db));
        while (TRY(st.step())) {
          common::RowScan row(st);
          CalendarEvent e;
          e.ID = row.integer();
          e.Title = row.text();
          const double start = row.real();
          const double end = row.real();
          e.Notes = row.text();
          const std::int64_t kind = row.integer();
          const std::int64_t all_day = row.integer();
          if (!row.ok()) continue;
          e.Start = unix_from_2001(start);
          e.End = unix_from_2001(end);
          e.IsUser = kind == 1;
          e.AllDay = all_day != 0;
          out.push_back(std::move(e));
        }
        return out;
      });
}


std::string write_ics_events(const std::vector<CalendarEvent>& events) {
  const std::string stamp = format_ics_date_time(std::time(nullptr));
  IcsUids uids("event-");
  std::string out(kIcsHeader);
  for (const auto& e : events) {
    out += "BEGIN:VEVENT\r\n";
    append_ics_line(out, "UID:", uids.next(e.ID));
    append_ics_line(out, "DTSTAMP:", stamp);
    if (e.AllDay) {
      // A date, not an instant: the same day in every zone. The end is exclusive.
      if (const std::string t = e.Start > 0 ? format_ics_date(e.Start) : ""; !t.empty())
        append_ics_line(out, "DTSTART;VALUE=DATE:", t);
      const std::int64_t last = export_::all_day_last_moment(e.Start, e.End);
      if (const std::string t = e.End > 0 && last < kYear10000 ? format_ics_date(last + kDay) : ""; !t.empty())
        append_ics_line(out, "DTEND;VALUE=DATE:", t);
    } else {
      if (const std::string t = e.Start > 0 ? format_ics_date_time(e.Start) : ""; !t.empty())
        append_ics_line(out, "DTSTART:", t);
      if (const std::string t = e.End > 0 ? format_ics_date_time(e.End) : ""; !t.empty())
        append_ics_line(out, "DTEND:", t);
    }
    append_ics_line(out, "SUMMARY:", ics_escape(e.Title));
    if (!e.Notes.empty()) append_ics_line(out, "DESCRIPTION:", ics_escape(e.Notes));
    out += "END:VEVENT\r\n";
  }
  out += kIcsFooter;
  return out;
}

Result<export_::Written> export_calendar_ics(export_::Destination& to, const std::string& unback_path,
                                             std::string_view payload) {
  const auto events = TRY(parse_json_rows<CalendarEvent>(payload, calendar_event_from,
                                                         [&] { return read_calendar_events(unback_path); }));
  return export_::save_text_file(to, export_::default_export_name("calendar", ".ics"),
                                 i18n::localize("export_calendar_title"), i18n::localize("export_ics_filter"), "*.ics",
                                 write_ics_events(events));
}

}  // namespace tobrin::unback::personal
