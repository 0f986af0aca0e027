/*
 * Keeps one child process running and connected, and ends or restarts it on request. init fills
 * ticket and port into the child's arguments, starts the timer, registers with the endpoint and
 * then plays the configuration body. After that each timer tick, and each SetEnabled, runs check,
 * which takes one step based on four flags: enabled, invoked, connected and restart. setConnected
 * supplies the connected flag from outside, and acceptsTicket compares a password with the ticket
 * given to the child.
 */
#include "qcfloader/services/Ldr_ProcMon.h"

#include <algorithm>
#include <limits>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/AssertionException.h"
#include "kscore/logging/KsLog.h"
#include "kscore/base/KsTime.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/execution/Apartment.h"
#include "kscore/services/QcfEndpoint.h"
#include "kscore/services/QcfLoader.h"
#include "platform/crypto/Crypto.h"
#include "qcfloader/services/ProcessInvocation.h"

namespace ks {
namespace {

constexpr char kMasked[] = "***";
// TerminateProcess's exit code for a child the monitor kills.
constexpr win::UINT kKilledExitCode = 0xFFFFFFFFu;

// The child proves with the ticket that it is the one this monitor started,
// so it must not be guessable: 64 bits from the system's generator, written
// in decimal as children expect it.
std::string newTicket() {
  std::uint64_t value = 0;
  KS_CHECK(crypto::randomBytes(&value, sizeof value), "randomBytes(&ticket, sizeof ticket)");
  return std::to_string(value);
}

// Replaces every "{ticket}" and "{port}" in one pass, so a replacement text is
// never searched again.
std::string substitute(const std::string& value, const std::string& ticket, const std::string& port) {
  static constexpr std::string_view kTicket = "{ticket}";
  static constexpr std::string_view kPort = "{port}";
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    const std::string_view rest = std::string_view(value).substr(i);
    if (rest.starts_with(kTicket)) {
      out += ticket;
      i += kTicket.size();
    } else if (rest.starts_with(kPort)) {
      out += port;
      i += kPort.size();
    } else {
      out += value[i++];
    }
  }
  return out;
}

void substituteArgs(InvokeProcessRec& rec, const std::string& ticket, const std::string& port) {
  for (SS_ArgRec* arg : rec.ArgList)
    if (arg) arg->Value = substitute(arg->Value, ticket, port);
}

}  // namespace

Ldr_ProcMon::Ldr_ProcMon(std::unique_ptr<PA_OpenProcessMonitorRec> rec, Ldr_ProcMonSite& site)
    : rec_(std::move(rec)), site_(site) {
  // init and check use this part without testing it, so a record that came without one gets an
  // empty one.
  if (!rec_->InvokeProcessPart) rec_->InvokeProcessPart.reset(newInvokeProcessRec());
}

Ldr_ProcMon::~Ldr_ProcMon() {
  // Stops the ticks first, so that none reaches a monitor that is being torn down.
  timer_.reset();
  // A monitor that replaced this one under the same key already holds the endpoint.
  if (endpoint_ && endpoint_->monitor() == this) endpoint_->setMonitor(nullptr);
}

void Ldr_ProcMon::init() {
  const int port = !rec_->Server.empty() && !rec_->Listener.empty()
                       ? site_.loader().socketServerPort(rec_->Server, rec_->Listener)
                       : -1;
  ticket_ = newTicket();
  // The copy is taken while the placeholders are still in the arguments. It gets "***" for the
  // ticket and serves for logging, while the real ticket goes only into the record used to start
  // the child.
  std::unique_ptr<PA_OpenProcessMonitorRec> shown = rec_->clone();
  substituteArgs(*shown->InvokeProcessPart, kMasked, std::to_string(port));
  // The placeholders are gone after this, so each child this monitor starts gets the same ticket.
  substituteArgs(*rec_->InvokeProcessPart, ticket_, std::to_string(port));
  LOG4CPLUS_INFO(loaderLogger(), rec_->Endpoint << " init(): " << *shown);
  shown_ = shown->InvokeProcessPart.release();

  timer_ = createTimerInCurrentApartment();
  // CheckInterval counts units of 100 ns, and 10000 of them make a millisecond: 50000000 gives
  // 5000 ms. The clamp keeps the value within the timer's 32 bits.
  const std::int64_t periodMs =
      std::clamp<std::int64_t>(rec_->CheckInterval / 10000, 0, std::numeric_limits<std::uint32_t>::max());
  timer_->start(this, static_cast<std::uint32_t>(periodMs));

  endpoint_ = &site_.findEndpoint(rec_->Endpoint);
  endpoint_->setMonitor(this);
  // Comes last because a SetEnabled in the body runs check at once, which needs the endpoint and
  // the masked record.
  if (ProcessMonitorConfigProtocolStgImpl* body = rec_->Body.get()) body->deliverAllTo(*this);
}

