#include "device/backup/backup_client.h"

#include "base/file_util.h"
#include "device/plist_fields.h"
#include "device/backup/backup_words.h"
#include "device/backup/debug_log.h"
#include "plist/plist.h"

namespace tobrin::device::backup {

namespace w = words;
using plist::Array;
using plist::Dictionary;
using plist::Value;

const ErrorId kErrHelloMalformed{"backup hello: malformed reply"};
const ErrorId kErrHelloNotDictionary{"backup hello: reply holds no dictionary"};
const ErrorId kErrPasswordMissing{"backup password is required: the backup is encrypted"};

ContextWatcher::ContextWatcher(const Context& ctx, std::function<void()> on_end) {
  task_ = std::jthread([this, ctx, on_end = std::move(on_end)] {
    std::unique_lock lock(mu_);
    auto stop = [&] { return stopped_; };
    bool stopped = ctx.has_deadline() ? cv_.wait_until(lock, ctx.token(), ctx.deadline(), stop)
                                      : cv_.wait(lock, ctx.token(), stop);
    if (!stopped) on_end();
  });
}

void ContextWatcher::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  if (task_.joinable() && task_.get_id() != std::this_thread::get_id()) task_.join();
}

Result<std::unique_ptr<BackupClient>> BackupClient::open(const Context& ctx, DevicePtr device,
                                                         std::filesystem::path host_root) {
  backup_debug_logf("dial");
  if (!device) return fail("backup client: no device");
  auto link = TRY(DeviceLinkConn::open(ctx, *device, std::move(host_root)));
  return open_on(ctx, std::move(device), std::move(link));
}

Result<std::unique_ptr<BackupClient>> BackupClient::open_on(const Context& ctx, DevicePtr device,
                                                            std::unique_ptr<DeviceLinkConn> link) {
  std::unique_ptr<BackupClient> c(new BackupClient(std::move(device), ctx, std::move(link)));
  {
    DeviceLinkConn* l = c->link_.get();
    ContextWatcher handshake_watch(ctx, [l] { l->close_conn(); });
    if (auto r = c->handshake(); !r) {
      c->link_->close_conn();
      return fail(std::move(r).error());
    }
  }
  DeviceLinkConn* l = c->link_.get();
  c->lifetime_ = std::make_unique<ContextWatcher>(ctx, [l] { l->close_conn(); });
  return c;
}

Result<void> BackupClient::handshake() {
  backup_debug_logf("version exchange");
  TRY(link_->version_exchange());
  backup_debug_logf("hello");
  Dictionary hello;
  put(hello, w::kMessageName, w::kHello);
  Array versions;
  for (double v : w::kSupportedLinkVersions) versions.items.push_back(plist::make_real(v));
  put(hello, w::kSupportedProtocolVersions, Value(std::move(versions)));
  TRY(link_->send_process_message(std::move(hello)));
  backup_debug_logf("hello reply");
  Value reply = TRY(link_->receive());
  const auto* a = reply.get_if<Array>();
  if (a == nullptr || a->items.size() < 2) return fail(Error(kErrHelloMalformed, ErrorKind::kMalformed));
  const auto* d = a->items[1].get_if<Dictionary>();
  if (d == nullptr) return fail(Error(kErrHelloNotDictionary, ErrorKind::kMalformed));
  std::int64_t code = integer_code(d->find(w::kErrorCode)).value_or(0);
  if (code != 0) return fail("backup hello: refused by the device with code " + std::to_string(code));
  return {};
}

BackupClient::~BackupClient() { close(); }

void BackupClient::close() {
  std::call_once(close_once_, [this] {
    if (lifetime_) lifetime_->stop();
  });
  link_->close_conn();
}

std::filesystem::path BackupClient::backup_folder() const { return link_->tree().root() / device_->udid; }

Dictionary BackupClient::request(std::string_view name) const {
  Dictionary d;
  put(d, w::kMessageName, name);
  put(d, w::kTargetIdentifier, device_->udid);
  return d;
}

Result<std::optional<Value>> BackupClient::send_and_serve(Dictionary payload, const BackupProgressFunc& progress) {
  TRY(link_->send_process_message(std::move(payload)));
  return link_->run_loop(progress);
}

