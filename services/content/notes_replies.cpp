#include "services/content/notes_replies.h"

#include "services/content/replies.h"
#include "unback/readers/notes/note_store.h"

namespace tobrin::services::content {

core::ApiResult ReadUnbackNotes(const std::string& unback_path) {
  return records_reply(unback::notes::load_notes(unback_path, false, 0));
}

core::ApiResult ReadUnbackNote(const std::string& unback_path, std::int64_t id) {
  return record_reply(unback::notes::read_note(unback_path, id));
}

}  // namespace tobrin::services::content