void Ldr_ProcMon::SetEnabled(std::unique_ptr<PA_SetEnabledRec> rec) {
  enabled_ = rec->Enabled;
  restart_ = rec->Restart;
  rec.reset();
  check();
}

void Ldr_ProcMon::onTimer(KsTimer&) {
  // A failing step must not end the apartment that runs the timer; the next
  // tick tries again.
  try {
    check();
  } catch (const AssertionException& e) {
    LOG4CPLUS_ERROR(loaderLogger(), rec_->Endpoint << " check(): " << assertionText(e));
  }
}

void Ldr_ProcMon::check() {
  LOG4CPLUS_DEBUG(loaderLogger(), rec_->Endpoint << " check(): En: " << enabled_ << ", Inv: " << invoked_
                                                 << ", Con: " << connected_ << ", Rst: " << restart_);
  if (enabled_ && !restart_) {
    if (connected_) return;
    // Started but not yet connected: clear up if the process has ended, or kill it once
    // MaxInvokeWait has passed. A limit of 0 means waiting without end. The next start is left to
    // a later check.
    if (invoked_) {
      if (processEnded())
        closeHandles();
      else if (rec_->MaxInvokeWait != 0 && since(lastStart_) > rec_->MaxInvokeWait)
        kill();
    } else if (since(lastStart_) > rec_->MinRestartDelay) {
      // Set before the attempt, so a failed start also waits for MinRestartDelay. The delay runs
      // from the last start, not from the end of the process.
      lastStart_ = currentFileTime();
      process_ = startProcess(*rec_->InvokeProcessPart, *shown_);
      invoked_ = process_ != nullptr;
    }
    return;
  }

  // Disabled or restarting: ask the child once to terminate, and kill it if it is still connected
  // after MaxTermWait.
  if (connected_ && invoked_) {
    if (!terminateSent_) {
      endpoint_->outbound()->Terminate(newPA_TerminateRec());
      terminateSent_ = true;
      terminateTime_ = currentFileTime();
    } else if (rec_->MaxTermWait != 0 && since(terminateTime_) > rec_->MaxTermWait) {
      kill();
    }
  }
  if (invoked_ && processEnded()) closeHandles();
  // The restart is complete only when both connection and process are gone. If the monitor is
  // enabled, the next check can then start a new child.
  if (!connected_ && !invoked_) restart_ = false;
}

void Ldr_ProcMon::setConnected(bool connected) {
  connected_ = connected;
  // A new connection has not been asked to terminate yet; with the old flag left set, it would
  // never receive the request.
  if (connected) terminateSent_ = false;
}

bool Ldr_ProcMon::acceptsTicket(const std::string& password) const {
  // Before init there is no ticket, and the first test keeps an empty password from matching it.
  return !ticket_.empty() && crypto::secretsEqual(ticket_, password);
}

void Ldr_ProcMon::closeHandles() {
  process_.reset();
  invoked_ = false;
}

bool Ldr_ProcMon::processEnded() {
  if (!process_) return true;
  win::DWORD code = win::STILL_ACTIVE;
  // If the exit code cannot be read, the process counts as still running.
  return win::GetExitCodeProcess(*process_, &code) && code != win::STILL_ACTIVE;
}

void Ldr_ProcMon::kill() {
  if (process_) win::TerminateProcess(*process_, kKilledExitCode);
  closeHandles();
}

std::int64_t Ldr_ProcMon::since(std::uint64_t fileTime) {
  // The signed result matters when the clock is set back: a start time 5 units ahead of now gives
  // -5, which exceeds no limit, instead of a huge unsigned number.
  return static_cast<std::int64_t>(currentFileTime() - fileTime);
}

}  // namespace ks
