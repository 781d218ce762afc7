#include "device/services/open_service.h"

namespace tobrin::device::services {

const ErrorId kNoDevice{"device services: no device given"};

Result<std::unique_ptr<Stream>> open_service(const Context& ctx, const Device* device,
                                             std::string_view client, std::string_view service) {
  if (device == nullptr) return fail(Error(kNoDevice));
  auto conn = device->dial(ctx, std::string(service));
  if (!conn) {
    return fail_wrap(std::string(client) + ": open service " + std::string(service), std::move(conn).error());
  }
  return std::unique_ptr<Stream>(std::move(*conn));
}

}  // namespace tobrin::device::services
