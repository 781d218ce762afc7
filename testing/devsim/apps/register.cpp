// Registers the simulated app, profile and device-tool services with the
// simulator. Linked as a whole archive so the registrations run.
//
// Scenario settings under a service's name (all optional):
//   com.apple.syslog_relay:     lines: [text]          NUL-ended lines (a record may hold several
//                               interval_ms: 20        text lines), one every interval_ms, then
//                               hold_open: false       held open (false: the stream ends, as at unplugging)
//                               end_after_ms: 5000     held open this long, then the stream ends
//   com.apple.mobile.MCInstall: profiles: [{PayloadIdentifier: .., PayloadDisplayName: ..}]
//                                                      replaces the defaults
//   com.apple.streaming_zip_conduit: progress: [10, 50, 90], delay_ms: 300
//   fault: stall | drop                                profile and developer-mode services
#include "device/services/crash_report_mover_words.h"
#include "device/plist_fields.h"
#include "device/services/dev_mode_words.h"
#include "device/services/installation_proxy_words.h"
#include "device/services/location_simulation_words.h"
#include "device/services/profile_service_words.h"
#include "device/services/syslog_relay_words.h"
#include "device/services/zip_conduit_words.h"
#include "plist/plist.h"
#include "testing/devsim/apps/app_services.h"
#include "testing/devsim/device.h"
#include "testing/devsim/scenario.h"
#include "testing/devsim/service.h"
#include "testing/devsim/services/device_services.h"
#include "testing/devsim/services/scenario_state.h"

