// Client of the developer-mode (AMFI) service: reveals the Developer Mode
// switch in the device's settings. One exchange per client; no lock.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/manager.h"
#include "device/services/service_link.h"

namespace tobrin::device::services {

class DevModeClient {
 public:
  explicit DevModeClient(std::unique_ptr<Stream> conn) : link_(std::move(conn)) {}
  // ctx bounds the opening. kNoDevice without a device.
  static Result<std::unique_ptr<DevModeClient>> open(const Context& ctx, const Device* device);
  void close() { link_.close(); }

  // Fails with the device's "Error" text when it refuses; a reply without
  // "success" fails showing the reply. The wait is bounded by ctx.
  Result<void> reveal_dev_mode(const Context& ctx);

  // One action exchange; every error names `label`.
  Result<void> send_action(const Context& ctx, std::int64_t action, std::string_view label);

 private:
  ServiceLink link_;
};

}  // namespace tobrin::device::services
