/*
 * Plays the device side of four property-list services: each serve function hands serve_loop a
 * handler that reads one request dictionary and answers from the state in its sim object. Messages
 * travel as a four-byte big-endian length followed by the body, built by frame and read by
 * read_service_message. Handlers return false to end the connection, either because a reply failed
 * or because the client asked to finish. Sim state is shared with other threads and is read or
 * changed under the sim's mutex. The notification service differs in that one connection's request
 * can cause writes on others, so its writes go through NotificationSim.
 */
#include "testing/devsim/services/plist_services.h"

#include <algorithm>
#include <cstring>

#include "device/plist_fields.h"
#include "device/services/diagnostics_relay_words.h"
#include "device/services/installation_proxy_words.h"
#include "device/services/notification_proxy_words.h"
#include "device/services/springboard_words.h"
#include "plist/plist.h"
#include "testing/devsim/services/afc_server.h"
#include "testing/devsim/services/png.h"
#include "testing/devsim/services/serve_loop.h"

namespace tobrin::devsim::services {

namespace ip = device::services::installation_proxy;
namespace sb = device::services::springboard;
namespace dg = device::services::diagnostics;
namespace np = device::services::notification_proxy;
using plist::Dictionary;
using plist::Value;

// Scripts queue up in call order and next_script hands out each one once, oldest first; each is a
// list of raw writes, so it can hold bytes that frame would not produce.
void ServiceControl::script(std::vector<Bytes> writes) {
  std::lock_guard lock(mu_);
  scripts_.push_back(std::move(writes));
}

std::optional<std::vector<Bytes>> ServiceControl::next_script() {
  std::lock_guard lock(mu_);
  if (scripts_.empty()) return std::nullopt;
  auto s = std::move(scripts_.front());
  scripts_.pop_front();
  return s;
}

void ServiceControl::record(const Dictionary& request) {
  std::lock_guard lock(mu_);
  requests_.push_back(request);
}

// Returns a copy, so the caller can look through it while a serving thread records more.
std::vector<Dictionary> ServiceControl::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// A 5-byte body gives 9 bytes starting 00 00 00 05. An empty body still gives the four length
// bytes, so the result is never empty.
Bytes frame_raw(ByteView body) {
  Bytes out(4 + body.size());
  store_be(out.data(), body.size(), 4);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!body.empty()) std::memcpy(out.data() + 4, body.data(), body.size());
  return out;
}

Bytes frame(const Value& body) {
  auto xml = plist::encode_plist(body, plist::Encoding::kXml);
  // Empty bytes mean that encoding failed; they cannot be mistaken for a message, as frame_raw
  // returns at least four bytes.
  return xml ? frame_raw(*xml) : Bytes{};
}

// The service framing, written here apart from the client's codec.
constexpr std::uint32_t kMaxMessage = 16u << 20;

Result<Dictionary> read_service_message(Reader& r) {
  std::uint8_t h[4];
  TRY(read_full(r, h));
  std::uint32_t n = load_be<std::uint32_t>(h);
  // Checked before the body is allocated, so a bad length cannot ask for up to 4 GiB. A body of
  // exactly kMaxMessage bytes is still accepted.
  if (n > kMaxMessage) return fail("simulated service: message of " + std::to_string(n) + " bytes too long");
  Bytes body(n);
  TRY(read_full(r, body));
  return plist::decode_plist_map(body);
}

// False covers both a value that cannot be encoded and a failed write. Handlers return this result
// directly, so either one ends the connection.
bool reply(Stream& conn, const Value& v) {
  Bytes out = frame(v);
  return !out.empty() && conn.write(out).has_value();
}

