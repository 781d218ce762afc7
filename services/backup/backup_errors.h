// Classification of backup errors: a full disk on the host, a lost device
// link, a dropped connection; and the result envelope of a failed backup
// operation. Text tests run on the lower-cased full text of the error chain.
#pragma once

#include "base/error.h"
#include "core/api_result.h"

namespace tobrin::services::backup {

bool is_disk_full_error(const Error* e);
bool is_device_disconnect_error(const Error* e);
bool is_connection_drop_error(const Error* e);

// Disk full: backup_disk_full with the raw text; lost device link:
// backup_device_disconnected as both message and detail; otherwise the
// general error mapper.
core::ApiResult backup_error_result(const Error& e);

// A refused check whose message is filled in already (core::message_failure
// for a fixed one): Status 1 with Data and Error both the text.
core::ApiResult refused_result(std::string text);

}  // namespace tobrin::services::backup
