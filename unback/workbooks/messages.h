// The messages workbook: one sheet of the selected messages, each with its
// first picture attachment in column E, the attachments copied beside it.
#pragma once

#include <string>
#include <string_view>

#include "unback/export/destination.h"
#include "unback/export/sms_attachments.h"

namespace tobrin::unback::workbooks {

Result<export_::Written> build_messages_workbook(export_::Destination& to, const std::string& unback_path, std::string_view data_type,
                                        std::string_view payload, const export_::SmsReaders& readers);

}  // namespace tobrin::unback::workbooks
