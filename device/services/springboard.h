// Client of the device's springboard services: home-screen icons as PNG.
// No lock: one task at a time. Each request is bounded by the caller's
// Context; an abandoned exchange marks the client broken.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/services/open_service.h"
#include "device/services/service_link.h"
#include "device/services/springboard_words.h"

namespace tobrin::device::services {

class SpringboardClient {
 public:
  explicit SpringboardClient(std::unique_ptr<Stream> conn) : link_(std::move(conn)) {}
  static Result<std::unique_ptr<SpringboardClient>> open(const Context& ctx, const Device* device) {
    return open_client<SpringboardClient>(ctx, device, "springboard", springboard::kServiceName);
  }
  void close() { link_.close(); }
  bool broken() const { return link_.broken(); }

  // The icon's bytes as the device sends them (no PNG check; empty is fine).
  // Fails when the reply holds no data under "pngData", showing the reply.
  Result<Bytes> get_icon_png_data(const Context& ctx, std::string_view bundle_id);

 private:
  ServiceLink link_;
};

}  // namespace tobrin::device::services
