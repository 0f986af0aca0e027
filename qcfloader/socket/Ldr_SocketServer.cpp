#include "qcfloader/socket/Ldr_SocketServer.h"

#include "kscore/base/KsLog.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "platform/net/Net.h"
#include "qcfloader/LoaderInterfaces.h"
#include "qcfloader/socket/Ldr_DummyConnection.h"
#include "qcfloader/socket/Ldr_InboundPin.h"
#include "qcfloader/socket/Ldr_SocketInterfaces.h"

namespace ks {

Ldr_SocketServer::Ldr_SocketServer(std::unique_ptr<OpenSocketServerRec> rec, Ldr_SocketServerSite& site)
    : site_(site), rec_(std::move(rec)) {}

Ldr_SocketServer::~Ldr_SocketServer() {
  // Taken out first: a processor going away must not find itself in the set.
  std::vector<std::unique_ptr<Ldr_InboundProcessor>> processors;
  processors.swap(processors_);
  processors.clear();
  connectionConfig_.reset();
  named_.clear();
  rec_.reset();
}

void Ldr_SocketServer::open() {
  if (loaderLogger().isEnabledFor(log4cplus::INFO_LOG_LEVEL)) {
    std::unique_ptr<SS_TcpIpInfoRec> interfaces = listInterfaces();
    LOG4CPLUS_INFO(loaderLogger(), *interfaces);
  }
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
  named_.replace("Listener:" + name, std::make_unique<VariantAttributeT<Ldr_Listener>>(std::move(listener)));
}

void Ldr_SocketServer::BindInbound(std::unique_ptr<SS_BindInboundRec> rec) {
  XmlShell& shell = site_.shellFor(rec->Shell);
  shell.connect(std::make_unique<Ldr_DummyConnection>()).reset();
  const std::string key = "InboundPin:" + rec->Pin;
  Ldr_InboundPin* pin = named_.findObject<Ldr_InboundPin>(key);
  if (!pin) {
    auto created = std::make_unique<Ldr_InboundPin>();
    pin = created.get();
    named_.replace(key, std::make_unique<VariantAttributeT<Ldr_InboundPin>>(std::move(created)));
  }
  pin->append(std::make_unique<Ldr_Binding>(std::move(rec)));
}

void Ldr_SocketServer::BindOutbound(std::unique_ptr<SS_BindOutboundRec> rec) {
  const std::string name = rec->Name;
  const std::string key = "OutboundPin:" + name;
  if (rec->Close) {
    named_.set(key, nullptr).reset();
    site_.shellFor(name).connect(std::make_unique<Ldr_DummyConnection>()).reset();
    return;
  }
  // The system would take a host name as the broadcast address and retry
  // there for ever; names are not resolved, as for ListenTo.
  std::uint32_t address = 0;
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
  if (!connectionConfig_) connectionConfig_ = newSS_ConnectionConfigRec();
  return *connectionConfig_;
}

XmlShell& Ldr_SocketServer::shellFor(const std::string& name) { return site_.shellFor(name); }

Ldr_InboundPin& Ldr_SocketServer::bindingsFor(const std::string& pin) {
  Ldr_InboundPin* p = named_.findObject<Ldr_InboundPin>("InboundPin:" + pin);
  if (!p) KS_FAIL_LOG(loaderLogger(), "obj", "no BindInbound for the pin: " << pin);
  return *p;
}

std::unique_ptr<Ldr_InboundProcessor> Ldr_SocketServer::removeProcessor(Ldr_InboundProcessor& processor) {
  for (auto it = processors_.begin(); it != processors_.end(); ++it) {
    if (it->get() != &processor) continue;
    std::unique_ptr<Ldr_InboundProcessor> taken = std::move(*it);
    processors_.erase(it);
    return taken;
  }
  return nullptr;
}

void Ldr_SocketServer::onAccept(Ldr_Listener&, std::unique_ptr<Ldr_Socket> accepted) {
  auto processor = std::make_unique<Ldr_InboundProcessor>(*this);
  processor->attach(std::move(accepted));
  processors_.push_back(std::move(processor));
}

}  // namespace ks
