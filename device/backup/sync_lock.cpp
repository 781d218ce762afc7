#include "device/backup/sync_lock.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include "device/backup/backup_words.h"
#include "device/backup/debug_log.h"
#include "device/services/afc_packet.h"

namespace tobrin::device::backup {

namespace w = words;

const ErrorId kErrSyncLockBusy{"backup service is busy: the device's sync lock is held by another program"};

namespace {

// The release runs even after the operation's context ended, bounded on its own.
Context release_context() { return Context().with_timeout(std::chrono::seconds(5)); }

}  // namespace

Result<std::unique_ptr<BackupSyncLock>> BackupSyncLock::acquire(const Context& ctx, const Device& device,
                                                                SyncLockOptions options) {
  std::unique_ptr<BackupSyncLock> lock(new BackupSyncLock(ctx));
  auto notify = services::NotificationProxyClient::open(ctx, &device);
  if (!notify) return fail_wrap("backup sync lock: open notification proxy", std::move(notify).error());
  lock->notify_ = std::move(*notify);
  auto failed = [&](std::string what, Error e) {
    (void)lock->close();  // the acquisition's failure is what the caller sees
    return fail_wrap("backup sync lock: " + what, std::move(e));
  };
  backup_debug_logf("sync lock: post " + std::string(w::kSyncWillStart));
  if (auto r = lock->notify_->post(ctx, w::kSyncWillStart); !r) return failed("post opening notice", std::move(r).error());
  auto afc = services::AfcClient::open(ctx, &device);
  if (!afc) return failed("open file service", std::move(afc).error());
  lock->afc_ = std::move(*afc);
  auto file = lock->afc_->open(ctx, w::kSyncLockFile, w::kLockFileOpenMode);
  if (!file) return failed("open " + std::string(w::kSyncLockFile), std::move(file).error());
  lock->lock_file_ = *file;
  backup_debug_logf("sync lock: post " + std::string(w::kSyncLockRequest));
  if (auto r = lock->notify_->post(ctx, w::kSyncLockRequest); !r) return failed("post pre-lock notice", std::move(r).error());
  TRY(lock->take(options));
  backup_debug_logf("sync lock: locked; post " + std::string(w::kSyncDidStart));
  if (auto r = lock->notify_->post(ctx, w::kSyncDidStart); !r) return failed("post locked notice", std::move(r).error());
  lock->posted_ = true;
  backup_debug_logf("sync lock: held");
  return lock;
}

Result<void> BackupSyncLock::take(SyncLockOptions options) {
  for (int attempt = 1; attempt <= options.attempts; ++attempt) {
    auto r = lock_file_->lock(ctx_, w::kLockExclusiveNoWait);
    if (r) {
      locked_ = true;
      return {};
    }
    if (ctx_.done()) {
      // Cancelled or out of time during an attempt: the caller tells that from a failure.
      Error e = ctx_.check().error();
      (void)close();  // the cancellation is what the caller sees
      return fail(std::move(e));
    }
    if (!services::afc::has_status(r.error(), w::kAfcWouldBlock)) {
      (void)close();  // the lock's own failure is what the caller sees
      return fail_wrap("backup sync lock: lock " + std::string(w::kSyncLockFile), std::move(r).error());
    }
    if (attempt == options.attempts) break;
    if (!sleep_for(ctx_, options.wait)) {
      Error e = ctx_.check().error();
      (void)close();  // the cancellation is what the caller sees
      return fail(std::move(e));
    }
  }
  (void)close();  // busy is what the caller sees
  return fail(Error(kErrSyncLockBusy));
}

// A lock dropped without close() is released all the same; nobody is left to hear of a failure.
BackupSyncLock::~BackupSyncLock() { (void)close(); }

Result<void> BackupSyncLock::close() {
  Context ctx = release_context();
  std::string errors;
  auto collect = [&](std::string what, Result<void> r) {
    if (r) return;
    if (!errors.empty()) errors += '\n';
    errors += "backup sync lock: " + what + ": " + r.error().text();
  };
  if (lock_file_) {
    if (locked_) collect("unlock", lock_file_->lock(ctx, w::kUnlock));
    locked_ = false;
    collect("close lock file", lock_file_->close(ctx));
    lock_file_.reset();
  }
  if (posted_ && notify_) {
    backup_debug_logf("sync lock: post " + std::string(w::kSyncDidFinish));
    collect("post release notice", notify_->post(ctx, w::kSyncDidFinish));
    posted_ = false;
  }
  if (afc_) {
    afc_->close();
    afc_.reset();
  }
  if (notify_) {
    notify_->close();
    notify_.reset();
  }
  if (errors.empty()) return {};
  return fail(std::move(errors));
}

}  // namespace tobrin::device::backup
