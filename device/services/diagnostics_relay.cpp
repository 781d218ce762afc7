#include "device/services/diagnostics_relay.h"

#include "device/services/diagnostics_relay_words.h"
#include "device/services/plist_exchange.h"

namespace tobrin::device::services {

namespace dg = diagnostics;

const ErrorId kGestaltUnavailable{"diagnostics relay: MobileGestalt values are unavailable"};

namespace {
constexpr std::string_view kService = "diagnostics relay";

Error status_failure(const std::string& status) {
  return Error::wrap("diagnostics relay: request failed with status", Error(status));
}
}  // namespace

Result<void> DiagnosticsRelayClient::send_action(const Context& ctx, std::string_view action) {
  std::string name(action);
  plist::Dictionary reply =
      TRY(request_reply(link_, ctx, std::string(kService) + ": action " + name,
                        dict({{dg::kRequest, plist::make_string(name)},
                              {dg::kWaitForDisconnect, plist::make_bool(true)},
                              {dg::kDisplayPass, plist::make_bool(true)},
                              {dg::kDisplayFail, plist::make_bool(true)}})));
  if (string_at(reply, dg::kStatus) != dg::kSuccess) {
    return fail("diagnostics relay: action " + name + " refused: " + describe(reply));
  }
  return {};
}

Result<plist::Dictionary> DiagnosticsRelayClient::ioreg_entry_query(const Context& ctx,
                                                                    std::string_view entry_class) {
  return ioreg_request(ctx, dict({{dg::kRequest, plist::make_string(std::string(dg::kIORegistry))},
                                  {dg::kEntryClass, plist::make_string(std::string(entry_class))}}));
}

Result<plist::Dictionary> DiagnosticsRelayClient::ioreg_entry_query_name(const Context& ctx,
                                                                         std::string_view entry_name) {
  return ioreg_request(ctx, dict({{dg::kRequest, plist::make_string(std::string(dg::kIORegistry))},
                                  {dg::kEntryName, plist::make_string(std::string(entry_name))}}));
}

Result<plist::Dictionary> DiagnosticsRelayClient::ioreg_request(const Context& ctx,
                                                                plist::Value request) {
  plist::Dictionary reply = TRY(request_reply(link_, ctx, std::string(kService), request));
  std::string status = string_at(reply, dg::kStatus);
  if (!status.empty() && status != dg::kSuccess) return fail(status_failure(status));
  const plist::Value* result = reply.find(dg::kDiagnostics);
  if (result != nullptr) {
    if (const auto* d = result->get_if<plist::Dictionary>()) return *d;
  }
  return plist::Dictionary{};
}

Result<plist::Dictionary> DiagnosticsRelayClient::mobile_gestalt(const Context& ctx,
                                                                 const std::vector<std::string>& keys) {
  if (keys.empty()) return fail("diagnostics relay: no MobileGestalt keys given");
  plist::Dictionary reply =
      TRY(request_reply(link_, ctx, std::string(kService),
                        dict({{dg::kRequest, plist::make_string(std::string(dg::kMobileGestalt))},
                              {dg::kMobileGestaltKeys, string_array(keys)}})));
  std::string status = string_at(reply, dg::kStatus);
  if (!status.empty() && status != dg::kSuccess) return fail(status_failure(status));
  const plist::Value* container_v = reply.find(dg::kDiagnostics);
  const auto* container = container_v == nullptr ? nullptr : container_v->get_if<plist::Dictionary>();
  if (container == nullptr) return fail("diagnostics relay: reply holds no diagnostics: " + describe(reply));
  if (const plist::Value* values_v = container->find(dg::kMobileGestalt)) {
    if (const auto* values = values_v->get_if<plist::Dictionary>()) {
      if (string_at(*values, dg::kStatus) == dg::kGestaltUnavailable) return fail(Error(kGestaltUnavailable));
      return *values;
    }
  }
  plist::Dictionary copy;
  for (std::size_t i = 0; i < container->size(); ++i) {
    if (container->entries[i].key != dg::kStatus) copy.add(container->entries[i].key, container->entries[i].value);
  }
  if (copy.size() == 0) return fail("diagnostics relay: reply holds no MobileGestalt values: " + describe(reply));
  return copy;
}

}  // namespace tobrin::device::services
