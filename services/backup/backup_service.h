// BackupService: the bound service object behind the backup page. This part
// holds its operation slot: at most one device-facing backup operation runs
// at a time; starting one cancels the one before it and closes its client,
// and CancelActiveBackup stops whatever runs.
//
// Threads: the bound methods run on the bridge's threads and the operations
// in background tasks, so every call here may run concurrently; op_lock_
// guards the slot and is never held while an operation talks to the device.
// Closing a BackupClient is safe from any thread and more than once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/error.h"
#include "core/api_result.h"
#include "device/backup/backup_client.h"
#include "services/backup/record_keys.h"

namespace tobrin::services::backup {

// What an operation reports once it is no longer the active one (superseded
// or cancelled); recognised by identity (Error::is), not by text.
extern const ErrorId kErrBackupCanceled;

using ClientPtr = std::shared_ptr<device::backup::BackupClient>;

class BackupService;

// One operation's hold on the slot. Its destructor is the operation's
// deferred step: it cancels the operation's context, then ends the operation
// (closing its client when it is still the active one).
class BackupOperation {
 public:
  BackupOperation(BackupOperation&& o) noexcept;
  BackupOperation& operator=(BackupOperation&&) = delete;
  ~BackupOperation();

  std::uint64_t id() const { return id_; }
  const Context& context() const { return scope_->context(); }
  // Makes `client` the active client. False when the operation was
  // superseded or cancelled: the client is closed then and the caller stops
  // with kErrBackupCanceled.
  bool attach(ClientPtr client);
  // Closes the active client but keeps the operation active and cancellable.
  void detach();
  void cancel() { scope_->cancel(); }

 private:
  friend class BackupService;
  BackupOperation(BackupService* service, std::uint64_t id, std::shared_ptr<CancelScope> scope)
      : service_(service), id_(id), scope_(std::move(scope)) {}
  BackupService* service_;
  std::uint64_t id_;
  std::shared_ptr<CancelScope> scope_;
};

class BackupService {
 public:
  BackupService() = default;
  BackupService(const BackupService&) = delete;
  BackupService& operator=(const BackupService&) = delete;

  // Supersedes the active operation (its context ends and its client is
  // closed, under the lock) and returns the new one; ids start at 1 and
  // never repeat.
  BackupOperation begin_backup_operation(const Context& parent = Context::background());
  bool attach_backup_client(std::uint64_t id, ClientPtr client);
  void end_backup_operation(std::uint64_t id);
  void detach_backup_client(std::uint64_t id);

  // Bound method 108: cancels the active operation, if any, and the unlock
  // of a record in progress, and wipes the keys kept for a preparation's
  // next call; always Status 0.
  core::ApiResult CancelActiveBackup();

  // The keys one preparation's calls hand on to each other.
  RecordKeySlot& record_keys() { return record_keys_; }

  // 0 when no operation is active.
  std::uint64_t active_operation_id() const;

 private:
  mutable std::mutex op_lock_;
  std::uint64_t op_seq_ = 0;
  std::uint64_t active_op_id_ = 0;
  std::function<void()> active_cancel_;
  ClientPtr active_client_;
  RecordKeySlot record_keys_;
};

}  // namespace tobrin::services::backup
