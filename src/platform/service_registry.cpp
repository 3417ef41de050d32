/*
 * Keeps services in a vector that registrars append to and lookup() scans from the front, so
 * contains() and find() take time linear in its size.
 */
#include "platform/service_registry.h"

#include <stdexcept>

namespace zorva::platform {

void ServiceRegistrar::registerService(std::shared_ptr<PlatformService> service) {
  // A null entry would make contains() report its key as free, letting the key be registered
  // twice.
  if (!service) throw std::logic_error("No service given for the key " + key_ + ".");
  if (registry_->contains(key_)) throw std::logic_error("The service key " + key_ + " is already registered.");
  registry_->entries_.push_back({key_, std::move(service)});
}

std::vector<std::string> ServiceRegistry::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.key);
  return out;
}

std::shared_ptr<PlatformService> ServiceRegistry::lookup(std::string_view key) const {
  for (const Entry& e : entries_) {
    if (e.key == key) return e.service;
  }
  return nullptr;
}

}  // namespace zorva::platform
