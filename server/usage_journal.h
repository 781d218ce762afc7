// The usage journal: what the user does, as normalised event names, kept in
// memory (at most 2000 events) until the run report takes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"

namespace tobrin::server {

inline constexpr std::size_t kJournalLimit = 2000;
inline constexpr std::size_t kEventNameLimit = 48;

using EventFields = std::map<std::string, std::string>;

// a-z and 0-9 kept (A-Z lowered), every run of other characters one "_",
// none at either end: "all-monitor" -> "all_monitor", Chinese only -> "".
std::string clean_identifier(std::string_view text);
// clean_identifier without leading digits and "_", at most 48 characters.
std::string normalize_event_key(std::string_view text);
// The name, with the detail joined by "_" when it has one; "" for a name
// that cleans to nothing. Never longer than 48 characters.
std::string normalize_event_name(std::string_view name, std::string_view detail);
// Pairs whose cleaned key has 1-32 characters and whose value has 1-32
// characters of A-Z a-z 0-9 "_" "-"; nullopt when none is left.
std::optional<EventFields> normalize_event_fields(const EventFields& fields);

struct UsageEvent {
  std::int64_t i = 0;
  std::int64_t t = 0;  // ms since the journal's start, monotonic
  std::string c;       // "error" or "feature"
  std::string e;
  EventFields m;

  bool operator==(const UsageEvent&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json_field("i", &UsageEvent::i), json_field("t", &UsageEvent::t), json_field("c", &UsageEvent::c),
                      json_field("e", &UsageEvent::e), json_field("m", &UsageEvent::m, kJsonOmitEmpty)};
  }
};
nlohmann::ordered_json encode(const UsageEvent& e);
bool decode(const nlohmann::json& j, UsageEvent& e);

// What the run report takes from the journal when it closes it.
struct JournalContents {
  std::vector<UsageEvent> events;  // oldest first
  std::int64_t dropped = 0;
  std::int64_t duration = 0;  // whole seconds since the start
};

class EventJournal {
 public:
  using Clock = std::chrono::steady_clock;
  explicit EventJournal(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)), start_(now_()) {}

  // Empty names only count as dropped; a closed journal takes nothing.
  void append_event(std::string_view category, const std::string& name, const EventFields& fields = {});
  // The one producer of events: a page's action, as category "feature".
  void log_usage_event(std::string_view name, std::string_view detail);
  // Closes the journal and gives its contents; nullopt when already closed.
  std::optional<JournalContents> close();

 private:
  std::function<Clock::time_point()> now_;
  const Clock::time_point start_;
  std::mutex mu_;
  std::int64_t next_index_ = 0;
  std::deque<UsageEvent> entries_;
  std::int64_t dropped_ = 0;
  bool closed_ = false;
};

}  // namespace tobrin::server
