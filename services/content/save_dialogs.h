// The shell's dialogs as the exports' destination, through the
// user-interface context. Each blocks the calling thread until the user
// answers; "" when cancelled. No state of their own.
#pragma once

#include <string>

#include "base/result.h"
#include "unback/export/destination.h"

namespace tobrin::services::content {

// The save dialog: the request's title and one filter; folders may be
// created.
class SaveDialogs final : public unback::export_::Destination {
 public:
  Result<std::string> file(const unback::export_::FileRequest& request) override;
};

// The one the bound exports share.
unback::export_::Destination& save_dialogs();

// The folder dialog of the "files" exports.
Result<std::string> ask_export_folder();

}  // namespace tobrin::services::content
