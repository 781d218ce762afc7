// Binds the photo, live-clip and voice-memo methods of the backup service
// (116, 119, 150-152, 160, 161, 168, 176) and lends the clip probe to the
// WeChat reader. The readers keep no state between calls.
#pragma once

#include "app/method_table.h"

namespace tobrin::app {

Result<void> bind_media_readers(MethodTable& table);

}  // namespace tobrin::app
