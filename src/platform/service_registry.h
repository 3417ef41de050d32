// ServiceRegistry: the platform services the host program registers at
// start-up and the application library looks up by key. Loop thread only.
//
// Invariants:
// (1) Each key is registered at most once; a second registration of a key
//     throws and leaves the registry unchanged.
// (2) keys() lists the registered keys in registration order, which is the
//     order the host registers them in and never changes afterwards.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::platform {

// One platform service. Concrete services derive from it and add the
// operations their callers use; callers reach them with find<T>().
class PlatformService {
 public:
  virtual ~PlatformService() = default;
  // What the application uses the service for, for logs and diagnostics.
  virtual std::string_view purpose() const = 0;
};

class ServiceRegistry;

// Hands one service to the registry under one key.
class ServiceRegistrar {
 public:
  const std::string& key() const { return key_; }
  // Throws std::logic_error when the key already holds a service.
  void registerService(std::shared_ptr<PlatformService> service);

 private:
  friend class ServiceRegistry;
  ServiceRegistrar(ServiceRegistry& registry, std::string key) : registry_(&registry), key_(std::move(key)) {}
  ServiceRegistry* registry_;
  std::string key_;
};

class ServiceRegistry {
 public:
  ServiceRegistry() = default;
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  ServiceRegistrar registrar(std::string key) { return ServiceRegistrar(*this, std::move(key)); }

  std::vector<std::string> keys() const;
  std::size_t size() const { return entries_.size(); }
  bool contains(std::string_view key) const { return lookup(key) != nullptr; }

  // The service under `key` when it is registered and is a T, else nullptr.
  template <typename T>
  std::shared_ptr<T> find(std::string_view key) const {
    return std::dynamic_pointer_cast<T>(lookup(key));
  }

 private:
  friend class ServiceRegistrar;
  std::shared_ptr<PlatformService> lookup(std::string_view key) const;
  struct Entry {
    std::string key;
    std::shared_ptr<PlatformService> service;
  };
  std::vector<Entry> entries_;
};

}  // namespace zorva::platform
