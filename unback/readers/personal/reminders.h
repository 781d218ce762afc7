// Reminders of every reminder store of an extracted backup tree, their
// iCalendar file of to-dos and the priority labels.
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

struct Reminder {
  std::int64_t ID = 0;
  std::string Title;
  std::string Notes;
  std::string List;
  bool Completed = false;
  bool Flagged = false;
  std::int64_t Priority = 0;  // as stored; 0 none
  std::int64_t Due = 0;       // Unix seconds; 0 none
  std::int64_t Created = 0;
  std::int64_t CompletedAt = 0;
  static constexpr auto json_fields() {
    return std::tuple{json_field("ID", &Reminder::ID),
                      json_field("Title", &Reminder::Title),
                      json_field("Notes", &Reminder::Notes),
                      json_field("List", &Reminder::List),
                      json_field("Completed", &Reminder::Completed),
                      json_field("Flagged", &Reminder::Flagged),
                      json_field("Priority", &Reminder::Priority),
                      json_field("Due", &Reminder::Due),
                      json_field("Created", &Reminder::Created),
                      json_field("CompletedAt", &Reminder::CompletedAt)};
  }
};

Reminder reminder_from(const export_::RecordView& r);

// The tree paths of the store databases, in byte order of their file names;
// none when the folder is missing, leads outside the tree or cannot be listed.
std::vector<std::string> reminder_store_files(const std::string& unback_path);

// The stores in byte order of their file names, each in query order; a
// store that leads outside the tree gives nothing, one that cannot be read
// fails the read (common::kUnreadableData).
Result<std::vector<Reminder>> read_all_reminders(const std::string& unback_path);
Result<std::vector<Reminder>> read_reminder_store(const std::string& unback_path, std::string_view rel);

// The whole file; DTSTAMP is taken once.
std::string write_ics_todos(const std::vector<Reminder>& reminders);

Result<export_::Written> export_reminders_ics(export_::Destination& to, const std::string& unback_path,
                                              std::string_view payload);

// 0 none; 1 and below high; 2..5 medium; 6 and above low (current language).
std::string reminder_priority_label(std::int64_t priority);

}  // namespace tobrin::unback::personal
