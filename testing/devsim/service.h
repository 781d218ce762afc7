// The simulator's extension point: device services by name.
//
// A service is a factory that makes one handler per connection. The
// simulator runs the handler on the connection's own thread with a Stream
// that is already TLS when the service asks for it; the handler returns when
// it is done or the stream fails, and the simulator closes the stream.
//
// Add a service in its own file under testing/devsim/ and register it once:
//
//   TOBRIN_DEVSIM_SERVICE(afc, "com.apple.afc", {.tls = true, .factory = ...});
//
// Every simulated device offers every registered service unless its scenario
// lists services. Tests may also add a service to one device only
// (SimDevice::services().add).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/io.h"

namespace tobrin::devsim {

class SimDevice;

struct ServiceSession {
  SimDevice& device;
  Stream& stream;      // plain, or TLS when the service's spec asks for it
  const Context& ctx;  // ends when the simulator stops
};

class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  virtual void serve(ServiceSession& session) = 0;
};

// A handler made of one function.
class FunctionHandler final : public ServiceHandler {
 public:
  explicit FunctionHandler(std::function<void(ServiceSession&)> fn) : fn_(std::move(fn)) {}
  void serve(ServiceSession& session) override { fn_(session); }

 private:
  std::function<void(ServiceSession&)> fn_;
};

struct SimDeviceConfig;

struct ServiceSpec {
  bool tls = true;  // what StartService answers as EnableServiceSSL
  std::function<std::unique_ptr<ServiceHandler>(SimDevice&)> factory;
  // With tls: the handshake only (at most TLS 1.2, so nothing of TLS follows
  // it); the handler gets the plain stream behind it.
  bool tls_handshake_only = false;
  // Reached through the device's tunnel only; lockdown does not start it.
  bool tunnel_only = false;
  // Which devices offer it (empty: every device).
  std::function<bool(const SimDeviceConfig&)> offered;
};

class ServiceRegistry {
 public:
  ServiceRegistry() = default;
  ServiceRegistry(const ServiceRegistry& other);
  ServiceRegistry& operator=(const ServiceRegistry& other);

  void add(std::string name, ServiceSpec spec);
  void remove(const std::string& name);
  std::optional<ServiceSpec> find(const std::string& name) const;
  std::vector<std::string> names() const;

  // The services registered by TOBRIN_DEVSIM_SERVICE.
  static ServiceRegistry& builtin();

 private:
  mutable std::mutex mu_;
  std::map<std::string, ServiceSpec> services_;
};

struct ServiceRegistrar {
  ServiceRegistrar(std::string name, ServiceSpec spec) { ServiceRegistry::builtin().add(std::move(name), std::move(spec)); }
};

#define TOBRIN_DEVSIM_SERVICE(ident, name, ...) \
  static const ::tobrin::devsim::ServiceRegistrar tobrin_devsim_service_##ident(name, ::tobrin::devsim::ServiceSpec __VA_ARGS__)

}  // namespace tobrin::devsim