namespace {

using device::string_at;

// Uses the same framing as reply, but keeps the error for callers that return a Result.
Result<void> write_service_message(Writer& w, const Value& body) {
  Bytes out = frame(body);
  if (out.empty()) return fail("simulated service: cannot encode reply");
  return w.write(out);
}

// Gives null both when the key is missing and when its value is not a dictionary. The pointer
// leads into the given dictionary and is valid only as long as that is alive and unchanged.
const Dictionary* sub_dict(const Dictionary& d, std::string_view key) {
  const Value* v = d.find(key);
  return v == nullptr ? nullptr : v->get_if<Dictionary>();
}

// Skips items that are not strings. A missing key, a value of another type and an empty array all
// give an empty list, which project takes as a request for all attributes.
std::vector<std::string> strings(const Dictionary& d, std::string_view key) {
  std::vector<std::string> out;
  const Value* v = d.find(key);
  const auto* a = v == nullptr ? nullptr : v->get_if<plist::Array>();
  if (a == nullptr) return out;
  for (const auto& item : a->items) {
    if (const auto* s = item.get_if<plist::String>()) out.push_back(s->value);
  }
  return out;
}

Value d(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  Dictionary out;
  // Elements of an initializer list are const, so each value is copied here even where the caller
  // moved it into the list.
  for (const auto& [k, v] : entries) out.add(std::string(k), v);
  return Value(std::move(out));
}

Value s(std::string_view v) { return plist::make_string(std::string(v)); }


// Attributes come out in the order asked for, and those the app lacks are left out without an
// error.
Dictionary project(const Dictionary& app, const std::vector<std::string>& attrs) {
  if (attrs.empty()) return app;
  Dictionary out;
  for (const auto& a : attrs) {
    if (const Value* v = app.find(a)) out.add(a, *v);
  }
  return out;
}

}  // namespace

void serve_installation_proxy(Stream& conn, InstallationProxySim& sim) {
  serve_loop(conn, sim.control, [&](const Dictionary& req) {
    std::string command = string_at(req, ip::kCommand);
    const Dictionary* options = sub_dict(req, ip::kClientOptions);
    if (command == ip::kBrowse) {
      std::string type = options ? string_at(*options, ip::kApplicationType) : "";
      std::vector<std::string> attrs = options ? strings(*options, ip::kReturnAttributes) : std::vector<std::string>{};
      std::vector<Dictionary> apps;
      std::size_t page;
      {
        // Matching apps are copied under the lock and sent after it is released, so a slow client
        // does not block a test that changes the list, and all pages show the same moment.
        std::lock_guard lock(sim.mu);
        for (const auto& app : sim.apps) {
          if (type.empty() || type == ip::kTypeAny || string_at(app, ip::attr::kApplicationType) == type)
            apps.push_back(project(app, attrs));
        }
        // A page size of 0 would keep the loop below at the same index forever.
        page = std::max<std::size_t>(1, sim.page_size);
      }
      // Five apps with a page size of 2 go out as index 0 amount 2, index 2 amount 2 and index 4
      // amount 1, each with a total of 5. With no match the loop sends nothing and the client gets
      // only the completion message.
      for (std::size_t at = 0; at < apps.size(); at += page) {
        plist::Array list;
        std::size_t n = std::min(page, apps.size() - at);
        for (std::size_t i = 0; i < n; ++i) list.items.emplace_back(apps[at + i]);
        if (!reply(conn, d({{ip::kStatus, s(ip::kBrowsingApplications)},
                            {ip::kCurrentIndex, plist::make_uint(at)},
                            {ip::kCurrentAmount, plist::make_uint(n)},
                            {"Total", plist::make_uint(apps.size())},
                            {ip::kCurrentList, Value(std::move(list))}})))
          return false;
      }
      return reply(conn, d({{ip::kStatus, s(ip::kComplete)}}));
    }
    if (command == ip::kLookup) {
      Dictionary found;
      {
        std::lock_guard lock(sim.mu);
        // Identifiers that match no app are simply absent from the result, and a request without
        // options gets an empty result; both still report completion.
        for (const auto& id : options ? strings(*options, ip::kBundleIDs) : std::vector<std::string>{}) {
          for (const auto& app : sim.apps) {
            if (string_at(app, ip::attr::kBundleIdentifier) == id) found.add(id, Value(app));
          }
        }
      }
      return reply(conn, d({{ip::kLookupResult, Value(std::move(found))}, {ip::kStatus, s(ip::kComplete)}}));
    }
    if (command == ip::kUninstall) {
      std::string id = string_at(req, ip::kApplicationIdentifier);
      int steps;
      bool known;
      {
        std::lock_guard lock(sim.mu);
        auto it = std::find_if(sim.apps.begin(), sim.apps.end(),
                               [&](const Dictionary& a) { return string_at(a, ip::attr::kBundleIdentifier) == id; });
        // Taken before the erase, which invalidates the iterator. The app is gone before the first
        // progress message, so a client that disconnects midway still finds it removed.
        known = it != sim.apps.end();
        if (known) sim.apps.erase(it);
        steps = sim.uninstall_steps;
      }
      if (!known) return reply(conn, d({{ip::kError, s("APIInternalError")}}));
      for (int i = 1; i <= steps; ++i) {
        // Dividing by steps + 1 keeps progress below 100 until the completion message: 3 steps
        // report 25, 50 and 75, and 0 steps report none.
        if (!reply(conn, d({{ip::kPercentComplete, plist::make_uint(static_cast<std::uint64_t>(i * 100 / (steps + 1)))},
                            {ip::kStatus, s("RemovingApplication")}})))
          return false;
      }
      return reply(conn, d({{ip::kStatus, s(ip::kComplete)}}));
    }
    // An unknown command gets an error reply, and the connection stays open for the next request.
    return reply(conn, d({{ip::kError, s("UnknownCommand")}}));
  });
}

