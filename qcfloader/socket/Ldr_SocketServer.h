// A socket server of the loader ("SocketServer:" + Name in the loader's
// table, which owns it): listeners, the inbound pins that bind accepted
// connections to loader shells, the client pins it keeps, and the
// connection settings its pins copy. Configured by the body of the tags
// OpenSocketServer and ConfigureSocketServer. Lives on the thread of the
// apartment whose loader opened it; nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kscore/base/ExecutionModel.h"

#include "kscore/base/VariantAttribute.h"
#include "qcfloader/protocols/SocketRecords.gen.h"
#include "qcfloader/socket/Ldr_InboundProcessor.h"
#include "qcfloader/socket/Ldr_Listener.h"

namespace ks {

class Ldr_SocketServerSite;

class Ldr_SocketServer final : public SocketServerConfigProtocol,
                               public Ldr_PinSite,
                               public Ldr_ListenerSite,
                               public KsTimerCallback {
 public:
  // `site` (not owned) finds the loader's shells by name.
  Ldr_SocketServer(std::unique_ptr<OpenSocketServerRec> rec, Ldr_SocketServerSite& site);
  // Unbinds and closes every connection, then stops listeners and pins.
  ~Ldr_SocketServer() override;

  // Logs the machine's interfaces (at INFO), takes default connection
  // settings and applies the record's body in document order.
  void open();
  // Applies the record's body in document order.
  void configure(std::unique_ptr<ConfigureSocketServerRec> rec);
  // The port the listener of that name is bound to, or -1.
  int listenerPort(const std::string& name) const;
  const std::string& name() const { return rec_->Name; }
  // The accepted connections the server holds.
  std::size_t processorCount() const { return processors_.size(); }

  // SocketServerConfigProtocol
  void ListenTo(std::unique_ptr<SS_ListenToRec> rec) override;
  void BindInbound(std::unique_ptr<SS_BindInboundRec> rec) override;
  void BindOutbound(std::unique_ptr<SS_BindOutboundRec> rec) override;
  void ConnectionConfig(std::unique_ptr<SS_ConnectionConfigRec> rec) override;

  // Ldr_PinSite and Ldr_ListenerSite
  const SS_ConnectionConfigRec& connectionConfig() override;
  XmlShell& shellFor(const std::string& name) override;
  Ldr_InboundPin& bindingsFor(const std::string& pin) override;
  std::unique_ptr<Ldr_InboundProcessor> removeProcessor(Ldr_InboundProcessor& processor) override;
  std::int64_t loginAllowedAt(const std::string& address) override;
  void loginFailed(const std::string& address) override;
  void loginAccepted(const std::string& address) override;
  void onAccept(Ldr_Listener& listener, std::unique_ptr<Ldr_Socket> accepted) override;

  // KsTimerCallback: the connections' time limits and deferred logins.
  void onTimer(KsTimer& timer) override;

 private:
  Ldr_SocketServerSite& site_;
  std::unique_ptr<OpenSocketServerRec> rec_;
  // "Listener:", "OutboundPin:" and "InboundPin:" + name; owning.
  VariantAttributeMap named_;
  std::unique_ptr<SS_ConnectionConfigRec> connectionConfig_;
  std::vector<std::unique_ptr<Ldr_InboundProcessor>> processors_;
  // Recent login failures per peer address, for the login back-off.
  struct Failures {
    int count = 0;
    std::int64_t lastMs = 0;
  };
  std::unordered_map<std::string, Failures> failures_;
  std::int64_t backoffMs_ = 0;
  std::int64_t backoffMaxMs_ = 0;
  std::unique_ptr<KsTimer> sweep_;
  std::uint32_t sweepMs_ = 0;
};

}  // namespace ks