Result<void> BackupClient::wrap_backup_error(Result<void> loop_result) const {
  if (loop_result) return {};
  if (!ctx_.done()) return loop_result;
  return fail_wrap("backup operation ended", ctx_.check().error());
}

Result<void> BackupClient::run_locked(Dictionary payload, const BackupProgressFunc& progress) {
  std::string name = describe_value(Value(payload));
  auto sent = link_->send_process_message(std::move(payload));
  if (!sent) {
    backup_debug_logf("request not sent: " + sent.error().text());
    return sent;
  }
  auto loop = link_->run_loop(progress);
  Result<void> result = loop ? Result<void>() : Result<void>(fail(std::move(loop).error()));
  backup_debug_logf("request " + name + " ended: " + (result ? std::string("ok") : result.error().text()));
  return wrap_backup_error(std::move(result));
}

Result<std::string> BackupClient::list() {
  auto content = TRY(send_and_serve(request(w::kList), [](double) {}));
  if (content && content->is<plist::String>()) return content->as<plist::String>().value;
  return std::string();
}

Result<void> BackupClient::unback(const std::string& password, const std::string& extra,
                                  const BackupProgressFunc& progress) {
  Dictionary d = request(w::kUnback);
  if (!extra.empty()) d.add(std::string(w::kExtra), plist::make_string(extra));
  if (!password.empty()) d.add(std::string(w::kPassword), plist::make_string(password));
  TRY(send_and_serve(std::move(d), progress));
  return {};
}

Result<std::string> BackupClient::info() {
  auto content = TRY(send_and_serve(request(w::kInfo), [](double) {}));
  if (content && content->is<plist::String>()) return content->as<plist::String>().value;
  return std::string();
}

Result<void> BackupClient::change_password(const std::string& old_password, const std::string& new_password) {
  Dictionary d = request(w::kChangePassword);
  if (!old_password.empty()) d.add(std::string(w::kOldPassword), plist::make_string(old_password));
  if (!new_password.empty()) d.add(std::string(w::kNewPassword), plist::make_string(new_password));
  TRY(send_and_serve(std::move(d), [](double) {}));
  return {};
}

Dictionary build_restore_options(bool opt1, bool opt2, bool opt3, bool opt4, bool opt5) {
  Dictionary d;
  put(d, w::kRestoreSystemFiles, plist::make_bool(opt4));
  put(d, w::kRestoreShouldReboot, plist::make_bool(opt1));
  if (!opt2) d.add(std::string(w::kRestorePreserveSettings), plist::make_bool(false));
  if (!opt3) d.add(std::string(w::kRestoreDontCopyBackup), plist::make_bool(true));
  if (opt5) d.add(std::string(w::kRemoveItemsNotRestored), plist::make_bool(true));
  return d;
}

Result<void> BackupClient::restore(bool opt1, bool opt2, bool opt3, bool opt4, bool opt5, const std::string& password,
                                   const BackupProgressFunc& progress) {
  auto manifest_path = backup_folder() / w::kManifestPlist;
  auto bytes = read_file(manifest_path);
  if (!bytes) return fail_wrap("restore: read " + manifest_path.string(), std::move(bytes).error());
  auto manifest = plist::decode_plist_map(as_bytes(*bytes));
  if (!manifest) return fail_wrap("restore: decode " + manifest_path.string(), std::move(manifest).error());
  auto lock = TRY(BackupSyncLock::acquire(ctx_, *device_, lock_options_));
  const Value* flag = manifest->find(w::kIsEncrypted);
  bool encrypted = flag != nullptr && flag->is<plist::Boolean>() && flag->as<plist::Boolean>().value;
  Dictionary options = build_restore_options(opt1, opt2, opt3, opt4, opt5);
  Result<void> result;
  if (encrypted && password.empty()) {
    result = fail(Error(kErrPasswordMissing));
  } else {
    if (encrypted) options.add(std::string(w::kPassword), plist::make_string(password));
    Dictionary d = request(w::kRestore);
    put(d, w::kSourceIdentifier, device_->udid);
    put(d, w::kOptions, Value(std::move(options)));
    result = run_locked(std::move(d), progress);
  }
  if (auto r = lock->close(); !r) backup_debug_logf("release sync lock: " + r.error().text());
  return result;
}

}  // namespace tobrin::device::backup
