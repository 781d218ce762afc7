/*
 * Turns free text into short event names and holds the events in memory until they are handed over
 * once. A page's action passes through clean_identifier and the normalize functions to
 * append_event, which numbers, times and queues it. The queue, its counters and the closed flag
 * share one mutex; close() moves the queue out and ends recording.
 */
#include "server/usage_journal.h"

#include "base/json_record.h"
#include "server/words.h"

namespace tobrin::server {
namespace {

constexpr std::size_t kFieldLimit = 32;

bool field_value_ok(std::string_view v) {
  if (v.empty() || v.size() > kFieldLimit) return false;
  for (char c : v) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string clean_identifier(std::string_view text) {
  // Byte by byte: every byte of a non-ASCII character is a separator, and a
  // run of separators is one "_" anyway, so code points need no decoding.
  std::string out;
  // A separator is only remembered here and written once a kept character follows, so none ends up
  // at either end: "--stop--" gives "stop".
  bool pending = false;
  for (char ch : text) {
    char c = ch;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (pending && !out.empty()) out += '_';
      pending = false;
      out += c;
    } else {
      pending = true;
    }
  }
  return out;
}

std::string normalize_event_key(std::string_view text) {
  std::string key = clean_identifier(text);
  std::size_t lead = key.find_first_not_of(words::kEventLeadingDrop);
  key.erase(0, lead == std::string::npos ? key.size() : lead);
  if (key.size() > kEventNameLimit) {
    // The cut can land just behind a "_": 47 letters, "_" and "b" are 49 characters, cut to 48,
    // and then the "_" goes too, leaving 47.
    key.resize(kEventNameLimit);
    while (!key.empty() && key.back() == '_') key.pop_back();
  }
  return key;
}

std::string normalize_event_name(std::string_view name, std::string_view detail) {
  std::string base = normalize_event_key(name);
  if (base.empty()) return "";
  std::string d = clean_identifier(detail);
  if (d.empty()) return base;
  std::string joined = normalize_event_key(base + "_" + d);
  return joined.empty() ? base : joined;
}

std::optional<EventFields> normalize_event_fields(const EventFields& fields) {
  EventFields out;
  for (const auto& [k, v] : fields) {
    std::string key = clean_identifier(k);
    if (key.empty() || key.size() > kFieldLimit || !field_value_ok(v)) continue;
    // Keys that clean to the same text share one entry, and the last in map order wins: "Page
    // Name" sorts before "page_name", so the value of "page_name" stays.
    out[key] = v;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

nlohmann::ordered_json encode(const UsageEvent& e) { return to_json_record(e); }

bool decode(const nlohmann::json& j, UsageEvent& e) { return read_json_record(j, e); }

void EventJournal::append_event(std::string_view category, const std::string& name, const EventFields& fields) {
  std::lock_guard lock(mu_);
  if (name.empty()) {
    ++dropped_;
    return;
  }
  if (closed_) return;
  UsageEvent e;
  // The number is taken before the limit is applied and is not given again, so the number of the
  // oldest event left tells how many were pushed out.
  e.i = next_index_++;
  e.t = std::chrono::duration_cast<std::chrono::milliseconds>(now_() - start_).count();
  e.c = category == "error" ? "error" : "feature";
  e.e = name;
  if (auto m = normalize_event_fields(fields)) e.m = std::move(*m);
  entries_.push_back(std::move(e));
  if (entries_.size() > kJournalLimit) {
    entries_.pop_front();
    ++dropped_;
  }
}

void EventJournal::log_usage_event(std::string_view name, std::string_view detail) {
  append_event("feature", normalize_event_name(name, detail));
}

std::optional<JournalContents> EventJournal::close() {
  std::lock_guard lock(mu_);
  if (closed_) return std::nullopt;
  closed_ = true;
  JournalContents out;
  out.events.assign(std::make_move_iterator(entries_.begin()), std::make_move_iterator(entries_.end()));
  entries_.clear();
  out.dropped = dropped_;
  out.duration = std::chrono::duration_cast<std::chrono::seconds>(now_() - start_).count();
  return out;
}

}  // namespace tobrin::server
