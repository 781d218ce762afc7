// The host's handle on the device's backup service for one operation: a
// backup, restore, unpack, listing, information request or password change.
//
// open() dials the service, runs the version exchange and the hello, and
// returns a client whose connection is closed when the caller's context ends
// (cancelled or past its deadline): a watcher task waits for that and closes
// the connection, which makes a blocked read or write of the running request
// fail. close() ends the watcher (joined) and closes the connection; it is
// safe from any thread and any number of times. Requests run on the caller's
// thread, one at a time; nothing in the client is locked.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "device/backup/device_link.h"
#include "device/backup/sync_lock.h"
#include "device/manager.h"
#include "device/services/app_record.h"

namespace tobrin::device::backup {

// Fixed texts of the client's own errors.
extern const ErrorId kErrHelloMalformed;     // the hello reply is not a list of two elements
extern const ErrorId kErrHelloNotDictionary; // its second element is not a dictionary
extern const ErrorId kErrPasswordMissing;    // an encrypted backup restored without a password

// Waits for ctx to end (then runs on_end once) or for stop(); stop() joins.
class ContextWatcher {
 public:
  ContextWatcher(const Context& ctx, std::function<void()> on_end);
  ~ContextWatcher() { stop(); }
  ContextWatcher(const ContextWatcher&) = delete;
  ContextWatcher& operator=(const ContextWatcher&) = delete;
  void stop();

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool stopped_ = false;
  std::jthread task_;
};

class BackupClient {
 public:
  static Result<std::unique_ptr<BackupClient>> open(const Context& ctx, DevicePtr device,
                                                    std::filesystem::path host_root);
  // Over an already open connection (tests); the device is used for its
  // identifier, properties and the sync lock's services.
  static Result<std::unique_ptr<BackupClient>> open_on(const Context& ctx, DevicePtr device,
                                                       std::unique_ptr<DeviceLinkConn> link);
  ~BackupClient();
  BackupClient(const BackupClient&) = delete;
  BackupClient& operator=(const BackupClient&) = delete;

  void close();
  void set_upload_filter(std::vector<std::string> filter) { link_->set_upload_filter(std::move(filter)); }
  DeviceLinkConn& link() { return *link_; }
  void set_sync_lock_options_ForTesting(SyncLockOptions o) { lock_options_ = o; }

  Result<std::string> list();
  Result<void> unback(const std::string& password, const std::string& extra, const BackupProgressFunc& progress);
  // Prepares root/UDID (info, status and manifest lists), takes the sync
  // lock, sends the backup request and serves the device until it ends.
  Result<void> backup(bool full_backup, const BackupProgressFunc& progress);
  Result<void> build_info_plist(const Context& ctx);
  Result<void> restore(bool opt1, bool opt2, bool opt3, bool opt4, bool opt5, const std::string& password,
                       const BackupProgressFunc& progress);
  Result<void> change_password(const std::string& old_password, const std::string& new_password);
  Result<std::string> info();
  // After the loop: when the client's context has ended, the cancellation
  // (or deadline) instead of the broken connection it caused.
  Result<void> wrap_backup_error(Result<void> loop_result) const;

 private:
  BackupClient(DevicePtr device, const Context& ctx, std::unique_ptr<DeviceLinkConn> link)
      : device_(std::move(device)), ctx_(ctx), link_(std::move(link)) {}
  Result<void> handshake();
  std::filesystem::path backup_folder() const;
  plist::Dictionary request(std::string_view name) const;
  Result<std::optional<plist::Value>> send_and_serve(plist::Dictionary payload, const BackupProgressFunc& progress);
  Result<void> run_locked(plist::Dictionary payload, const BackupProgressFunc& progress);

  DevicePtr device_;
  Context ctx_;
  std::unique_ptr<DeviceLinkConn> link_;
  std::unique_ptr<ContextWatcher> lifetime_;
  std::once_flag close_once_;
  SyncLockOptions lock_options_;
};

// The per-app data of the info list: bundle id -> {ApplicationSINF, iTunesMetadata}.
plist::Dictionary info_plist_data_entries(const std::vector<services::AppRecord>& apps);
Result<void> write_status_plist(const std::filesystem::path& path, bool full_backup);
Result<void> write_empty_plist(const std::filesystem::path& path);
// True only when asking for the path's status fails because it does not exist.
bool path_missing(const std::filesystem::path& path);
// The five option entries of a restore request (no password).
plist::Dictionary build_restore_options(bool opt1, bool opt2, bool opt3, bool opt4, bool opt5);

}  // namespace tobrin::device::backup
