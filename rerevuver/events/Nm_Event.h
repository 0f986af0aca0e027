// Events of the live-view engine towards the control, and the sink that
// takes them. An event is a plain record owned by whoever holds it: the
// sink owns each one it is given. Events are raised synchronously on the
// thread that received the shell event or message behind them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "controlcenter/schema/DataEntryRecords.gen.h"

namespace ks {

class Nm_Conv;
class Nm_EventProcessor;

struct Nm_Event {
  // The event manager that raised it; not owned.
  Nm_EventProcessor* source = nullptr;
  // "Connecting", "Connected", "Disconnected", "ConnectFailed",
  // "UserAuthorized", "AccessDenied", "SetDeviceInfo", "ClearDeviceInfo",
  // "DataEntry".
  std::string eventName;
  std::string tag1;
  std::string tag2;
  std::string tag3;
  // The user-log entry of a "DataEntry" event, else null.
  std::unique_ptr<Com_DataEntryRec> dataEntry;
};

namespace com {
class SharedCharge;
}

class Nm_EventManagerSite {
 public:
  virtual ~Nm_EventManagerSite() = default;
  // The sink owns the event; the default only deletes it.
  virtual void onEvent(std::unique_ptr<Nm_Event> event) { event.reset(); }
  // What a player of the context charges its pictures to, and what
  // follows their refusal (Nm_ConvSite, whose answers these are); the
  // defaults charge nobody and leave a refused player stopped.
  virtual std::shared_ptr<com::SharedCharge> newPictureCharge(Nm_Conv& player);
  virtual void picturesRefused(Nm_Conv& player, const std::string& why) { (void)player, (void)why; }
};

// What the event manager and the metadata query share: the sink their
// events go to and the options they were opened with.
class Nm_EventProcessor {
 public:
  virtual ~Nm_EventProcessor() = default;
  Nm_EventManagerSite* site() const { return site_; }
  const std::string& options() const { return options_; }

 protected:
  Nm_EventManagerSite* site_ = nullptr;
  std::string options_;
};

}  // namespace ks
