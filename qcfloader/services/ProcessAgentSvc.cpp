/*
 * Routes ProcessAgent traffic between the endpoints, the service and its monitors. Records
 * arriving on a control endpoint are delegated to the service, which opens monitors or passes
 * settings to them, looked up by prefixed endpoint name. On a child's link, the login is checked
 * against the attached monitor's ticket, and connects and losses are then reported to that
 * monitor, so it must be attached before the child logs in.
 */
#include "qcfloader/services/ProcessAgentSvc.h"

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/logging/KsLog.h"
#include "kscore/execution/Apartment.h"
#include "kscore/protocols/XmlShell.h"

namespace ks {
namespace {

constexpr char kMonitorPrefix[] = "PrMon:";

}  // namespace

// ---- ProcessAgentCtrl

ProcessAgentCtrl::ProcessAgentCtrl(ProcessAgentSvc* service) : ProcessAgentCtrl_Base(service), svc_(service) {}

ProcessAgentCtrlProtocol* ProcessAgentCtrl::delegate(const std::string&) { return svc_; }

bool ProcessAgentCtrl::handleEvent(QcfShellEvent& event) {
  switch (event.type()) {
    case kShellConnected:
      loggedIn_ = true;
      return false;
    case kShellDisconnected:
      // A client pin reports Disconnected while it sets up its first
      // connection too; only the loss of a link that was up ends the child.
      if (!loggedIn_) return false;
      // Cleared first, so a second Disconnected without a new Connected in between is left
      // unhandled.
      loggedIn_ = false;
      currentApartment().deactivate();
      return true;
    // Unlike Disconnected, these end the apartment even if no login ever succeeded.
    case kShellSocketClosed:
    case kShellLoginRejected:
      currentApartment().deactivate();
      return true;
    default:
      return false;
  }
}

// ---- ProcessAgentPACtrl

bool ProcessAgentPACtrl::handleEvent(QcfShellEvent& event) {
  if (event.type() != kShellAuthorizing) return ProcessAgentPACtrl_Base::handleEvent(event);
  if (!monitor_) {
    event.setText("No process monitor attached to this endpoint");
    return true;
  }
  // Both are secrets: the line keeps its place in the log, not their values.
  LOG4CPLUS_INFO(loaderLogger(), "ticket: ***, password: ***");
  const auto* creds = dynamic_cast<const SS_ConnectionCredsRec*>(event.payload());
  // A text on the event refuses the login; a missing payload or one of another type is refused
  // just like a wrong ticket.
  if (!creds || !monitor_->acceptsTicket(creds->Password)) event.setText("Incorrect ticket value");
  return true;
}

void ProcessAgentPACtrl::onConnected() {
  connected_ = true;
  if (monitor_) monitor_->setConnected(true);
}

void ProcessAgentPACtrl::onDisconnected() {
  connected_ = false;
  if (monitor_) monitor_->setConnected(false);
}

// ---- ProcessAgentSvc

ProcessAgentSvc::~ProcessAgentSvc() { monitors_.clear(); }

void ProcessAgentSvc::OpenProcessMonitor(std::unique_ptr<PA_OpenProcessMonitorRec> rec) {
  // Built before the record is moved into the monitor, after which rec is null.
  const std::string key = kMonitorPrefix + rec->Endpoint;
  auto monitor = std::make_unique<Ldr_ProcMon>(std::move(rec), *this);
  monitor->init();
  // Stored only after init() returns, so if that raises, the map keeps its previous entry.
  monitors_[key] = std::move(monitor);
}

void ProcessAgentSvc::ConfigureProcessMonitor(std::unique_ptr<PA_ConfigureProcessMonitorRec> rec) {
  auto it = monitors_.find(kMonitorPrefix + rec->Endpoint);
  if (it == monitors_.end()) KS_FAIL_LOG(loaderLogger(), "obj && \"Undefined process monitor\"", rec->Endpoint);
  // A record without a body changes nothing.
  if (ProcessMonitorConfigProtocolStgImpl* body = rec->Body.get()) body->deliverAllTo(*it->second);
}

void ProcessAgentSvc::Terminate(std::unique_ptr<PA_TerminateRec>) { currentApartment().deactivate(); }

Ldr_ProcMonPAEndpoint& ProcessAgentSvc::findEndpoint(const std::string& name) {
  auto* ep = dynamic_cast<ProcessAgentPACtrl*>(findPACtrl(name, true));
  KS_CHECK(ep, "ep && \"Endpoint not found!\"");
  return *ep;
}

Ldr_ProcMon* ProcessAgentSvc::findMonitor(const std::string& endpoint) const {
  auto it = monitors_.find(kMonitorPrefix + endpoint);
  return it == monitors_.end() ? nullptr : it->second.get();
}

}  // namespace ks
