// The device information sheet (DeviceInfo) and the instruments descriptions
// (DeviceInfoMore) of the selected device.
//
// The sheet is built fresh on every call on the calling thread, through one
// device registry and one lockdown session (the diagnostics relay and the
// file service start through it); every connection opened for it is closed
// before the call returns. Only a missing
// or vanished device and a failure to open lockdown, to read its values or to
// open the diagnostics relay fail the call; every other collector that fails
// is logged and leaves its part empty. Every request of the call, on every
// connection, is bounded by the call's time limit (60 s), so a device that
// stops answering costs the limit, not a hang.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/api_result.h"
#include "base/context.h"
#include "device/lockdown.h"
#include "device/manager.h"
#include "device/services/diagnostics_relay.h"
#include "plist/value.h"
#include "services/devices/battery.h"
#include "services/devices/device_access.h"

namespace tobrin::services::devices {

struct SheetOptions {
  std::chrono::milliseconds call_limit{60000};
};

core::ApiResult device_info(const DeviceAccess& access, const SheetOptions& options = {});
core::ApiResult device_info_more(const DeviceAccess& access, const SheetOptions& options = {});

// ---- collectors (exposed for tests) ----

// "%dB" below 1000, else one decimal and the prefix of "kMGTPE" ("%.1f%cB").
std::string format_bytes(std::int64_t b);
// `s` without control characters (registry texts carry NUL padding).
std::string clean_registry_text(const std::string& s);

// Asks for the one further lockdown value when `values` lacks it as non-empty text.
void fill_missing_lockdown_value(device::LockdownClient& client, plist::Dictionary& values);
std::vector<std::string> mobile_gestalt_keys();
Result<BatteryInfo> read_battery_info(const Context& ctx, device::services::DiagnosticsRelayClient& diag);
nlohmann::ordered_json read_camera_serials(const Context& ctx, device::services::DiagnosticsRelayClient& diag);
std::string first_registry_text(const Context& ctx, device::services::DiagnosticsRelayClient& diag);
nlohmann::ordered_json read_nand_info(const Context& ctx, device::services::DiagnosticsRelayClient& diag);
// Null and the error after a failed query.
Result<nlohmann::ordered_json> read_root_entry_info(const Context& ctx,
                                                    device::services::DiagnosticsRelayClient& diag);
nlohmann::ordered_json build_info_sheet(const plist::Dictionary& values, const plist::Dictionary& answers,
                                        const BatteryInfo* battery, const nlohmann::ordered_json& camera,
                                        const device::Device& device);
// The registry properties of a query result, or nullptr.
const plist::Dictionary* registry_properties(const plist::Dictionary& result);
// Text conversion of a registry value: data as its bytes, text, else the
// printed form; nullopt for an absent value.
std::optional<std::string> registry_text(const plist::Value* v);

}  // namespace tobrin::services::devices
