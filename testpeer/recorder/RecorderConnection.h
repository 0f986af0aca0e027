// One connection slot of the recorder: a shell bound to the pin "CxClient".
// It decides the socket login (the handshake text makes a control
// connection, an AuthorizeKey the recorder issued makes a media connection),
// starts the matching session, and applies the fault plan to the connection.
// Owned by the recorder server; used on its thread.
#pragma once

#include <chrono>
#include <memory>

#include "kscore/records/QcfProtocol.h"
#include "testpeer/recorder/RecorderSession.h"

namespace ks {
class XmlShell;
class SS_ConnectionCredsRec;
}

namespace ks::peer {

class RecorderServer;

class RecorderConnection final : public QcfProtocolBase {
 public:
  using Clock = std::chrono::steady_clock;
  enum Kind { kNone, kControl, kMedia };

  RecorderConnection(RecorderServer& server, XmlShell& shell);
  ~RecorderConnection() override;

  void tick(Clock::time_point now);
  // The session's pacing between ticks, while no fault of the connection
  // holds its stream (see RecorderSession).
  void pace(Clock::time_point now);
  std::optional<Clock::time_point> nextDue(Clock::time_point now) const;
  RecorderSession* session() const { return session_.get(); }

  // QcfProtocolBase: the slot takes no elements itself, only the events.
  std::unique_ptr<XtagHandler> createRootXtagHandler() override;
  bool handleEvent(QcfShellEvent& event) override;
  void collectDispatchTarget(ParseFrame&, DispatchEntry*, int&, bool) override {}

 private:
  // Empty when the login is accepted, else the reason.
  std::string authorize(const SS_ConnectionCredsRec* creds, Kind& kind);
  void start();
  void end();
  void sendRaw(const char* bytes);
  bool paced(Clock::time_point now) const;
  // The hostile rejection of the first logins: true when this login gets it.
  bool rejectsHostile();

  RecorderServer& server_;
  XmlShell& shell_;
  Kind pending_ = kNone;
  Kind kind_ = kNone;
  int number_ = 0;
  Clock::time_point loginAt_{};
  bool dropped_ = false, silent_ = false, malformedSent_ = false, badTildeSent_ = false, vanished_ = false;
  std::unique_ptr<RecorderSession> session_;
};

}  // namespace ks::peer
