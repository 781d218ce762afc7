// Opening a device service for one of the clients of this folder.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/manager.h"

namespace tobrin::device::services {

// No device was given to a client's open.
extern const ErrorId kNoDevice;

// Dials `service` on `device` within ctx. Failures: kNoDevice (nothing
// dialled), or "<client>: open service <service>: <cause>" with the device
// layer's error (kErrNoDialer for a device without a dial function) inside.
Result<std::unique_ptr<Stream>> open_service(const Context& ctx, const Device* device,
                                             std::string_view client, std::string_view service);

// Opens the service and wraps the connection in a new client C.
template <class C>
Result<std::unique_ptr<C>> open_client(const Context& ctx, const Device* device, std::string_view client,
                                       std::string_view service) {
  auto conn = TRY(open_service(ctx, device, client, service));
  return std::make_unique<C>(std::move(conn));
}

}  // namespace tobrin::device::services
