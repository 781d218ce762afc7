// One simulated device: its identity on the daemon, its lockdown values, its
// certificate and TLS context, and the services it offers.
#pragma once

#include <yaml-cpp/yaml.h>

#include <any>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "base/result.h"
#include "plist/value.h"
#include "testing/devsim/certs.h"
#include "testing/devsim/service.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace tobrin::devsim {

struct SimDeviceConfig {
  std::string udid;
  std::uint32_t device_id = 0;  // 0: the simulator picks the next number
  std::string connection_type = "USB";
  std::int64_t product_id = 0x12a8;
  std::int64_t location_id = 0;
  std::int64_t connection_speed = 480000000;
  bool attached = true;             // present at start
  bool paired = true;               // the daemon holds a pair record and the device knows the host
  bool password_protected = false;  // StartSession answers PasswordProtected
  std::string tls_max;              // highest TLS version, "1.0" .. "1.3"; empty: any
  // "silent": lockdown reads requests and never answers; "close": it closes at
  // once; "refused" / "bad_device": the daemon answers Connect to lockdown with
  // that result (the port refused, the device gone since the list).
  std::string lockdown_fault;
  // Lockdown values by domain; "" is the domain-less set.
  std::map<std::string, plist::Dictionary> values;
  // Domain-less keys that lockdown gives only inside a session (as real
  // devices keep most values from a client that has not started one).
  std::vector<std::string> session_only;
  // Offered services; nullopt offers every registered one. The node is the
  // service's own scenario settings (may be null).
  std::optional<std::map<std::string, YAML::Node>> services;
  // A file every service request to lockdown is appended to (not read from
  // a scenario; the executable's --journal sets it).
  std::string journal;
};

class SimDevice {
 public:
  // Makes the certificate and TLS context; `host` is the paired host.
  static Result<std::unique_ptr<SimDevice>> create(SimDeviceConfig config, const HostIdentity& host);

  const SimDeviceConfig& config() const { return config_; }
  const std::string& udid() const { return config_.udid; }
  std::uint32_t device_id() const { return config_.device_id; }
  const HostIdentity& host() const { return host_; }
  const KeyCert& certificate() const { return cert_; }
  const std::shared_ptr<SSL_CTX>& tls() const { return tls_; }

  // Lockdown values; an empty key names the whole domain.
  std::optional<plist::Value> get_value(const std::string& domain, const std::string& key) const;
  void set_value(const std::string& domain, const std::string& key, plist::Value value);
  bool remove_value(const std::string& domain, const std::string& key);

  // Services this device offers (the builtin registry, filtered by the scenario).
  ServiceRegistry& services() { return services_; }
  // The scenario's settings of a service (null node when none).
  YAML::Node service_config(const std::string& name) const;
  // Opens a port for the service and returns it.
  std::uint16_t open_service_port(const std::string& name);
  std::optional<std::string> service_at_port(std::uint16_t port) const;

  // Every service lockdown was asked to start, granted or not, in order; with
  // a journal file configured, each is also appended there as "<udid> <name>"
  // (for a test outside the simulator's process).
  void note_service_request(const std::string& name);
  std::vector<std::string> service_requests() const;
  // Requests lockdown has read, of any kind, since the start.
  void note_lockdown_request() { lockdown_requests_.fetch_add(1); }
  int lockdown_requests() const { return lockdown_requests_.load(); }

  // Per-device state for service files: one T per device, made on first use.
  template <class T>
  T& extension() {
    std::lock_guard lock(mu_);
    auto& slot = extensions_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *std::static_pointer_cast<T>(slot);
  }

 private:
  SimDevice(SimDeviceConfig config, const HostIdentity& host) : config_(std::move(config)), host_(host) {}

  SimDeviceConfig config_;
  const HostIdentity& host_;
  KeyCert cert_;
  std::shared_ptr<SSL_CTX> tls_;
  ServiceRegistry services_;
  mutable std::mutex mu_;
  std::map<std::string, plist::Dictionary> values_;
  std::map<std::uint16_t, std::string> ports_;
  std::uint16_t next_port_ = 49152;
  std::vector<std::string> service_requests_;
  std::atomic<int> lockdown_requests_{0};
  std::map<std::type_index, std::shared_ptr<void>> extensions_;
};

}  // namespace tobrin::devsim
