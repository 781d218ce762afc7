#include "device/services/dev_mode.h"

#include "device/services/dev_mode_words.h"
#include "device/services/open_service.h"
#include "device/services/plist_exchange.h"

namespace tobrin::device::services {

namespace dm = dev_mode;

Result<std::unique_ptr<DevModeClient>> DevModeClient::open(const Context& ctx, const Device* device) {
  return open_client<DevModeClient>(ctx, device, "developer mode", dm::kServiceName);
}

Result<void> DevModeClient::reveal_dev_mode(const Context& ctx) {
  return send_action(ctx, dm::kActionReveal, "reveal developer mode");
}

Result<void> DevModeClient::send_action(const Context& ctx, std::int64_t action, std::string_view label) {
  std::string service = "developer mode: " + std::string(label);
  plist::Dictionary reply = TRY(request_reply(link_, ctx, service, dict({{dm::kAction, plist::make_int(action)}})));
  // A refusal wins over a success mark in the same reply.
  if (std::string error = string_at(reply, dm::kError); !error.empty()) return fail(service + ": " + error);
  if (reply.find(dm::kSuccess) != nullptr) return {};
  return fail(service + ": unexpected reply " + describe(reply));
}

}  // namespace tobrin::device::services
