#include "services/backup/unback_content.h"
#include "unback/readers/personal/calendar.h"
#include "unback/readers/personal/contacts.h"
#include "unback/readers/personal/reminders.h"

namespace tobrin::services::backup {
namespace {

class ReaderSources final : public ContentSources {
 public:
  explicit ReaderSources(std::shared_ptr<ContentSources> rest) : rest_(std::move(rest)) {}

  core::ApiResult read(DataKind kind, const std::string& unback_path) override {
    switch (kind) {
      case DataKind::kCalendar: return unback::personal::ReadUnbackCalendar(unback_path);
      case DataKind::kReminders: return unback::personal::ReadUnbackReminders(unback_path);
      case DataKind::kContacts: return unback::personal::ReadUnbackContacts(unback_path);
      default: return rest_->read(kind, unback_path);
    }
  }
  Result<std::size_t> load_keychain(const std::string& unback_path, const std::string& password) override {
    return rest_->load_keychain(unback_path, password);
  }
  Result<bool> is_record_encrypted(const std::string& unback_path) override {
    return rest_->is_record_encrypted(unback_path);
  }

 private:
  std::shared_ptr<ContentSources> rest_;
};

}  // namespace

std::shared_ptr<ContentSources> reader_content_sources(std::shared_ptr<ContentSources> rest) {
  return std::make_shared<ReaderSources>(std::move(rest));
}

}  // namespace tobrin::services::backup
