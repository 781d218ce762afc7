/*
 * Builds a simulated device from its configuration, then answers lookups on its changing state.
 * create() fills in the certificate, TLS context, values and services before handing the object
 * out, so it takes no lock. Afterwards the values, open ports and service request records are read
 * and changed under mu_.
 */
#include "testing/devsim/device.h"

#include <fstream>

#include "testing/devsim/sim_tls.h"

namespace tobrin::devsim {

Result<std::unique_ptr<SimDevice>> SimDevice::create(SimDeviceConfig config, const HostIdentity& host) {
  // The device keeps host by reference, so host must outlive it. config is moved from here on,
  // which is why the steps below read d->config_.
  std::unique_ptr<SimDevice> d(new SimDevice(std::move(config), host));
  d->cert_ = TRY(generate_device_cert(host.root, d->config_.udid));
  d->tls_ = TRY(make_server_tls(d->cert_, {.max_version = d->config_.tls_max, .client_root_pem = host.root.cert_pem}));
  // A working copy: set_value() and remove_value() change values_, while config() keeps reporting
  // the starting values.
  d->values_ = d->config_.values;
  ServiceRegistry& all = ServiceRegistry::builtin();
  auto offer = [&d](const std::string& name, const ServiceSpec& spec) {
    if (!spec.offered || spec.offered(d->config_)) d->services_.add(name, spec);
  };
  if (!d->config_.services) {
    for (const std::string& name : all.names()) offer(name, *all.find(name));
  } else {
    for (const auto& [name, node] : *d->config_.services) {
      // A scenario name that the registry lacks is skipped without an error.
      if (auto spec = all.find(name)) offer(name, *spec);
    }
  }
  return d;
}

std::optional<plist::Value> SimDevice::get_value(const std::string& domain, const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(domain);
  if (it == values_.end()) return std::nullopt;
  if (key.empty()) return plist::Value(it->second);
  const plist::Value* v = it->second.find(key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

void SimDevice::set_value(const std::string& domain, const std::string& key, plist::Value value) {
  std::lock_guard lock(mu_);
  plist::Dictionary& d = values_[domain];
  // An existing key is replaced in place, so it does not appear twice.
  if (plist::Value* v = d.find(key)) {
    *v = std::move(value);
  } else {
    d.add(key, std::move(value));
  }
}

bool SimDevice::remove_value(const std::string& domain, const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(domain);
  if (it == values_.end()) return false;
  plist::Dictionary& d = it->second;
  for (auto e = d.entries.begin(); e != d.entries.end(); ++e) {
    if (e->key == key) {
      d.entries.erase(e);
      return true;
    }
  }
  return false;
}

YAML::Node SimDevice::service_config(const std::string& name) const {
  // A device without a service list and a service missing from the list both give a null node.
  if (!config_.services) return YAML::Node();
  auto it = config_.services->find(name);
  return it == config_.services->end() ? YAML::Node() : it->second;
}

std::uint16_t SimDevice::open_service_port(const std::string& name) {
  std::lock_guard lock(mu_);
  std::uint16_t port = next_port_++;
  // After 65535 the 16-bit counter wraps to 0, so it restarts at 49152 instead of handing out port
  // 0.
  if (next_port_ == 0) next_port_ = 49152;
  ports_[port] = name;
  return port;
}

std::optional<std::string> SimDevice::service_at_port(std::uint16_t port) const {
  std::lock_guard lock(mu_);
  auto it = ports_.find(port);
  if (it == ports_.end()) return std::nullopt;
  return it->second;
}

void SimDevice::note_service_request(const std::string& name) {
  std::lock_guard lock(mu_);
  service_requests_.push_back(name);
  // The lock stays held through the append, so the file's lines keep the order of
  // service_requests_.
  if (config_.journal.empty()) return;
  // Written before the reply goes out: a client that has its answer finds the line.
  std::ofstream(config_.journal, std::ios::app) << config_.udid << ' ' << name << '\n';
}

std::vector<std::string> SimDevice::service_requests() const {
  std::lock_guard lock(mu_);
  return service_requests_;
}

}  // namespace tobrin::devsim
