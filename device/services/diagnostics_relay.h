// Client of the device's diagnostics relay: I/O registry entries by class or
// by name, MobileGestalt values, and actions (restart, shutdown, sleep).
// No lock: one task at a time. Each exchange is bounded by the caller's
// Context; an abandoned exchange marks the client broken. A refused request
// (a reply read whole) leaves it usable.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/services/diagnostics_relay_words.h"
#include "device/services/open_service.h"
#include "device/services/service_link.h"
#include "plist/value.h"

namespace tobrin::device::services {

// Returned by mobile_gestalt itself when the device marks its values unavailable.
extern const ErrorId kGestaltUnavailable;

class DiagnosticsRelayClient {
 public:
  explicit DiagnosticsRelayClient(std::unique_ptr<Stream> conn) : link_(std::move(conn)) {}
  static Result<std::unique_ptr<DiagnosticsRelayClient>> open(const Context& ctx, const Device* device) {
    return open_client<DiagnosticsRelayClient>(ctx, device, "diagnostics relay", diagnostics::kServiceName);
  }
  void close() { link_.close(); }
  bool broken() const { return link_.broken(); }

  // Any action name ("Restart", "Shutdown", "Sleep"), sent verbatim with the
  // three options set to true; only the status "Success" succeeds.
  Result<void> send_action(const Context& ctx, std::string_view action);
  // The registry result dictionary (the entry under "IORegistry"); empty
  // when the reply carries none.
  Result<plist::Dictionary> ioreg_entry_query(const Context& ctx, std::string_view entry_class);
  Result<plist::Dictionary> ioreg_entry_query_name(const Context& ctx, std::string_view entry_name);
  // Gestalt key -> value as decoded; keys the device leaves out are absent.
  Result<plist::Dictionary> mobile_gestalt(const Context& ctx, const std::vector<std::string>& keys);

 private:
  Result<plist::Dictionary> ioreg_request(const Context& ctx, plist::Value request);

  ServiceLink link_;
};

}  // namespace tobrin::device::services
