// A note of a backup's note store, as the viewer and the exports get it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "unback/readers/notes/note_body.h"

namespace tobrin::unback::notes {

struct Note {
  std::int64_t ID = 0;
  std::string Title;
  std::string Snippet;
  std::string Body;  // bodies are read only on request
  std::string HTML;
  std::int64_t Modified = 0;  // Unix seconds
  std::vector<NoteSegment> Segments;
  static constexpr auto json_fields() {
    return std::tuple{json_field("ID", &Note::ID),
                      json_field("Title", &Note::Title),
                      json_field("Snippet", &Note::Snippet),
                      json_field("Body", &Note::Body),
                      json_field("HTML", &Note::HTML),
                      json_field("Modified", &Note::Modified),
                      json_field("Segments", &Note::Segments, kJsonNullEmpty)};
  }
};

// Segments null when empty.

}  // namespace tobrin::unback::notes