void serve_springboard(Stream& conn, SpringboardSim& sim) {
  serve_loop(conn, sim.control, [&](const Dictionary& req) {
    // Other commands get an empty dictionary, the same answer as an app without an icon below, so
    // the client is not left waiting for a reply.
    if (string_at(req, sb::kCommand) != sb::kGetIconPNGData) return reply(conn, Value(Dictionary{}));
    std::optional<Bytes> icon;
    {
      std::lock_guard lock(sim.mu);
      auto it = sim.icons.find(string_at(req, sb::kBundleId));
      // Copied so that the reply can be sent after the lock is released.
      if (it != sim.icons.end()) icon = it->second;
    }
    if (!icon) return reply(conn, Value(Dictionary{}));
    return reply(conn, d({{sb::kPngData, plist::make_data(std::move(*icon))}}));
  });
}

void serve_diagnostics_relay(Stream& conn, DiagnosticsSim& sim) {
  serve_loop(conn, sim.control, [&](const Dictionary& req) {
    std::string request = string_at(req, dg::kRequest);
    // Held until the handler returns, the reply included, so a test that takes this mutex waits
    // until the current request is answered.
    std::lock_guard lock(sim.mu);
    if (request == dg::kIORegistry) {
      const std::map<std::string, Dictionary>* table = &sim.registry_by_class;
      std::string key = string_at(req, dg::kEntryClass);
      // An entry name takes precedence: when a request carries both a name and a class, the class
      // is not looked at.
      if (req.find(dg::kEntryName) != nullptr) {
        table = &sim.registry_by_name;
        key = string_at(req, dg::kEntryName);
      }
      auto it = table->find(key);
      if (it == table->end()) return reply(conn, d({{dg::kStatus, s(dg::kFailure)}}));
      return reply(conn, d({{dg::kDiagnostics, d({{dg::kIORegistry, Value(it->second)}})},
                            {dg::kStatus, s(dg::kSuccess)}}));
    }
    if (request == dg::kMobileGestalt) {
      Dictionary values;
      if (sim.gestalt_unavailable) {
        // The refusal is reported in the inner dictionary only; the outer status below is success
        // in both cases, so a client must read the inner one to notice it.
        values.add(std::string(dg::kStatus), s(dg::kGestaltUnavailable));
      } else {
        values.add(std::string(dg::kStatus), s(dg::kSuccess));
        for (const auto& k : strings(req, dg::kMobileGestaltKeys)) {
          // Keys without a value are left out of the answer, while the status stays success.
          if (const Value* v = sim.gestalt.find(k)) values.add(k, *v);
        }
      }
      return reply(conn, d({{dg::kDiagnostics, d({{dg::kMobileGestalt, Value(std::move(values))}})},
                            {dg::kStatus, s(dg::kSuccess)}}));
    }
    if (request == dg::kRestart || request == dg::kShutdown || request == dg::kSleep) {
      // The action is only noted for tests to read; the simulated service goes on serving.
      sim.actions.push_back(request);
      return reply(conn, d({{dg::kStatus, s(dg::kSuccess)}}));
    }
    if (request == dg::kGoodbye) {
      // The result of this reply does not matter, because the connection ends either way.
      reply(conn, d({{dg::kStatus, s(dg::kSuccess)}}));
      return false;
    }
    return reply(conn, d({{dg::kStatus, s(dg::kUnknownRequest)}}));
  });
}

void NotificationSim::attach(Writer* w) {
  std::lock_guard lock(mu_);
  // Creates an entry with no names, so a relay to all reaches this connection even before it
  // observes anything.
  conns_[w];
}

void NotificationSim::detach(Writer* w) {
  std::lock_guard lock(mu_);
  conns_.erase(w);
}

void NotificationSim::observe(Writer* w, const std::string& name) {
  std::lock_guard lock(mu_);
  conns_[w].insert(name);
}

