// Binds the backup service: the device's backup and restore with the
// operation slot, the record list and selections, decryption, extraction and
// prune of a record, and the encryption state and password.
#pragma once

#include "app/method_table.h"
#include "services/devices/device_access.h"

namespace tobrin::app {

// Also opens the backup debug log, which must happen before any backup
// client opens.
Result<void> bind_backup_service(MethodTable& table, services::devices::DeviceAccessPtr access);

}  // namespace tobrin::app
