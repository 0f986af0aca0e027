// A client connection to a recorder on the project's own client pin: the pin
// logs in on "CxClient" with the given user and password, keeps the link
// alive and reconnects; the protocols added to its shell speak over it. The
// link records the shell events it sees. Used on the thread of the apartment
// that created it, which must pump its messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kscore/protocols/XmlShell.h"
#include "kscore/records/QcfProtocol.h"
#include "qcfloader/socket/Ldr_OutboundPin.h"

namespace ks::peer {

struct LinkTimings {
  int checkMs = 0;    // keep-alive and reconnect period; 0: the pin's default
  int silenceMs = 0;  // silence before reconnecting; 0: the pin's default
};

class RecorderLink final : public OutboundPinSite, public QcfProtocolBase {
 public:
  RecorderLink(const std::string& name, LinkTimings timings = {});
  ~RecorderLink() override;

  // Starts (or restarts) the pin towards 127.0.0.1:port.
  void open(int port, const std::string& user, const std::string& password);
  void close();
  XmlShell& shell() { return *shell_; }
  const std::string& name() const { return name_; }

  // The shell events seen so far, and the text of each.
  const std::vector<std::int32_t>& events() const { return events_; }
  const std::vector<std::string>& texts() const { return texts_; }
  int count(std::int32_t type) const;
  // Called for every event after it is recorded.
  std::function<void(QcfShellEvent&)> onEvent;

  // OutboundPinSite
  const SS_ConnectionConfigRec& connectionConfig() override { return *config_; }
  XmlShell& shellFor(const std::string&) override { return *shell_; }

  // QcfProtocolBase: the link takes no elements, only the events.
  std::unique_ptr<XtagHandler> createRootXtagHandler() override;
  bool handleEvent(QcfShellEvent& event) override;
  void collectDispatchTarget(ParseFrame&, DispatchEntry*, int&, bool) override {}

 private:
  std::string name_;
  std::unique_ptr<SS_ConnectionConfigRec> config_;
  std::unique_ptr<XmlShell> shell_;
  std::unique_ptr<OutboundPin> pin_;
  std::vector<std::int32_t> events_;
  std::vector<std::string> texts_;
};

}  // namespace ks::peer
