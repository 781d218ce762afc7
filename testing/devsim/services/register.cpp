// Registers the simulated device services with the simulator. Linked as a
// whole archive so the registrations run.
#include "device/services/afc_words.h"
#include "device/services/diagnostics_relay_words.h"
#include "device/services/installation_proxy_words.h"
#include "device/services/notification_proxy_words.h"
#include "device/services/springboard_words.h"
#include "testing/devsim/device.h"
#include "testing/devsim/service.h"
#include "testing/devsim/services/afc_server.h"
#include "testing/devsim/services/device_services.h"

namespace tobrin::devsim::services {

namespace {

namespace ds = device::services;

DeviceServicesSim& state(SimDevice& device) { return device.extension<DeviceServicesSim>(); }

// `tls`: what StartService answers; the diagnostics relay runs under TLS so
// that the clients are proven over a switched connection too. The
// notification proxy stays plain: it writes relays from other threads while
// its own thread reads, which one simulated TLS stream does not allow.
template <class Serve>
ServiceSpec spec(Serve serve, bool tls = false) {
  return ServiceSpec{.tls = tls, .factory = [serve](SimDevice&) -> std::unique_ptr<ServiceHandler> {
                       return std::make_unique<FunctionHandler>(
                           [serve](ServiceSession& s) { serve(s.stream, state(s.device)); });
                     }};
}

}  // namespace

TOBRIN_DEVSIM_SERVICE(afc, std::string(ds::afc::kServiceName),
                      (spec([](Stream& c, DeviceServicesSim& st) { serve_afc(c, st.afc, st.afc_faults); })));
TOBRIN_DEVSIM_SERVICE(crash_report_copy, std::string(ds::afc::kCrashReportCopyServiceName),
                      (spec([](Stream& c, DeviceServicesSim& st) {
                        serve_afc(c, st.crash_reports, st.crash_report_faults);
                      })));
TOBRIN_DEVSIM_SERVICE(installation_proxy, std::string(ds::installation_proxy::kServiceName),
                      (spec([](Stream& c, DeviceServicesSim& st) { serve_installation_proxy(c, st.installation_proxy); })));
TOBRIN_DEVSIM_SERVICE(springboard, std::string(ds::springboard::kServiceName),
                      (spec([](Stream& c, DeviceServicesSim& st) { serve_springboard(c, st.springboard); })));
TOBRIN_DEVSIM_SERVICE(diagnostics_relay, std::string(ds::diagnostics::kServiceName),
                      (spec([](Stream& c, DeviceServicesSim& st) { serve_diagnostics_relay(c, st.diagnostics); }, true)));
TOBRIN_DEVSIM_SERVICE(notification_proxy, std::string(ds::notification_proxy::kServiceName),
                      (spec([](Stream& c, DeviceServicesSim& st) {
                        serve_notification_proxy(c, st.notification_proxy);
                      })));

}  // namespace tobrin::devsim::services
