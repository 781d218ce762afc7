// The device-service (usbmux daemon) check behind CheckDirve and the page-
// ready hook. On this platform the daemon is the system's own service on the
// Unix socket: a refused or missing socket means it is down. The install
// step runs no installer here (the driver packages and the Windows Installer
// do not exist on Linux): it logs that the system's usbmux service must be
// installed and reports "dirve_failed".
#pragma once

#include <chrono>
#include <functional>

#include "core/api_result.h"
#include "base/error.h"

namespace tobrin::services::devices {

// Text fragments of a refused connection, for errors that carry no kind.
inline constexpr std::string_view kRefusedFragment = "Connection refused";
inline constexpr std::string_view kRefusedFragmentWindows = "actively refused";
// The stages of the dirveInstall event (catalogue keys).
inline constexpr std::string_view kStageInstalling = "dirveInstall";
inline constexpr std::string_view kStageInstalled = "dirveInstalled";
inline constexpr std::string_view kStageFailed = "dirve_failed";
inline constexpr std::string_view kErrNoDriverInstaller =
    "the usbmux service is missing: install and start the system's usbmux daemon (usbmuxd); "
    "this build installs no driver";

// True when the error means the device service refused the connection.
bool classify_device_service_error(const Error* error);
// True when the device service answers (any failure other than a refusal counts).
bool check_device_service();
// CheckDirve: the error envelope of a refusal, else Status 0 with null.
core::ApiResult check_driver();
// {"key": stage, "text": its catalogue text}.
void emit_driver_stage(std::string_view stage);
// The page-ready hook's work, started in the background and returning at
// once: when the service is down, "dirveInstall", then the install task
// (which here ends with "dirve_failed").
void on_page_ready_driver_check(std::chrono::milliseconds wait = std::chrono::milliseconds(800));
// The install task itself (runs on the caller's thread).
void driver_install_task(std::chrono::milliseconds wait);

}  // namespace tobrin::services::devices
