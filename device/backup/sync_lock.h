// The device's sync lock, held while a backup or restore runs: notices
// through the notification proxy and an exclusive AFC lock on the sync lock
// file. A lock held elsewhere (AFC status 19) is retried.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/context.h"
#include "base/result.h"
#include "device/manager.h"
#include "device/services/afc_client.h"
#include "device/services/notification_proxy.h"

namespace tobrin::device::backup {

// The lock is held elsewhere after every attempt (shown as backup_service_busy).
extern const ErrorId kErrSyncLockBusy;

struct SyncLockOptions {
  int attempts = 50;
  std::chrono::milliseconds wait{200};  // between attempts, not after the last
};

class BackupSyncLock {
 public:
  // Posts the opening notice, opens the file service and the lock file,
  // posts the pre-lock notice, takes the lock (retrying status 19), posts the
  // locked notice. A failure releases what was reached and returns the cause
  // wrapped; an ended ctx during a wait returns ctx's own error unwrapped;
  // a lock held after every attempt returns kErrSyncLockBusy.
  static Result<std::unique_ptr<BackupSyncLock>> acquire(const Context& ctx, const Device& device,
                                                         SyncLockOptions options = {});
  ~BackupSyncLock();
  BackupSyncLock(const BackupSyncLock&) = delete;
  BackupSyncLock& operator=(const BackupSyncLock&) = delete;

  // Unlocks, closes the file, posts the release notice (only after the locked
  // notice), closes the file service and the proxy; collects every error
  // (one per line). A second call does nothing.
  Result<void> close();

 private:
  explicit BackupSyncLock(const Context& ctx) : ctx_(ctx) {}
  Result<void> take(SyncLockOptions options);

  Context ctx_;
  std::unique_ptr<services::AfcClient> afc_;
  std::optional<services::AfcFile> lock_file_;
  std::unique_ptr<services::NotificationProxyClient> notify_;
  bool locked_ = false;
  bool posted_ = false;
};

}  // namespace tobrin::device::backup
