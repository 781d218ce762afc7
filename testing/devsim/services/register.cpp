// Registers the simulated device services with the simulator. Linked as a
// whole archive so the registrations run.
#include "device/services/afc_words.h"
#include "device/services/diagnostics_relay_words.h"
#include "device/services/installation_proxy_words.h"
#include "device/services/notification_proxy_words.h"
#include "device/services/springboard_words.h"
#include "testing/devsim/device.h"
#include "testing/devsim/scenario.h"
#include "testing/devsim/service.h"
#include "testing/devsim/services/afc_server.h"
#include "testing/devsim/services/device_services.h"
#include "testing/devsim/services/scenario_state.h"

namespace tobrin::devsim::services {

namespace {

namespace ds = device::services;

// Scenario settings under a service's name (all optional):
//   fault: stall | drop                              every service
//   files: {path: text or !!binary}, folders: [path], links: {path: target},
//   model: text, total_bytes: n (the device information figures),
//   denied: [path] (answered "permission denied")   AFC and crash-report copy
//   powerlog_archives: {path: !!binary}              crash-report copy: moved into
//                                                    the share by the mover
//   apps: [{attribute: value}], page_size: n         installation proxy
//   icons: {bundle id: !!binary}                     springboard
//   gestalt: {key: value}, gestalt_unavailable: bool diagnostics relay
//   registry: {class: {property: value}}, registry_names: {name: {...}}
void apply_fault(const YAML::Node& cfg, Faults& faults) {
  if (!cfg["fault"]) return;
  std::string f = cfg["fault"].as<std::string>("");
  if (f == "stall") faults.set(FaultMode::kStall);
  if (f == "drop") faults.set(FaultMode::kDrop);
}

Bytes content(const YAML::Node& v) {
  auto p = yaml_to_plist(v);
  if (!p) return {};
  if (const auto* d = p->get_if<plist::Data>()) return d->value;
  if (const auto* s = p->get_if<plist::String>()) return Bytes(s->value.begin(), s->value.end());
  return {};
}

void apply_tree(const YAML::Node& cfg, AfcTree& tree, Faults& faults) {
  if (!cfg.IsMap()) return;
  apply_fault(cfg, faults);
  if (cfg["model"]) tree.model = cfg["model"].as<std::string>("");
  if (cfg["total_bytes"]) tree.total_bytes = cfg["total_bytes"].as<std::uint64_t>(0);
  for (const auto& f : cfg["folders"]) tree.add_dir(f.as<std::string>(""));
  for (const auto& f : cfg["files"]) tree.add_file(f.first.as<std::string>(""), content(f.second));
  for (const auto& l : cfg["links"]) tree.add_link(l.first.as<std::string>(""), l.second.as<std::string>(""));
  for (const auto& d : cfg["denied"]) tree.deny(d.as<std::string>(""));
}

void configure(SimDevice& device, DeviceServicesSim& st) {
  auto cfg = [&](std::string_view name) { return device.service_config(std::string(name)); };
  apply_tree(cfg(ds::afc::kServiceName), st.afc, st.afc_faults);
  apply_tree(cfg(ds::afc::kCrashReportCopyServiceName), st.crash_reports, st.crash_report_faults);
  for (const auto& a : cfg(ds::afc::kCrashReportCopyServiceName)["powerlog_archives"])
    st.add_powerlog_archive(a.first.as<std::string>(""), content(a.second));
  if (auto ip = cfg(ds::installation_proxy::kServiceName); ip.IsMap()) {
    apply_fault(ip, st.installation_proxy.control.faults);
    std::lock_guard lock(st.installation_proxy.mu);
    if (ip["page_size"]) st.installation_proxy.page_size = ip["page_size"].as<std::size_t>(2);
    if (ip["apps"]) {
      st.installation_proxy.apps.clear();
      for (const auto& a : ip["apps"]) {
        auto v = yaml_to_plist(a);
        if (v && v->is<plist::Dictionary>()) st.installation_proxy.apps.push_back(v->as<plist::Dictionary>());
      }
    }
  }
  if (auto sb = cfg(ds::springboard::kServiceName); sb.IsMap()) {
    apply_fault(sb, st.springboard.control.faults);
    std::lock_guard lock(st.springboard.mu);
    for (const auto& i : sb["icons"]) st.springboard.icons[i.first.as<std::string>("")] = content(i.second);
  }
  if (auto dg = cfg(ds::diagnostics::kServiceName); dg.IsMap()) {
    apply_fault(dg, st.diagnostics.control.faults);
    std::lock_guard lock(st.diagnostics.mu);
    if (dg["gestalt_unavailable"]) st.diagnostics.gestalt_unavailable = dg["gestalt_unavailable"].as<bool>(false);
    if (auto g = dg["gestalt"]; g.IsMap()) {
      auto v = yaml_to_plist(g);
      if (v && v->is<plist::Dictionary>()) st.diagnostics.gestalt = v->as<plist::Dictionary>();
    }
    // Registry entries by class and by name ("*" = the root entry); listed
    // ones replace the defaults of that class or name.
    for (const auto& e : dg["registry"]) {
      auto v = yaml_to_plist(e.second);
      if (v && v->is<plist::Dictionary>()) st.diagnostics.registry_by_class[e.first.as<std::string>("")] = v->as<plist::Dictionary>();
    }
    for (const auto& e : dg["registry_names"]) {
      auto v = yaml_to_plist(e.second);
      if (v && v->is<plist::Dictionary>()) st.diagnostics.registry_by_name[e.first.as<std::string>("")] = v->as<plist::Dictionary>();
    }
  }
  if (auto np = cfg(ds::notification_proxy::kServiceName); np.IsMap()) {
    apply_fault(np, st.notification_proxy.control.faults);
  }
}

DeviceServicesSim& state(SimDevice& device) { return services::configured_state<DeviceServicesSim, configure>(device); }

// `tls`: what StartService answers; the diagnostics relay runs under TLS so
// that the clients are proven over a switched connection too. The
// notification proxy stays plain: it writes relays from other threads while
// its own thread reads, which one simulated TLS stream does not allow.
template <class Serve>
ServiceSpec spec(Serve serve, bool tls = false) {
  return services::state_spec<state>(serve, tls);
}

}  // namespace

TOBRIN_DEVSIM_SERVICE(afc, std::string(ds::afc::kServiceName),
                      (spec([](Stream& c, DeviceServicesSim& st) { serve_afc(c, st.afc, st.afc_faults); })));
TOBRIN_DEVSIM_SERVICE(crash_report_copy, std::string(ds::afc::kCrashReportCopyServiceName),
                      (spec([](Stream& c, DeviceServicesSim& st) {
                        st.crash_report_connections.fetch_add(1);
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
