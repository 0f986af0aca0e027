/*
 * Base behaviour of a conversation: a record's stored calls are played into the object's own
 * handlers, while unknown tags, typed parts and media feedback raise an assertion until a subclass
 * overrides them.
 */
#include "rerevuver/conversations/Nm_Conv.h"

#include "kscore/base/AssertionException.h"
#include "kscore/logging/LogText.h"

namespace ks {

Nm_Conv::~Nm_Conv() = default;

NMConversationProtocol* Nm_Conv::delegate(const std::string&) { KS_FAIL("0 && \"No delegate\""); }

// A null record, or one without calls, does nothing.
void Nm_Conv::dispatchConversation(std::unique_ptr<NMConversationRec> rec) {
  // The record owns the calls not yet delivered: when a handler fails they
  // go with it.
  if (rec && rec->Calls.get()) rec->Calls->deliverAllTo(*this);
}

std::string Nm_Conv::logName() const { return logSafe(name_); }

Nm_Recorder* Nm_Conv::asRecorder() { KS_FAIL("0"); }
Nm_Window* Nm_Conv::asWindow() { KS_FAIL("0"); }
Nm_Stream* Nm_Conv::asStream() { KS_FAIL("0"); }

void Nm_Conv::sendMediaFeedback(std::unique_ptr<MQ_MediaFeedbackRec>) { KS_FAIL("0"); }

void Nm_Conv::setIdentity(Nm_ConvSite* site, const std::string& name, const std::string& cookie) {
  convSite_ = site;
  name_ = name;
  cookie_ = cookie;
}

// Raises until setIdentity has supplied a site; code that may run earlier uses siteOrNull.
Nm_ConvSite& Nm_Conv::site() const {
  KS_CHECK(convSite_, "site");
  return *convSite_;
}

}  // namespace ks
