// The context of one thread in the process context: its attributes (owned
// values named by text) and its numbered slots (objects of the thread that
// others may look up).
#pragma once

#include <cstdint>

#include "kscore/base/VariantAttribute.h"

namespace ks {

class Apartment;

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

}  // namespace ks
