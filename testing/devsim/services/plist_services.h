// The simulated property-list services: installation proxy, springboard,
// diagnostics relay and notification proxy, each with the state a test or a
// scenario may set, a record of the requests it received, a script of raw
// replies that replaces its own answers, and the stall and drop faults.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/io.h"
#include "plist/value.h"
#include "testing/devsim/services/faults.h"

namespace tobrin::devsim::services {

// What every simulated plist service shares.
class ServiceControl {
 public:
  Faults faults;

  // The next request is answered with exactly these writes (raw bytes: use
  // frame() for a well-formed reply); one entry per request.
  void script(std::vector<Bytes> writes);
  std::optional<std::vector<Bytes>> next_script();
  void record(const plist::Dictionary& request);
  std::vector<plist::Dictionary> requests() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::vector<Bytes>> scripts_;
  std::vector<plist::Dictionary> requests_;
};

// One service message: 4-byte big-endian length, then the XML body.
Bytes frame(const plist::Value& body);
Bytes frame_raw(ByteView body);

struct InstallationProxySim {
  ServiceControl control;
  std::mutex mu;
  std::vector<plist::Dictionary> apps;  // every attribute of every app
  std::size_t page_size = 2;
  int uninstall_steps = 3;  // progress replies before completion
};

struct SpringboardSim {
  ServiceControl control;
  std::mutex mu;
  std::map<std::string, Bytes> icons;
};

struct DiagnosticsSim {
  ServiceControl control;
  std::mutex mu;
  std::map<std::string, plist::Dictionary> registry_by_class;  // class -> entry properties
  std::map<std::string, plist::Dictionary> registry_by_name;   // name ("*" = root) -> properties
  plist::Dictionary gestalt;
  bool gestalt_unavailable = false;
  std::vector<std::string> actions;  // accepted actions, in order
};

class NotificationSim {
 public:
  ServiceControl control;
  // Relays `name` on every open connection that observes it (all when
  // `to_all`).
  void relay(const std::string& name, bool to_all = false);
  std::vector<std::string> posts() const;
  bool proxy_death_on_shutdown = true;

  // Used by the service.
  void attach(Writer* w);
  void detach(Writer* w);
  void observe(Writer* w, const std::string& name);
  void posted(const std::string& name);
  Result<void> send(Writer* w, const plist::Value& message);

 private:
  mutable std::mutex mu_;
  std::map<Writer*, std::set<std::string>> conns_;
  std::vector<std::string> posts_;
};

// Fills the default content of a simulated device: a handful of user and
// system apps with icons, registry entries (battery, cameras, storage, the
// root entry) and gestalt values.
void fill_default(InstallationProxySim& ip, SpringboardSim& sb, DiagnosticsSim& dg);

// Serve one connection until the peer closes, the stream fails or a fault
// ends it.
void serve_installation_proxy(Stream& conn, InstallationProxySim& sim);
void serve_springboard(Stream& conn, SpringboardSim& sim);
void serve_diagnostics_relay(Stream& conn, DiagnosticsSim& sim);
void serve_notification_proxy(Stream& conn, NotificationSim& sim);

}  // namespace tobrin::devsim::services