namespace tobrin::devsim::apps {

namespace {

using device::string_at;

namespace ds = device::services;
namespace ip = ds::installation_proxy;

// A missing key, or any word other than these two, leaves the faults untouched.
void apply_fault(const YAML::Node& cfg, Faults& faults) {
  std::string f = cfg["fault"] ? cfg["fault"].as<std::string>("") : "";
  if (f == "stall") faults.set(services::FaultMode::kStall);
  if (f == "drop") faults.set(services::FaultMode::kDrop);
}

// An installed package becomes an app of the installation proxy (its
// Info.plist names it) with the package's first PNG as its icon.
void add_installed_app(SimDevice& device, const std::vector<ReceivedEntry>& entries) {
  // Both point into entries, which must stay unchanged until the end of the function.
  const ReceivedEntry* info = nullptr;
  const ReceivedEntry* icon = nullptr;
  std::uint64_t bytes = 0;
  for (const auto& e : entries) {
    // Counts every entry of the stream, those outside the app folder and the metadata included;
    // the sum is reported as the app's static disk usage.
    bytes += e.size;
    std::string_view n = e.name;
    // Finds the first ".app/", so the rest is the path inside the outermost app. For
    // "X.app/PlugIns/Y.appex/Info.plist" it is "PlugIns/Y.appex/Info.plist", which keeps a nested
    // bundle from being taken for the app.
    auto app = n.find(".app/");
    if (app == std::string_view::npos || !n.starts_with(ds::zip_conduit::kContentPrefix)) continue;
    std::string_view rest = n.substr(app + 5);
    if (rest == "Info.plist") info = &e;
    // Only files directly in the app folder qualify, and the first in stream order wins.
    if (icon == nullptr && rest.ends_with(".png") && rest.find('/') == std::string_view::npos) icon = &e;
  }
  // A package without a usable Info.plist adds no app, yet the client still gets its completion,
  // because serve_installer takes no result from this callback.
  if (info == nullptr) return;
  // An Info.plist over the installer's keep_limit has no data here, so the app's details cannot be
  // read from it.
  auto plist = plist::decode_plist_map(info->data);
  if (!plist) return;
  std::string id = string_at(*plist, ip::attr::kBundleIdentifier);
  if (id.empty()) return;
  plist::Dictionary app;
  auto add = [&](std::string_view k, plist::Value v) { app.add(std::string(k), std::move(v)); };
  for (std::string_view k : {ip::attr::kBundleIdentifier, ip::attr::kBundleName, ip::attr::kBundleDisplayName,
                             ip::attr::kBundleExecutable, ip::attr::kBundleVersion, ip::attr::kBundleShortVersion}) {
    // Attributes missing from the Info.plist stay missing in the app's entry; only the bundle
    // identifier is required.
    if (const plist::Value* v = plist->find(k)) add(k, *v);
  }
  std::string exe = string_at(*plist, ip::attr::kBundleExecutable);
  add(ip::attr::kApplicationType, plist::make_string(std::string(ip::kTypeUser)));
  // Both paths are built from the executable's name: "Demo" gives a bundle path ending in
  // "Demo.app" and a container ending in "Demo".
  add(ip::attr::kPath, plist::make_string("/private/var/containers/Bundle/Application/" + exe + ".app"));
  add(ip::attr::kContainer, plist::make_string("/private/var/mobile/Containers/Data/Application/" + exe));
  add(ip::attr::kStaticDiskUsage, plist::make_uint(bytes));
  add(ip::attr::kDynamicDiskUsage, plist::make_uint(0));
  auto& st = device.extension<services::DeviceServicesSim>();
  {
    std::lock_guard lock(st.installation_proxy.mu);
    // A reinstall replaces the entry with the same identifier, so the app is not listed twice.
    std::erase_if(st.installation_proxy.apps, [&](const auto& a) { return string_at(a, ip::attr::kBundleIdentifier) == id; });
    st.installation_proxy.apps.push_back(std::move(app));
  }
  // Locked separately, after the proxy's lock is released, so the two are not held together. A
  // package without a PNG leaves an icon stored earlier for this identifier in place.
  if (icon != nullptr) {
    std::lock_guard lock(st.springboard.mu);
    st.springboard.icons[id] = icon->data;
  }
}

// Applies the scenario to fresh state. It must not run twice on the same state, since the log
// lines are appended and would be sent double. A service without a map in the scenario keeps its
// defaults.
void configure(SimDevice& device, AppServicesSim& st) {
  auto cfg = [&](std::string_view name) { return device.service_config(std::string(name)); };
  if (auto sl = cfg(ds::syslog_relay::kServiceName); sl.IsMap()) {
    std::lock_guard lock(st.syslog.mu);
    for (const auto& l : sl["lines"]) {
      std::string line = l.as<std::string>("");
      Bytes b(line.begin(), line.end());
      // The NUL ends the record: "ab" becomes three bytes. Each line is a chunk of its own, so
      // interval_ms falls between lines.
      b.push_back(0);
      st.syslog.chunks.push_back(std::move(b));
    }
    // A missing key keeps the default, while a value that is no integer becomes 0, meaning no
    // pause.
    if (sl["interval_ms"]) st.syslog.interval_ms = sl["interval_ms"].as<int>(0);
    if (sl["hold_open"]) st.syslog.hold_open = sl["hold_open"].as<bool>(true);
    if (sl["end_after_ms"]) st.syslog.end_after_ms = sl["end_after_ms"].as<int>(0);
  }
  if (auto pr = cfg(ds::profile_service::kServiceName); pr.IsMap()) {
    apply_fault(pr, st.profiles.control.faults);
    std::lock_guard lock(st.profiles.mu);
    // Tests only that the key exists, so an empty list gives a device without profiles.
    if (pr["profiles"]) {
      st.profiles.profiles.clear();
      for (const auto& p : pr["profiles"]) {
        auto v = yaml_to_plist(p);
        if (!v || !v->is<plist::Dictionary>()) continue;
        // Encoded only to pass through parse_profile, so scenario profiles meet the same
        // identifier check and key filter as installed ones. Entries that fail are skipped.
        auto bytes = plist::encode_plist(*v, plist::Encoding::kXml);
        if (!bytes) continue;
        if (auto parsed = parse_profile(*bytes)) st.profiles.profiles.push_back(std::move(*parsed));
      }
    }
  }
  if (auto dm = cfg(ds::dev_mode::kServiceName); dm.IsMap()) apply_fault(dm, st.dev_mode.control.faults);
  if (auto zc = cfg(ds::zip_conduit::kServiceName); zc.IsMap()) {
    std::lock_guard lock(st.installer.mu);
    if (zc["progress"]) {
      // An empty list leaves only the completion message after a good stream.
      st.installer.progress.clear();
      for (const auto& p : zc["progress"]) st.installer.progress.push_back(p.as<std::int64_t>(0));
    }
    if (zc["delay_ms"]) st.installer.reply_delay_ms = zc["delay_ms"].as<int>(0);
  }
  {
    std::lock_guard lock(st.mover.mu);
    // Set whether or not the scenario names the mover. The reference to device holds because st is
    // that device's own extension.
    st.mover.on_trigger = [&device] { device.extension<services::DeviceServicesSim>().move_powerlog_archives(); };
  }
  // The lock taken for the zip settings ended with its block; std::mutex is not recursive, so
  // holding both would deadlock.
  std::lock_guard lock(st.installer.mu);
  st.installer.on_installed = [&device](const std::vector<ReceivedEntry>& e) { add_installed_app(device, e); };
}

// All services below reach their state through this function, which ties it to configure; fetching
// the extension directly would bypass the scenario settings.
AppServicesSim& state(SimDevice& device) { return services::configured_state<AppServicesSim, configure>(device); }

// Takes a callable on the connection and the whole AppServicesSim; each registration passes on
// only the part its server needs.
template <class Serve>
ServiceSpec spec(Serve serve, bool tls = false) {
  return services::state_spec<state>(serve, tls);
}

}  // namespace

// The profile service runs under TLS so its client is proven over a switched
// connection; the installer stays plain (the bulk stream).
TOBRIN_DEVSIM_SERVICE(syslog_relay, std::string(ds::syslog_relay::kServiceName),
                      (spec([](Stream& c, AppServicesSim& st) { serve_syslog(c, st.syslog); })));
// The work happens in the on_trigger callback that configure sets, before the answer goes out.
TOBRIN_DEVSIM_SERVICE(crash_report_mover, std::string(ds::crash_report_mover::kServiceName),
                      (spec([](Stream& c, AppServicesSim& st) { serve_mover(c, st.mover); })));
TOBRIN_DEVSIM_SERVICE(dev_mode, std::string(ds::dev_mode::kServiceName),
                      (spec([](Stream& c, AppServicesSim& st) { serve_dev_mode(c, st.dev_mode); })));
// No scenario settings are read for this service; tests look at the commands it received.
TOBRIN_DEVSIM_SERVICE(location_simulation, std::string(ds::location_simulation::kServiceName),
                      (spec([](Stream& c, AppServicesSim& st) { serve_location(c, st.location); })));
TOBRIN_DEVSIM_SERVICE(profile_service, std::string(ds::profile_service::kServiceName),
                      (spec([](Stream& c, AppServicesSim& st) { serve_profiles(c, st.profiles); }, true)));
// After a good stream on_installed passes the entries to add_installed_app, which updates the
// state of other services.
TOBRIN_DEVSIM_SERVICE(zip_conduit, std::string(ds::zip_conduit::kServiceName),
                      (spec([](Stream& c, AppServicesSim& st) { serve_installer(c, st.installer); })));

}  // namespace tobrin::devsim::apps
