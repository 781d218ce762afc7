// A note of a backup's note store, as the viewer and the exports get it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
};

// Segments null when empty.
nlohmann::ordered_json to_json(const Note& note);

}  // namespace tobrin::unback::notes
