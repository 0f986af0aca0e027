// Named system events: occurrences with text attributes that the process
// context delivers synchronously, on the firing thread, to the listeners
// registered under their name.
#pragma once

#include <memory>
#include <string>

#include "kscore/base/SharedObj.h"

namespace ks {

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

}  // namespace ks
