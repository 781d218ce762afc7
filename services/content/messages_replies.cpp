/*
 * Wraps the messages reader's list and its attachment URLs as bridge replies.
 */
#include "services/content/messages_replies.h"

#include "services/content/replies.h"
#include "unback/readers/messages/attachments.h"
#include "unback/readers/messages/sms_reader.h"

namespace tobrin::services::content {

core::ApiResult ReadUnbackSMS(const std::string& unback_path) {
  auto messages = unback::messages::read_sms_messages(unback_path);
  if (!messages) return core::error_result(messages.error());
  // The result holds an optional: an error was answered above, while a missing value means no
  // message database and becomes an empty list.
  if (!*messages) return core::ok(nlohmann::ordered_json::array());
  return core::ok_text(std::move(**messages));
}

core::ApiResult ReadUnbackSMSAttachment(const std::string& unback_path, std::int64_t attachment_id) {
  return text_reply(unback::messages::read_sms_attachment_url(unback_path, attachment_id));
}

}  // namespace tobrin::services::content