Result<void> NotificationSim::send(Writer* w, const Value& message) {
  // Holding the mutex through the write keeps this message from mixing with one that relay sends
  // to the same connection from another thread.
  std::lock_guard lock(mu_);
  return write_service_message(*w, message);
}

// Writes while holding the mutex. Since detach needs the same mutex, no connection can be taken
// out of the map, and its stream destroyed, in the middle of a write to it.
void NotificationSim::relay(const std::string& name, bool to_all) {
  std::lock_guard lock(mu_);
  for (auto& [w, names] : conns_) {
    if (to_all || names.count(name))
      // An observer that went away misses the relay, as on a device.
      (void)write_service_message(*w, d({{np::kCommand, s(np::kRelayNotification)}, {np::kName, s(name)}}));
  }
}

void NotificationSim::posted(const std::string& name) {
  {
    // Released before relay, which locks the same mutex itself. The post is stored first, so
    // whoever receives the relay already finds the name in posts().
    std::lock_guard lock(mu_);
    posts_.push_back(name);
  }
  relay(name);
}

std::vector<std::string> NotificationSim::posts() const {
  std::lock_guard lock(mu_);
  return posts_;
}

void serve_notification_proxy(Stream& conn, NotificationSim& sim) {
  // Must come before the loop, so that relays started by other connections can reach this one
  // while it is served.
  sim.attach(&conn);
  serve_loop(conn, sim.control, [&](const Dictionary& req) {
    std::string command = string_at(req, np::kCommand);
    if (command == np::kPostNotification) {
      // The poster gets no direct reply, but if it also observes this name it receives the relay
      // like any other observer.
      sim.posted(string_at(req, np::kName));
    } else if (command == np::kObserveNotification) {
      sim.observe(&conn, string_at(req, np::kName));
    } else if (command == np::kShutdown) {
      // The connection ends next; a client gone already misses the last word.
      if (sim.proxy_death_on_shutdown) (void)sim.send(&conn, d({{np::kCommand, s(np::kProxyDeath)}}));
      return false;
    }
    // Commands not known here are ignored without an answer.
    return true;
  });
  // The map holds a bare pointer to the stream, which the caller owns, so the entry must go before
  // this function returns.
  sim.detach(&conn);
}

