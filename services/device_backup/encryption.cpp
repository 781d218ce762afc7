#include "services/device_backup/encryption.h"

#include <mutex>

#include "base/closing.h"
#include "base/log.h"
#include "i18n/catalogue.h"
#include "core/data_folders.h"
#include "device/backup/backup_client.h"
#include "device/lockdown.h"
#include "device/lockdown_protocol.h"
#include "services/backup/backup_errors.h"
#include "services/devices/registry.h"

namespace tobrin::services::device_backup {

// Records, their files and the operation slot are the record layer's.
using namespace backup;

namespace ld = device::lockdown;

namespace {

// The device's words for the two values.
constexpr std::string_view kWillEncryptKey = "WillEncrypt";
constexpr std::string_view kFindMyDomain = "com.apple.fmip";
constexpr std::string_view kFindMyAssociatedKey = "IsAssociated";

constexpr std::string_view kMsgPasswordChangeUnconfirmed = "backup_password_unconfirmed";

const ErrorId kErrEncryptionUnknown{"backup encryption state is unknown: the device did not tell"};

std::mutex timing_mu;
std::optional<EncryptionTiming> timing_override;

EncryptionTiming timing() {
  std::lock_guard lock(timing_mu);
  return timing_override.value_or(EncryptionTiming{});
}

// One boolean lockdown value of `device`; nullopt when the device has none.
Result<std::optional<bool>> read_bool_value(const Context& ctx, const devices::DeviceRegistry& registry,
                                            const device::Device& device, std::string_view domain,
                                            std::string_view key) {
  auto lockdown = TRY(registry.open_lockdown(ctx, device));
  Closing closing{lockdown};
  lockdown->bind(ctx);
  auto v = lockdown->get_value(std::string(domain), std::string(key));
  if (!v) {
    const std::string* device_text = device::lockdown_error_text(v.error());
    if (device_text != nullptr && *device_text == ld::kErrMissingValue) return std::optional<bool>();
    return fail(std::move(v).error());
  }
  if (!v->is<plist::Boolean>()) return fail("lockdown: " + std::string(key) + " is not a boolean", ErrorKind::kMalformed);
  return std::optional<bool>(v->as<plist::Boolean>().value);
}

// The device's answer never arrived: it hung up, or the time ran out.
bool reply_was_lost(const Error& e) {
  return is_device_disconnect_error(&e) || e.is_end_of_stream() || e.has_kind(ErrorKind::kUnexpectedEnd) ||
         e.is_timeout();
}

}  // namespace

void set_encryption_timing_ForTesting(std::optional<EncryptionTiming> t) {
  std::lock_guard lock(timing_mu);
  timing_override = t;
}

FlagRead read_backup_encryption_flag(const devices::DeviceAccess& access, const Context& ctx) {
  auto registry = access.registry();
  if (!registry) return {};
  EncryptionTiming t = timing();
  for (int attempt = 1; attempt <= t.attempts; ++attempt) {
    if (attempt > 1) (void)sleep_for(ctx, t.wait);
    if (ctx.done()) break;
    auto dev = access.current_device(ctx);
    if (!dev) continue;
    auto value = read_bool_value(ctx, *registry, **dev, ld::kDomainBackup, kWillEncryptKey);
    if (value) return {value->value_or(false), true};
    log::warn("backup encryption: read failed", {{"attempt", std::to_string(attempt)}, {"error", value.error().text()}});
  }
  return {};
}

FlagRead read_restore_block_flag(const devices::DeviceAccess& access, const Context& ctx,
                                 const device::Device& device) {
  auto registry = access.registry();
  if (!registry) return {};
  auto value = read_bool_value(ctx, *registry, device, kFindMyDomain, kFindMyAssociatedKey);
  if (!value || !value->has_value()) return {};
  return {**value, true};
}

core::ApiResult GetBackupEncryption(const devices::DeviceAccess& access) {
  CancelScope scope(Context::background().with_timeout(timing().read_limit));
  FlagRead flag = read_backup_encryption_flag(access, scope.context());
  if (flag.known) return core::ok(flag.value);
  log::warn("backup encryption: state unknown after every attempt");
  return core::error_result(Error(kErrEncryptionUnknown));
}

core::ApiResult SetBackupPassword(const devices::DeviceAccess& access, const std::string& old_password,
                                  const std::string& new_password) {
  if (old_password.empty() && new_password.empty()) return core::message_failure("backup_password_required");
  CancelScope scope(Context::background().with_timeout(timing().change_limit));
  const Context& ctx = scope.context();
  auto dev = access.current_device(ctx);
  if (!dev) return backup_error_result(dev.error());
  auto client = device::backup::BackupClient::open(ctx, *dev, core::backup_root_dir());
  if (!client) return backup_error_result(client.error());
  Result<void> changed = (*client)->change_password(old_password, new_password);
  (*client)->close();
  if (changed) return core::ok();
  const Error& e = changed.error();
  // A refusal is final: the device kept its password, whatever its flag says.
  if (!reply_was_lost(e)) return backup_error_result(e);
  // The reply may be lost after the device applied the change. Its flag tells
  // only for turning encryption on or off; a changed password looks the same.
  bool switches = old_password.empty() || new_password.empty();
  FlagRead now = read_backup_encryption_flag(access, ctx);
  if (switches && now.known && now.value == !new_password.empty()) return core::ok();
  log::warn("backup password: change not confirmed", {{"error", e.text()}});
  return core::message_failure(kMsgPasswordChangeUnconfirmed);
}

}  // namespace tobrin::services::device_backup
