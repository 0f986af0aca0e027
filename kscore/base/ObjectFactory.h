// Registries that make objects of one product type by class name: installed
// interceptors first, then the factory registered under the exact name, then
// rule records. Any thread may call create and registerFactory; interceptors
// are installed before the manager is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kscore/base/KsMutex.h"
#include "kscore/base/OwnerContainer.h"
#include "kscore/base/VariantAttribute.h"

namespace ks {

template <typename T>
class ObjectFactoryT {
 public:
  virtual ~ObjectFactoryT() = default;
  // Null: this factory makes nothing for the name.
  virtual std::unique_ptr<T> create(const std::string& className) = 0;
};

// Makes a default-constructed C whatever the name.
template <typename T, typename C>
class DefaultObjectFactoryT : public ObjectFactoryT<T> {
 public:
  std::unique_ptr<T> create(const std::string&) override { return std::make_unique<C>(); }
};

// A plug-in that may take over any name; null leaves the name to the next stage.
template <typename T>
class ObjectFactoryInterceptor {
 public:
  virtual ~ObjectFactoryInterceptor() = default;
  virtual std::unique_ptr<T> create(const std::string& className) = 0;
};

// Owns its factories, interceptors and rules. Each product type derives its
// own process-wide manager from it.
template <typename T>
class ObjectFactoryManager {
 public:
  using Factory = ObjectFactoryT<T>;

  struct RuleRecord {
    enum Kind : std::int32_t { kPrefix = 0, kAny = 1 };
    std::int32_t kind;
    std::string prefix;
    std::unique_ptr<Factory> factory;

    bool matches(const std::string& name) const {
      if (kind == kAny) return true;
      return kind == kPrefix && name.compare(0, prefix.size(), prefix) == 0;
    }
  };

  ObjectFactoryManager() : mutex_(newMutex()) {}
  ObjectFactoryManager(const ObjectFactoryManager&) = delete;
  ObjectFactoryManager& operator=(const ObjectFactoryManager&) = delete;
  virtual ~ObjectFactoryManager() = default;

  // Null when no stage makes anything. A matching rule decides even when it
  // makes nothing. The mutex is recursive, so a factory may call create again.
  std::unique_ptr<T> create(const std::string& className) {
    KsMutexGuard guard(*mutex_);
    for (ObjectFactoryInterceptor<T>* i : interceptors_) {
      if (!i) continue;
      if (auto made = i->create(className)) return made;
    }
    if (Factory* f = factories_.findObject<Factory>(className)) {
      if (auto made = f->create(className)) return made;
    }
    for (RuleRecord* r : rules_) {
      if (r && r->matches(className)) return r->factory ? r->factory->create(className) : nullptr;
    }
    return nullptr;
  }

  // Replaces (and deletes) a factory registered earlier under the same name.
  void registerFactory(const std::string& className, std::unique_ptr<Factory> factory) {
    KsMutexGuard guard(*mutex_);
    factories_.replace(className, std::make_unique<VariantAttributeT<Factory>>(std::move(factory)));
  }

  // Takes no lock: call only before other threads use the manager.
  void addInterceptor(std::unique_ptr<ObjectFactoryInterceptor<T>> interceptor) {
    interceptors_.append(std::move(interceptor));
  }

  void addRule(std::int32_t kind, std::string prefix, std::unique_ptr<Factory> factory) {
    KsMutexGuard guard(*mutex_);
    rules_.append(std::unique_ptr<RuleRecord>(
        new RuleRecord{kind, std::move(prefix), std::move(factory)}));
  }

 private:
  // Declared first so that it outlives everything it guards.
  std::unique_ptr<KsMutex> mutex_;
  VariantAttributeMap factories_;
  OwnerContainerT<ObjectFactoryInterceptor<T>> interceptors_;
  OwnerContainerT<RuleRecord> rules_;
};

}  // namespace ks
