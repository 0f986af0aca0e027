// The process context: per-thread contexts (attributes and numbered slots),
// the command-line record, process-wide text properties, the apartment-monitor
// registry and named system events delivered synchronously on the firing
// thread. One per process, reachable from any thread; every operation of
// ProcessContext may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kscore/base/KsMutex.h"
#include "kscore/base/SharedObj.h"
#include "kscore/base/VariantAttribute.h"

namespace ks {

class Apartment;
class ApartmentProxy;
class ApartmentMonitor;
class QcfBootstrapHandler;

// The command-line record the program's entry fills and keeps for the life
// of the process.
struct ProcessArgs {
  std::string programName;             // the first command-line word
  std::vector<std::string> arguments;  // the words after it, in order
  QcfBootstrapHandler* bootstrapHandler = nullptr;  // not owned
};

// A named occurrence with text attributes; "event.id" names it. Shared by
// counted references; its lock guards its attributes and its count.
class SystemEvent : public sharedobj {
 public:
  virtual void init() = 0;
  virtual void set(const std::string& name, const std::string& value) = 0;
  // False, with `value` untouched, when the name is absent.
  virtual bool get(const std::string& name, std::string& value) const = 0;
};

using SystemEventRef = SharedRef<SystemEvent>;

// A new event holding its first reference, with "event.id" set to `id`.
SystemEventRef newSystemEvent(const std::string& id);

// Called on the firing thread, with no lock of the process context held. A
// listener that needs the event later copies the reference.
class SystemEventListener {
 public:
  virtual ~SystemEventListener() = default;
  virtual void onSystemEvent(const SystemEventRef& event) = 0;
};

// One thread's context, owned by the process context. Its attributes belong
// to that thread; its slots may be read from any thread.
class ThreadContext {
 public:
  // Slots hold the interface pointer their key names (an Apartment*, not a
  // pointer to a class derived from it); they are never owned.
  enum SlotKey : std::int32_t {
    kSlotApartment = 1,
    kSlotApartmentThread = 2,
    kSlotTimerManager = 3,
    kSlotLoaderService = 4,
  };

  virtual ~ThreadContext() = default;
  virtual std::uint32_t threadId() const = 0;
  virtual VariantAttributeMap& attributes() = 0;
  virtual void* slot(std::int32_t key) const = 0;
  virtual void setSlot(std::int32_t key, void* object) = 0;
  virtual Apartment* apartment() const = 0;
  // Deletes every attribute value and empties the map.
  virtual void clearAttributes() = 0;
};

class ProcessContext {
 public:
  // Created on first use; lives until the process ends.
  static ProcessContext& instance();

  virtual ~ProcessContext() = default;
  virtual void init() = 0;
  virtual ThreadContext& currentThreadContext() = 0;
  // The context is deleted after the lock is released; its slots' objects are not.
  virtual void removeThreadContext(std::uint32_t threadId) = 0;
  virtual void removeCurrentThreadContext() = 0;
  // A proxy on the root queue of the most recently installed current
  // apartment that has exactly this name; null when none has.
  virtual std::unique_ptr<ApartmentProxy> createProxyByName(const std::string& name) = 0;
  virtual ProcessArgs* args() = 0;
  virtual void setArgs(ProcessArgs* args) = 0;
  virtual void setProperty(const std::string& name, const std::string& value) = 0;
  // False, with `value` untouched, when the name is absent.
  virtual bool getProperty(const std::string& name, std::string& value) = 0;
  // Creates no context for a thread that has none.
  virtual void clearThreadAttributes(std::uint32_t threadId) = 0;
  virtual void clearCurrentThreadAttributes() = 0;
  // A listener may be registered under several names and several times under one.
  virtual void addSystemEventListener(const std::string& name, SystemEventListener* listener) = 0;
  // Every registration of the listener, and every delivery to it still queued.
  virtual void removeSystemEventListener(SystemEventListener* listener) = 0;
  // Queues a delivery for each listener under `name` (or, with `prefix`, under
  // names from `name` up to `name` + "~~"), then delivers every queued firing,
  // also those other threads queued, before returning.
  virtual void fireSystemEvent(const std::string& name, bool prefix, SystemEventRef event) = 0;
  // Held by callers that make several property operations atomic.
  virtual KsMutex& mutex() = 0;
  virtual void removeAllThreadContexts() = 0;
  // Created on first request; owned by the process context.
  virtual ThreadContext& threadContext(std::uint32_t threadId) = 0;
  // Monitors are not owned. A name keeps the last monitor registered under it.
  virtual void registerApartmentMonitor(const std::string& name, ApartmentMonitor* monitor) = 0;
  virtual void unregisterApartmentMonitor(ApartmentMonitor* monitor) = 0;
  virtual ApartmentMonitor* findApartmentMonitor(const std::string& name) = 0;
};

// A separate process context, already initialised; the process itself uses
// instance().
std::unique_ptr<ProcessContext> newProcessContext();

// The calling thread's context in the process context.
ThreadContext& currentThreadContext();
// Clears the calling thread's attributes while its context still exists (so
// their destructors may use it), then removes the context.
void dropCurrentThreadContext();

}  // namespace ks