namespace {

// Derives the remaining attributes from a few arguments: the executable "NotesPlus" gives a path
// ending in "NotesPlus.app", and a usage of 52428800 gives a static usage of 26214400. User apps
// also get the debuggable entitlement, a signer and two data attributes, which makes them differ
// from system apps in more than their type.
Dictionary app(std::string_view id, std::string_view name, std::string_view type, std::string_view exe,
               bool sharing, std::uint64_t usage) {
  Dictionary a;
  auto add = [&](std::string_view k, Value v) { a.add(std::string(k), std::move(v)); };
  add(ip::attr::kBundleIdentifier, s(id));
  add(ip::attr::kBundleName, s(name));
  add(ip::attr::kBundleDisplayName, s(name));
  add(ip::attr::kBundleExecutable, s(exe));
  add(ip::attr::kBundleVersion, s("100"));
  add(ip::attr::kBundleShortVersion, s("1.0"));
  add(ip::attr::kApplicationType, s(type));
  add(ip::attr::kContainer, s("/private/var/mobile/Containers/Data/Application/" + std::string(exe)));
  add(ip::attr::kPath, s("/private/var/containers/Bundle/Application/" + std::string(exe) + ".app"));
  add(ip::attr::kDynamicDiskUsage, plist::make_uint(usage));
  add(ip::attr::kStaticDiskUsage, plist::make_uint(usage / 2));
  add(ip::attr::kMinimumOSVersion, s("15.0"));
  plist::Array family;
  family.items.push_back(plist::make_uint(1));
  family.items.push_back(plist::make_uint(2));
  add(ip::attr::kDeviceFamily, Value(std::move(family)));
  add(ip::attr::kFileSharingEnabled, plist::make_bool(sharing));
  plist::Array platforms;
  platforms.items.push_back(s("iPhoneOS"));
  add(ip::attr::kSupportedPlatforms, Value(std::move(platforms)));
  add(ip::attr::kEntitlements, d({{ip::kDebuggableEntitlement, plist::make_bool(type == ip::kTypeUser)}}));
  add(ip::attr::kSignerIdentity, s(type == ip::kTypeUser ? "Apple iPhone OS Application Signing" : ""));
  add(ip::attr::kPackageType, s("APPL"));
  if (type == ip::kTypeUser) {
    add(ip::attr::kApplicationSINF, plist::make_data(Bytes{0, 0, 0, 4, 's', 'i', 'n', 'f'}));
    add(ip::attr::kITunesMetadata, plist::make_data(Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'}));
  }
  return a;
}

}  // namespace

// The app list must be filled before the icons, which are made from it. Each sim is filled under
// its own mutex.
void fill_default(InstallationProxySim& ips, SpringboardSim& sbs, DiagnosticsSim& dgs) {
  {
    std::lock_guard lock(ips.mu);
    ips.apps = {
        app("com.example.notes", "Notes Plus", ip::kTypeUser, "NotesPlus", true, 52428800),
        app("com.example.chat", "Chatter", ip::kTypeUser, "Chatter", false, 157286400),
        app("com.example.maps", "Trail Maps", ip::kTypeUser, "TrailMaps", true, 73400320),
        app("com.apple.mobilesafari", "Safari", ip::kTypeSystem, "MobileSafari", false, 10485760),
        app("com.apple.Preferences", "Settings", ip::kTypeSystem, "Preferences", false, 5242880),
    };
    plist::Array tags;
    tags.items.push_back(s("hidden"));
    // Added apart from the list above because app() has no argument for tags; they are attached to
    // the stored entry afterwards.
    ips.apps.push_back(app("com.apple.webapp", "Web App", ip::kTypeSystem, "WebApp", false, 1048576));
    ips.apps.back().add(std::string(ip::attr::kAppTags), Value(std::move(tags)));
  }
  {
    std::lock_guard lock(sbs.mu);
    std::uint8_t shade = 10;
    // The shade rises before each use, so the six apps get 30, 50, 70, 90, 110 and 130 and their
    // icons can be told apart. An 8-bit shade has room for 12 apps (250) before it wraps.
    for (const auto& a : ips.apps) sbs.icons[string_at(a, ip::attr::kBundleIdentifier)] = make_png(32, 32, shade += 20);
  }
  std::lock_guard lock(dgs.mu);
  // The helper returns a Value while the table stores a Dictionary, so the dictionary is taken out
  // of the variant; this cannot throw, since the helper builds nothing else.
  dgs.registry_by_class["IOPMPowerSource"] = std::get<Dictionary>(
      d({{"CurrentCapacity", plist::make_uint(87)},
         {"CycleCount", plist::make_uint(312)},
         {"DesignCapacity", plist::make_uint(3279)},
         {"NominalChargeCapacity", plist::make_uint(2950)},
         {"AppleRawMaxCapacity", plist::make_uint(2940)},
         {"Serial", s("F5D1234ABCDE")},
         {"Temperature", plist::make_uint(3050)},
         {"Voltage", plist::make_uint(4201)},
         {"IsCharging", plist::make_bool(true)},
         {"AdapterDetails", d({{"Voltage", plist::make_uint(5000)}, {"Watts", plist::make_uint(20)}})},
         {"BatteryData", d({{"DesignCapacity", plist::make_uint(3279)},
                            {"NominalChargeCapacity", plist::make_uint(2950)},
                            {"StateOfCharge", plist::make_uint(87)}})}})
          .variant());
  dgs.registry_by_class["AppleH13CamIn"] = std::get<Dictionary>(
      d({{"FrontCameraModuleSerialNumString", s("DNM2345FRONT")},
         {"BackCameraModuleSerialNumString", s("DNM6789BACK0")}})
          .variant());
  dgs.registry_by_class["AppleANS3NVMeController"] = std::get<Dictionary>(
      d({{"Chipset NAND Description", s("NAND 128GB")}, {"Model Number", s("APPLE SSD AP0128")}}).variant());
  // An ordinary key despite its look: lookup is by exact match, so only a request whose entry name
  // is "*" gets this entry.
  dgs.registry_by_name["*"] = std::get<Dictionary>(
      d({{"regulatory-model-number", s("A2890")},
         {"model-number", s("MQ9T3")},
         {"region-info", s("LL/A")},
         {"serial-number", s("F2LXK0AAAAAA")}})
          .variant());
  // ProductType matches the default AfcTree::model, so both services describe the same device;
  // change them together.
  dgs.gestalt = std::get<Dictionary>(d({{"ProductType", s("iPhone15,2")},
                                        {"ChipID", plist::make_uint(33056)},
                                        {"DeviceColor", s("1")},
                                        {"main-screen-width", plist::make_uint(1179)},
                                        {"main-screen-height", plist::make_uint(2556)}})
                                         .variant());
}

}  // namespace tobrin::devsim::services
