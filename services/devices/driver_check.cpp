#include "services/devices/driver_check.h"

#include <thread>

#include "i18n/catalogue.h"
#include "core/events.h"
#include "core/safe_task.h"
#include "core/ui_context.h"
#include "base/log.h"
#include "device/usbmux.h"
#include "services/devices/registry.h"

namespace tobrin::services::devices {

bool classify_device_service_error(const Error* error) {
  if (error == nullptr) return false;
  if (const auto* dial = error->find<device::UsbmuxDialError>()) {
    for (const auto& a : dial->attempts)
      if (classify_device_service_error(&a.err)) return true;
    return false;
  }
  // Our socket layer marks a refused or missing socket by kind, as the
  // operating-system error number would.
  if (error->root_kind() == ErrorKind::kRefused) return true;
  if (error->has_kind(ErrorKind::kIo)) return false;
  std::string text = error->text();
  return text.find(kRefusedFragment) != std::string::npos || text.find(kRefusedFragmentWindows) != std::string::npos;
}

namespace {
std::optional<Error> device_service_error() {
  // Only the daemon is asked, so nothing lands in the cache it is given.
  auto registry = new_device_registry(std::make_shared<PropertiesCache>());
  if (!registry) return registry.error();
  // The daemon's own answer is the check; the devices' lockdown is not asked.
  auto listed = registry->manager().list();
  if (!listed) return listed.error();
  return std::nullopt;
}
}  // namespace

bool check_device_service() {
  auto e = device_service_error();
  return !classify_device_service_error(e ? &*e : nullptr);
}

core::ApiResult check_driver() {
  auto e = device_service_error();
  if (e && classify_device_service_error(&*e)) return core::error_result(*e);
  return core::ok();
}

void emit_driver_stage(std::string_view stage) {
  core::emit_event(core::events::kDriverInstall,
                        {{"key", std::string(stage)}, {"text", i18n::localize(stage)}});
}

void driver_install_task(std::chrono::milliseconds wait) {
  bool ok = core::run_guarded("driver install", [&] {
    std::this_thread::sleep_for(wait);
    log::error("device driver installation failed", {{"error", std::string(kErrNoDriverInstaller)}});
    emit_driver_stage(kStageFailed);
  });
  if (!ok) emit_driver_stage(kStageFailed);
}

void on_page_ready_driver_check(std::chrono::milliseconds wait) {
  // In the background: a daemon that accepts but does not answer must not
  // hold up the page's event stream.
  core::go_safe("driver check", [wait] {
    if (check_device_service()) return;
    emit_driver_stage(kStageInstalling);
    driver_install_task(wait);
  });
}

}  // namespace tobrin::services::devices
