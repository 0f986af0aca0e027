/*
 * Runs an echo conversation between endpoints to exercise login, connection and broadcast. A
 * client endpoint sends a greeting when its shell reports the connection; the server endpoint
 * checks the login while the shell is authorizing, then marks each Echo and sends it back. The
 * service lists the client endpoints it creates, and a broadcast walks that list.
 */
#include "qcfloader/services/BasicTestSvc.h"

#include <algorithm>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/logging/KsLog.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/protocols/XmlShell.h"
#include "platform/crypto/Crypto.h"
#include "qcfloader/settings/LoaderSettings.h"

namespace ks {

void BasicTestCtrl::Echo(std::unique_ptr<EchoRec> rec) { outbound()->Echo(std::move(rec)); }

void BasicTestSvrCtrl::Echo(std::unique_ptr<EchoRec> rec) {
  LOG4CPLUS_INFO(loaderLogger(), "Server: " << *rec);
  // The added text lets the receiver tell a returned message from the one it sent.
  rec->Message += "==process by server==";
  outbound()->Echo(std::move(rec));
}

void BasicTestSvrCtrl::onConnected() { LOG4CPLUS_INFO(loaderLogger(), "connected!!! Name: " << name()); }

bool BasicTestSvrCtrl::handleEvent(QcfShellEvent& event) {
  switch (event.type()) {
    case kShellAuthorizing: {
      LOG4CPLUS_INFO(loaderLogger(), "Server.handleEvent(): Authorizing");
      // The cast gives null for a payload of another type, and the check stops there before the
      // credentials are read.
      auto* creds = dynamic_cast<SS_ConnectionCredsRec*>(event.payload());
      KS_CHECK(creds, "creds");
      // Unset settings accept nobody: an empty name and password are no login.
      const std::optional<std::string> user = Settings::value(settings::kEchoTestUser);
      const std::optional<std::string> password = Settings::value(settings::kEchoTestPassword);
      // Both are compared in full, so the time taken tells nothing of either.
      const bool userOk = user && !user->empty() && crypto::secretsEqual(*user, creds->UserName);
      const bool passwordOk = password && crypto::secretsEqual(*password, creds->Password);
      if (!userOk || !passwordOk)
        event.setText("Incorrect user name or password");
      // The event counts as handled whether or not the login matched; the text set above is what
      // marks a refusal.
      return true;
    }
    case kShellConnected:
      LOG4CPLUS_INFO(loaderLogger(), "Server.handleEvent(): CONNECTED");
      return true;
    default:
      return false;
  }
}

BasicTestClientCtrl::BasicTestClientCtrl(BasicTestSvc* service) : BasicTestClientCtrl_Base(service), svc_(service) {}

// Only logs. Sending an answer to an endpoint that returns each Echo would keep the two going
// without end.
void BasicTestClientCtrl::Echo(std::unique_ptr<EchoRec> rec) {
  LOG4CPLUS_INFO(loaderLogger(), "Client: received: " << *rec);
}

void BasicTestClientCtrl::BroadcastEcho(std::unique_ptr<EchoRec> rec) {
  LOG4CPLUS_INFO(loaderLogger(), *rec);
  for (BasicTestClientCtrl* ep : svc_->clientCtrls()) {
    LOG4CPLUS_INFO(loaderLogger(), "triggering: " << ep->name());
    // Echo takes ownership of its record, so each endpoint gets its own clone. The endpoint that
    // received the broadcast is in the list too.
    ep->outbound()->Echo(rec->clone());
  }
}

bool BasicTestClientCtrl::handleEvent(QcfShellEvent& event) {
  if (event.type() != kShellConnected) return false;
  LOG4CPLUS_INFO(loaderLogger(), "handleEvent: CONNECTED");
  std::unique_ptr<EchoRec> greeting = newEchoRec();
  greeting->Message = "First message";
  outbound()->Echo(std::move(greeting));
  return true;
}

std::unique_ptr<BasicTestClientCtrl_Base> BasicTestSvc::createClientCtrl() {
  auto ep = std::make_unique<BasicTestClientCtrl>(this);
  // Notes the plain pointer before ownership passes to the caller.
  clientCtrls_.push_back(ep.get());
  return ep;
}

std::vector<BasicTestClientCtrl*> BasicTestSvc::clientCtrls() const {
  // Sorts a copy, so the list itself stays in creation order. By bytes, "10" comes before "2".
  std::vector<BasicTestClientCtrl*> sorted = clientCtrls_;
  // The table's keys are "Ep:ClientCtrl:" + name, compared byte by byte.
  std::sort(sorted.begin(), sorted.end(),
            [](const BasicTestClientCtrl* a, const BasicTestClientCtrl* b) { return a->name() < b->name(); });
  return sorted;
}

}  // namespace ks
