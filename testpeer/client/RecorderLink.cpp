/*
 * Holds one outbound connection to a recorder on this machine and records what happens on it.
 * open() creates the pin and close() drops it; the link is registered as a protocol of its own
 * shell, so events reach handleEvent(), which stores them for count() and passes them to onEvent.
 */
#include "testpeer/client/RecorderLink.h"

#include <algorithm>

#include "kscore/KsCoreProtocols.gen.h"
#include "qcfloader/protocols/SocketRecords.gen.h"

namespace ks::peer {
namespace {

constexpr std::int64_t kUnitsPerMs = 10000;

}  // namespace

RecorderLink::RecorderLink(const std::string& name, LinkTimings timings)
    : name_(name), config_(newSS_ConnectionConfigRec()), shell_(newDefaultXmlShell()) {
  // A timing of 0 leaves the record's own value in place; 200 ms becomes 200 * 10000 = 2000000
  // units.
  if (timings.checkMs) config_->CheckInterval = timings.checkMs * kUnitsPerMs;
  if (timings.silenceMs) config_->KeepAliveInterval = timings.silenceMs * kUnitsPerMs;
  shell_->addProtocol(this);
}

RecorderLink::~RecorderLink() {
  pin_.reset();
  shell_->removeProtocol(this);
}

void RecorderLink::open(int port, const std::string& user, const std::string& password) {
  // Drops the former connection first, so reopening does not hold two at once.
  pin_.reset();
  auto rec = newSS_BindOutboundRec();
  rec->Name = name_;
  rec->SS_RemoteHostPart->Address = "127.0.0.1";
  rec->SS_RemoteHostPart->Port = port;
  rec->SS_LoginPart->Pin = "CxClient";
  rec->SS_LoginPart->SS_ConnectionCredsPart->UserName = user;
  rec->SS_LoginPart->SS_ConnectionCredsPart->Password = password;
  pin_ = createOutboundPin(std::move(rec), *this);
}

void RecorderLink::close() { pin_.reset(); }

int RecorderLink::count(std::int32_t type) const {
  return static_cast<int>(std::count(events_.begin(), events_.end(), type));
}

std::unique_ptr<XtagHandler> RecorderLink::createRootXtagHandler() { return std::make_unique<XtagHandler>(); }

bool RecorderLink::handleEvent(QcfShellEvent& event) {
  // Stored before onEvent runs, so a count() made in the callback includes the current event. An
  // event without text adds an empty one, which keeps both lists equally long.
  events_.push_back(event.type());
  texts_.push_back(event.hasText() ? event.text() : std::string());
  if (onEvent) onEvent(event);
  return false;
}

}  // namespace ks::peer
