/*
 * Keeps a mutex-guarded map from service names to specs, and hands out copies so that no caller
 * holds a reference into the map once the lock is released.
 */
#include "testing/devsim/service.h"

namespace tobrin::devsim {

ServiceRegistry::ServiceRegistry(const ServiceRegistry& other) {
  std::lock_guard lock(other.mu_);
  services_ = other.services_;
}

// Copies under the source's lock and stores under its own, never holding both, so two registries
// assigned to each other at once cannot deadlock.
ServiceRegistry& ServiceRegistry::operator=(const ServiceRegistry& other) {
  if (this == &other) return *this;
  std::map<std::string, ServiceSpec> copy;
  {
    std::lock_guard lock(other.mu_);
    copy = other.services_;
  }
  std::lock_guard lock(mu_);
  services_ = std::move(copy);
  return *this;
}

void ServiceRegistry::add(std::string name, ServiceSpec spec) {
  std::lock_guard lock(mu_);
  services_[std::move(name)] = std::move(spec);
}

void ServiceRegistry::remove(const std::string& name) {
  std::lock_guard lock(mu_);
  services_.erase(name);
}

std::optional<ServiceSpec> ServiceRegistry::find(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = services_.find(name);
  if (it == services_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ServiceRegistry::names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [k, v] : services_) out.push_back(k);
  return out;
}

// Built on first use, so registrars running during static initialisation find it ready.
ServiceRegistry& ServiceRegistry::builtin() {
  static ServiceRegistry r;
  return r;
}

}  // namespace tobrin::devsim
