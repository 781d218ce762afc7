// Calendar events of an extracted backup tree, and their iCalendar file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"
#include "unback/export/destination.h"
#include "unback/export/record_view.h"

namespace tobrin::unback::personal {

struct CalendarEvent {
  std::int64_t ID = 0;
  std::string Title;
  std::int64_t Start = 0;  // Unix seconds
  std::int64_t End = 0;
  std::string Notes;
  bool IsUser = false;  // the event lies in the on-device store
  bool AllDay = false;  // Start and End are the UTC midnights of its dates
  static constexpr auto json_fields() {
    return std::tuple{json_field("ID", &CalendarEvent::ID),
                      json_field("Title", &CalendarEvent::Title),
                      json_field("Start", &CalendarEvent::Start),
                      json_field("End", &CalendarEvent::End),
                      json_field("Notes", &CalendarEvent::Notes),
                      json_field("IsUser", &CalendarEvent::IsUser),
                      json_field("AllDay", &CalendarEvent::AllDay)};
  }
};

CalendarEvent calendar_event_from(const export_::RecordView& r);

// The events in query order; [] without a calendar database or when the
// database has neither event table. An open or query failure is an error.
Result<std::vector<CalendarEvent>> read_calendar_events(const std::string& unback_path);

// The whole file; DTSTAMP is taken once. All-day events are dates
// (VALUE=DATE), their end the day after the last.
std::string write_ics_events(const std::vector<CalendarEvent>& events);

// The selected events (all of them for a blank payload) through
// the destination.
Result<export_::Written> export_calendar_ics(export_::Destination& to, const std::string& unback_path,
                                             std::string_view payload);

}  // namespace tobrin::unback::personal
