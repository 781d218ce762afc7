#include "services/backup/backup_service.h"

namespace tobrin::services::backup {

const ErrorId kErrBackupCanceled{"backup operation was cancelled"};

BackupOperation::BackupOperation(BackupOperation&& o) noexcept
    : service_(std::exchange(o.service_, nullptr)), id_(o.id_), scope_(std::move(o.scope_)) {}

BackupOperation::~BackupOperation() {
  if (service_ == nullptr) return;
  scope_->cancel();
  service_->end_backup_operation(id_);
}

bool BackupOperation::attach(ClientPtr client) { return service_->attach_backup_client(id_, std::move(client)); }
void BackupOperation::detach() { service_->detach_backup_client(id_); }

BackupOperation BackupService::begin_backup_operation(const Context& parent) {
  auto scope = std::make_shared<CancelScope>(parent);
  std::lock_guard lock(op_lock_);
  if (active_cancel_) active_cancel_();
  if (active_client_) active_client_->close();
  active_op_id_ = ++op_seq_;
  active_cancel_ = [scope] { scope->cancel(); };
  active_client_.reset();
  return BackupOperation(this, active_op_id_, std::move(scope));
}

bool BackupService::attach_backup_client(std::uint64_t id, ClientPtr client) {
  std::lock_guard lock(op_lock_);
  if (active_op_id_ == id && active_cancel_) {
    active_client_ = std::move(client);
    return true;
  }
  if (client) client->close();
  return false;
}

void BackupService::end_backup_operation(std::uint64_t id) {
  ClientPtr client;
  {
    std::lock_guard lock(op_lock_);
    if (active_op_id_ != id) return;
    client = std::move(active_client_);
    active_op_id_ = 0;
    active_cancel_ = nullptr;
  }
  if (client) client->close();
}

void BackupService::detach_backup_client(std::uint64_t id) {
  ClientPtr client;
  {
    std::lock_guard lock(op_lock_);
    if (active_op_id_ != id) return;
    client = std::move(active_client_);
  }
  if (client) client->close();
}

core::ApiResult BackupService::CancelActiveBackup() {
  std::function<void()> cancel;
  ClientPtr client;
  {
    std::lock_guard lock(op_lock_);
    cancel = std::move(active_cancel_);
    client = std::move(active_client_);
    active_cancel_ = nullptr;
    active_op_id_ = 0;
  }
  if (cancel) cancel();
  if (client) client->close();
  record_keys_.cancel();
  return core::ok();
}

std::uint64_t BackupService::active_operation_id() const {
  std::lock_guard lock(op_lock_);
  return active_op_id_;
}

}  // namespace tobrin::services::backup
