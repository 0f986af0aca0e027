/*
 * Runs an event manager in a private context and logs what it raises. init() builds the context,
 * makes this object the sink and connects with the address and login from the settings; events
 * then come back through onEvent().
 */
#include "rerevuver/events/Nm_EventManagerTester.h"

#include "controlcenter/RecorderPort.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/base/RerEvuverSettings.h"
#include "rerevuver/events/Nm_EventContext.h"

namespace ks {

Nm_EventManagerTester::Nm_EventManagerTester() = default;

// The manager holds a plain pointer to this sink, so the context goes while the sink is still
// whole.
Nm_EventManagerTester::~Nm_EventManagerTester() { context_.reset(); }

void Nm_EventManagerTester::init() {
  context_ = createEventContext();
  Nm_EventManager& manager = context_->createEventManager("EventManager");
  // Must precede connect(), which reads the options. Without ":auth:" no login outcome is raised,
  // but a granted login still queries device information because a channel is named.
  manager.setSite(this, ":conn:chind=AAA");
  std::unique_ptr<NMRecorderRec> rec = newNMRecorderRec();
  rec->Address = settingText(settings::kEventTesterAddress, "127.0.0.1");
  rec->Port = static_cast<std::int32_t>(settingNumber(settings::kEventTesterPort, kRecorderPort));
  rec->UserName = settingText(settings::kEventTesterUser, "");
  rec->Password = settingText(settings::kEventTesterPassword, "");
  manager.connect(std::move(rec));
}

void Nm_EventManagerTester::onEvent(std::unique_ptr<Nm_Event> event) {
  LOG4CPLUS_INFO(rerevuverLogger(), "onEvent: " << event->eventName << ", tag1: " << event->tag1
                                                << ", tag2: " << event->tag2 << ", tag3: " << event->tag3);
}

}  // namespace ks
