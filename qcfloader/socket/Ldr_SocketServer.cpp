/*
 * Turns configuration tags into live listeners and pins and looks after the accepted connections.
 * open and configure replay a tag body into this object's own handlers, which store listeners and
 * pins in one table keyed by kind and name. An accepted socket arrives at onAccept, is attached to
 * a new processor and joins the list that a single shared timer walks. The site methods give
 * access to shells, bindings and settings, and record login results. Those results are kept per
 * peer address, so they outlast a single connection.
 */
#include "qcfloader/socket/Ldr_SocketServer.h"

#include <algorithm>
#include <chrono>

#include "kscore/logging/KsLog.h"
#include "kscore/logging/LogText.h"
#include "kscore/execution/Apartment.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "platform/base/LogSource.h"
#include "platform/net/Net.h"
#include "qcfloader/LoaderInterfaces.h"
#include "qcfloader/socket/Ldr_DummyConnection.h"
#include "qcfloader/socket/Ldr_InboundPin.h"
#include "qcfloader/settings/LoaderSettings.h"
#include "qcfloader/socket/Ldr_SocketInterfaces.h"

namespace ks {
namespace {

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Ldr_SocketServer::Ldr_SocketServer(std::unique_ptr<OpenSocketServerRec> rec, Ldr_SocketServerSite& site)
    : site_(site), rec_(std::move(rec)) {}

Ldr_SocketServer::~Ldr_SocketServer() {
  // Taken out first: a processor going away must not find itself in the set.
  sweep_.reset();
  std::vector<std::unique_ptr<Ldr_InboundProcessor>> processors;
  processors.swap(processors_);
  processors.clear();
  connectionConfig_.reset();
  // Listeners and outbound pins were given a reference to this server, so they are destroyed here,
  // while its remaining members still exist.
  named_.clear();
  rec_.reset();
}

void Ldr_SocketServer::open() {
  // The level is tested first so that the interfaces are not enumerated for a line that would not
  // be written. At INFO, a failed enumeration raises here, before the body has created a listener.
  if (loaderLogger().isEnabledFor(log4cplus::INFO_LOG_LEVEL)) {
    std::unique_ptr<SS_TcpIpInfoRec> interfaces = listInterfaces();
    LOG4CPLUS_INFO(loaderLogger(), *interfaces);
  }
  // Set before the body is replayed, so that a ConnectionConfig tag in the body replaces the
  // defaults instead of being overwritten by them.
  connectionConfig_ = newSS_ConnectionConfigRec();
  if (rec_->Body.get()) rec_->Body->deliverAllTo(*this);
}

void Ldr_SocketServer::configure(std::unique_ptr<ConfigureSocketServerRec> rec) {
  if (rec->Body.get()) rec->Body->deliverAllTo(*this);
}

int Ldr_SocketServer::listenerPort(const std::string& name) const {
  const Ldr_Listener* listener = named_.findObject<Ldr_Listener>("Listener:" + name);
  return listener ? listener->port() : -1;
}

void Ldr_SocketServer::ListenTo(std::unique_ptr<SS_ListenToRec> rec) {
  const std::string name = rec->Name.empty() ? rec->Address + ":" + std::to_string(rec->Port) : rec->Name;
  auto listener = std::make_unique<Ldr_Listener>(std::move(rec), *this);
  // Port 0 leaves the choice to the system: whoever starts the server learns
  // from this line where to reach it.
  LOG4CPLUS_INFO(loaderLogger(), "listener " << logSafe(name) << " listens on " << listener->record().Address << ":"
                                             << listener->port());
  named_.replace("Listener:" + name, std::make_unique<VariantAttributeT<Ldr_Listener>>(std::move(listener)));
}

void Ldr_SocketServer::BindInbound(std::unique_ptr<SS_BindInboundRec> rec) {
  XmlShell& shell = site_.shellFor(rec->Shell);
  shell.connect(std::make_unique<Ldr_DummyConnection>()).reset();
  const std::string key = "InboundPin:" + rec->Pin;
  // Several BindInbound tags for one pin share one object: the first creates it and later ones
  // append to it. The raw pointer stays usable after the move, because only the ownership passes
  // to the table.
  Ldr_InboundPin* pin = named_.findObject<Ldr_InboundPin>(key);
  if (!pin) {
    auto created = std::make_unique<Ldr_InboundPin>();
    pin = created.get();
    named_.replace(key, std::make_unique<VariantAttributeT<Ldr_InboundPin>>(std::move(created)));
  }
  pin->append(std::make_unique<Ldr_Binding>(std::move(rec)));
}

void Ldr_SocketServer::BindOutbound(std::unique_ptr<SS_BindOutboundRec> rec) {
  // Copied, because the record is moved into createOutboundPin before the key is used for the last
  // time.
  const std::string name = rec->Name;
  const std::string key = "OutboundPin:" + name;
  // Closing takes the pin out of the table first and then puts a dummy connection on the shell.
  // The pin's name is also the name of its shell, and the remote host is not looked at on this
  // path.
  if (rec->Close) {
    named_.set(key, nullptr).reset();
    site_.shellFor(name).connect(std::make_unique<Ldr_DummyConnection>()).reset();
    return;
  }
  // The system would take a host name as the broadcast address and retry
  // there for ever; names are not resolved, as for ListenTo.
  std::uint32_t address = 0;
  // One arm is a temporary, so the conditional makes a new string and the reference keeps it alive
  // until the function ends. A tag without a remote host part gives an empty host.
  const std::string& host = rec->SS_RemoteHostPart ? rec->SS_RemoteHostPart->Address : std::string();
  if (!win::parseIpv4(host, &address)) {
    LOG4CPLUS_WARN(loaderLogger(), "BindOutbound refused: not a dotted IPv4 address: " << host << ", pin: " << name);
    return;
  }
  std::unique_ptr<OutboundPin> pin = createOutboundPin(std::move(rec), *this);
  named_.replace(key, std::make_unique<VariantAttributeT<OutboundPin>>(std::move(pin)));
}

void Ldr_SocketServer::ConnectionConfig(std::unique_ptr<SS_ConnectionConfigRec> rec) {
  connectionConfig_ = std::move(rec);
}

const SS_ConnectionConfigRec& Ldr_SocketServer::connectionConfig() {
  // Covers a call that comes before open, or after a null record was stored, so the returned
  // reference always has an object behind it.
  if (!connectionConfig_) connectionConfig_ = newSS_ConnectionConfigRec();
  return *connectionConfig_;
}

XmlShell& Ldr_SocketServer::shellFor(const std::string& name) { return site_.shellFor(name); }

Ldr_InboundPin& Ldr_SocketServer::bindingsFor(const std::string& pin) {
  Ldr_InboundPin* p = named_.findObject<Ldr_InboundPin>("InboundPin:" + pin);
  if (!p) KS_FAIL_LOG(loaderLogger(), "obj", "no BindInbound for the pin: " << logSafe(pin));
  return *p;
}

// Hands ownership to the caller, who decides when the processor dies. The pointer is moved out
// before the erase, so erasing does not delete the object. Null means the processor is not in the
// list, as during the server's destructor.
std::unique_ptr<Ldr_InboundProcessor> Ldr_SocketServer::removeProcessor(Ldr_InboundProcessor& processor) {
  for (auto it = processors_.begin(); it != processors_.end(); ++it) {
    if (it->get() != &processor) continue;
    std::unique_ptr<Ldr_InboundProcessor> taken = std::move(*it);
    processors_.erase(it);
    return taken;
  }
  return nullptr;
}

// Gives the steady-clock time in milliseconds before which a login from this address has to wait;
// 0 means no wait. With a first delay of 250 and a maximum of 8000, one failure gives 250, three
// give 1000, and six or more give 8000.
std::int64_t Ldr_SocketServer::loginAllowedAt(const std::string& address) {
  auto it = failures_.find(address);
  if (it == failures_.end() || backoffMs_ <= 0) return 0;
  // Doubling from the first delay; the shift is bounded long before it
  // could overflow.
  const int doublings = std::min(it->second.count - 1, 30);
  // The cap is never lower than the first delay: a first delay of 500 with a maximum of 100 still
  // waits 500.
  const std::int64_t delay = std::min(backoffMs_ << doublings, std::max(backoffMaxMs_, backoffMs_));
  return it->second.lastMs + delay;
}

void Ldr_SocketServer::loginFailed(const std::string& address) {
  Failures& f = failures_[address];
  ++f.count;
  f.lastMs = steadyMs();
}

void Ldr_SocketServer::loginAccepted(const std::string& address) { failures_.erase(address); }

void Ldr_SocketServer::onAccept(Ldr_Listener&, std::unique_ptr<Ldr_Socket> accepted) {
  // Limits and back-off values are read again at each accept, so changed settings count from the
  // next connection on. The back-off values belong to the whole server and thus also change for
  // addresses that failed earlier.
  const Ldr_InboundLimits limits = Ldr_InboundLimits::load(connectionConfig());
  backoffMs_ = Settings::count(settings::kLoginBackoffMs, 250);
  backoffMaxMs_ = Settings::count(settings::kLoginBackoffMaxMs, 8000);
  auto processor = std::make_unique<Ldr_InboundProcessor>(*this);
  processor->attach(std::move(accepted), limits);
  // Added only after attach has succeeded; if attach raises, the processor is destroyed and never
  // enters the list.
  processors_.push_back(std::move(processor));
  // A quarter of the shortest limit, so no limit is overrun by much.
  std::int64_t shortest = 1000;
  for (const std::int64_t ms : {limits.loginTimeoutMs, limits.silenceMs, backoffMs_})
    if (ms > 0) shortest = std::min(shortest, ms);
  // With a shortest value of 250 ms the period is 62 ms. Limits of zero or less were skipped
  // above, and the lower bound of 10 keeps a tiny limit from making the timer spin.
  const auto period = static_cast<std::uint32_t>(std::clamp<std::int64_t>(shortest / 4, 10, 1000));
  // One timer serves all connections and its period only shrinks, because an earlier connection
  // may still depend on the shorter one.
  if (!sweep_ || period < sweepMs_) {
    if (!sweep_) sweep_ = createTimerInCurrentApartment();
    sweepMs_ = period;
    sweep_->start(this, period);
  }
}

void Ldr_SocketServer::onTimer(KsTimer&) {
  const std::int64_t now = steadyMs();
  // A check may delete its processor (and others with it).
  std::vector<std::pair<Ldr_InboundProcessor*, std::weak_ptr<char>>> all;
  all.reserve(processors_.size());
  // The weak pointer tells whether a processor still exists without touching it. Walking
  // processors_ directly would break as soon as a check removed an entry.
  for (const auto& p : processors_) all.emplace_back(p.get(), p->lifetime());
  for (auto& [processor, alive] : all) {
    if (alive.expired()) continue;
    const win::LogSource source(processor->logSource());
    // Caught per processor, so that one failing check does not keep the others from their turn.
    try {
      processor->check(now);
    } catch (const AssertionException& e) {
      LOG4CPLUS_ERROR(loaderLogger(), "connection check: " << logSafe(assertionText(e)));
    } catch (const std::exception& e) {
      LOG4CPLUS_ERROR(loaderLogger(), "connection check: " << logSafe(e.what()));
    }
  }
  // With a maximum of 8000 ms an address is forgotten once 16 seconds have passed since its last
  // failure. No delay exceeds half of that, so an address that still has to wait keeps its entry;
  // after it is dropped, counting starts again at one.
  const std::int64_t forgetAfter = 2 * std::max(backoffMaxMs_, backoffMs_);
  std::erase_if(failures_, [&](const auto& entry) { return now - entry.second.lastMs > forgetAfter; });
}

}  // namespace ks
