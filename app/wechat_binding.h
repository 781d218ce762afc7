// Binds the WeChat reader methods of the backup service (162-167, 169, 170)
// into the method table. The readers keep no state between calls.
#pragma once

#include "app/method_table.h"

namespace tobrin::app {

Result<void> bind_wechat_readers(MethodTable& table);

}  // namespace tobrin::app
