// Whether the device encrypts its backups, the backup password (set, change,
// remove), and the device flag that blocks a restore. The state lives on the
// device (lockdown values); the password goes through the backup service.
//
// Blocking; the bound methods run on the caller's thread. No lock is taken.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/context.h"
#include "core/api_result.h"
#include "device/manager.h"
#include "services/devices/device_access.h"

namespace tobrin::services::device_backup {

struct FlagRead {
  bool value = false;
  bool known = false;
};

// Attempts and limits of the reads and the change; tests shorten them.
struct EncryptionTiming {
  int attempts = 6;
  std::chrono::milliseconds wait{2000};        // between two attempts (ends early on cancel)
  std::chrono::milliseconds read_limit{30000};  // GetBackupEncryption
  std::chrono::milliseconds change_limit{90000};  // SetBackupPassword, the re-read included
};
void set_encryption_timing_ForTesting(std::optional<EncryptionTiming> t);

// The selected device's "backups are encrypted" value: up to six attempts;
// a device without the value does not encrypt.
FlagRead read_backup_encryption_flag(const devices::DeviceAccess& access, const Context& ctx);
// The value that blocks a restore (Find My), read once from `device`.
FlagRead read_restore_block_flag(const devices::DeviceAccess& access, const Context& ctx, const device::Device& device);

// Data is true when backups are encrypted.
core::ApiResult GetBackupEncryption(const devices::DeviceAccess& access);
// Old "" and new set turns encryption on, both set change the
// password, old set and new "" turns it off; both "" is refused.
core::ApiResult SetBackupPassword(const devices::DeviceAccess& access, const std::string& old_password,
                                  const std::string& new_password);

}  // namespace tobrin::services::device_backup
