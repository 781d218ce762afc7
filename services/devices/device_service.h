// DeviceService, the second bound service object: the device list, the
// selection and the attach/detach listener (ids 15, 16, 17), and the
// information sheet (13, 14, info_sheet.h).
//
// SelectDeviceById from a page that picks on its own (an automatic call, see
// base/call_scope.h) never replaces a selection made elsewhere: it stores
// only while the selection is still what that page showed, raises no
// generation (so it supersedes no request of the user's) and otherwise
// answers the selection as it stands.
//
// StartDeviceListener starts its loop as a background task and returns at
// once (a call that never returned would hold one of the bridge's
// connections); at most one loop runs; it ends when stop_listener() is called
// or the process-wide task group stops at shutdown. Every method answers an
// envelope, also when something inside it throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/api_result.h"
#include "services/devices/device_access.h"
#include "services/devices/info_sheet.h"
#include "services/devices/session.h"

namespace tobrin::services::devices {

inline constexpr std::string_view kAttachMessageType = "Attached";
inline constexpr std::string_view kDetachMessageType = "Detached";
inline constexpr std::string_view kErrSelectionSuperseded = "device selection was superseded by a newer request";
// Message keys of the event_DeviceListenError payload.
inline constexpr std::string_view kListenRegistryErrorKey = "get_device_list_fail";
inline constexpr std::string_view kListenSubscribeErrorKey = "connection_exception";

struct ListenerOptions {
  std::chrono::milliseconds retry_delay{3000};
};

struct DeviceServiceOptions {
  SheetOptions sheet;
  std::chrono::milliseconds select_limit{60000};
  ListenerOptions listener;
};

class DeviceService {
 public:
  explicit DeviceService(DeviceAccessPtr access, DeviceServiceOptions options = {});
  ~DeviceService();

  core::ApiResult DeviceInfo();
  core::ApiResult DeviceInfoMore();
  core::ApiResult ListDevices();
  core::ApiResult SelectDeviceById(std::int64_t id);
  // Starts the loop in the background; returns at once (Status 0 either way).
  core::ApiResult StartDeviceListener();

  // Ends the loop (if this service started it) and waits for it.
  void stop_listener();
  bool listener_running() const;

 private:
  struct Listener;
  DeviceAccessPtr access_;
  DeviceServiceOptions options_;
  std::shared_ptr<Listener> listener_;
};

// Tells every page the selection as it stands now (event_DeviceSelected).
// Called after whatever may have changed it and when a page opens its event
// stream; announcements go out one at a time, each reading the selection
// anew, so the last one a page gets is the latest selection.
void announce_selection(const SelectionState& selection);

// True when another connection of `udid` (other than device_id) is attached.
bool find_listed_device(const DeviceRegistry& registry, const std::string& udid, std::int64_t device_id);

// The payload of event_DeviceListenMessage for an event's device.
nlohmann::ordered_json listen_message(const device::Device& d, bool detach);

}  // namespace tobrin::services::devices
