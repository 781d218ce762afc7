// Binds the chat reader methods of the backup service into the method
// table. The readers keep no state between calls.
#pragma once

#include "app/method_table.h"

namespace tobrin::app {

Result<void> bind_wechat_readers(MethodTable& table);
// The WhatsApp reader methods (171, 172, 175, 177, 178).
Result<void> bind_whatsapp_readers(MethodTable& table);

}  // namespace tobrin::app
