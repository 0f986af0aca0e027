// The conversation class "EventManagerTester": tries an event manager from a
// script. Its init makes an event context of its own with one event manager
// ("EventManager", options ":conn:chind=AAA") connected to the test
// recorder of the settings EventTesterAddress, EventTesterPort,
// EventTesterUser and EventTesterPassword, and logs every event at INFO.
// Owned by its registry; used on that registry's apartment thread.
#pragma once

#include <memory>

#include "rerevuver/conversations/Nm_Conv.h"
#include "rerevuver/events/Nm_Event.h"

namespace ks {

class Nm_EventContext;

class Nm_EventManagerTester final : public Nm_Conv, public Nm_EventManagerSite {
 public:
  Nm_EventManagerTester();
  // Deletes the event context with its event manager.
  ~Nm_EventManagerTester() override;

  void init() override;
  void onEvent(std::unique_ptr<Nm_Event> event) override;

 private:
  std::unique_ptr<Nm_EventContext> context_;
};

}  // namespace ks
