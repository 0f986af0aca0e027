// The "Recorder" conversation: the control connection to one recorder. A
// Recorder record opens it with the socket layer's handshake login (or
// carries a ready AuthKey); once the socket is logged in the user logs in
// with InitControlConnection, and the AuthorizeKey of the recorder's
// UserAccess is kept and passed to the listeners, which open their media
// connections with it. Every reconnection of the client pin logs in again
// with a new cookie.
//
// Owned by its registry and used on that registry's apartment thread. The
// event manager is a recorder conversation with events added.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "controlcenter/schema/ControlCenterProtocol.gen.h"
#include "rerevuver/conversations/Nm_Conv.h"
#include "rerevuver/conversations/Nm_DroppingReceiver.h"
#include "rerevuver/conversations/Nm_OutboundPin.h"
#include "rerevuver/conversations/Nm_RecorderListener.h"

namespace ks {

// The receiving side of the control protocol: messages the recorder
// conversation does not read are dropped.
using Nm_ControlReceiver = Nm_DroppingReceiver<ControlCenterProtocol, ControlCenterProtocolDummy>;

class Nm_Recorder : public Nm_Conv, public Nm_OutboundPin, public Nm_ControlReceiver {
 public:
  Nm_Recorder();
  // Forgets the listeners untold; the pin closes the control connection.
  ~Nm_Recorder() override;

  // NMConversationProtocol
  void Recorder(std::unique_ptr<NMRecorderRec> rec) override { openRecorderConnection(std::move(rec)); }
  Nm_Recorder* asRecorder() override { return this; }
  // Every listener hears onRecorderGone.
  void unlink() override;

  // Shell events of the control connection; a disconnection counts only
  // after a login (see Nm_OutboundPin::noteShellEvent). A connect that
  // fails is said at WARN (see Trouble).
  bool handleEvent(QcfShellEvent& event) override;
  void bindProtocols() override;
  void UserAccess(std::unique_ptr<Com_UserAccessRec> rec) override { onUserAccess(std::move(rec)); }
  void ConnectionDenied(std::unique_ptr<Com_ConnectionDeniedRec> rec) override {
    onConnectionDenied(std::move(rec));
  }

  // Keeps the record and binds the control connection, or takes its AuthKey.
  virtual void openRecorderConnection(std::unique_ptr<NMRecorderRec> rec);
  // A shell event that counts; the recorder logs in.
  virtual bool onControlEvent(QcfShellEvent& event);
  // On "connected": sends the user's login. Never consumes the event.
  virtual bool login(QcfShellEvent& event);
  virtual void onUserAccess(std::unique_ptr<Com_UserAccessRec> rec);
  virtual void onConnectionDenied(std::unique_ptr<Com_ConnectionDeniedRec> rec);
  // Stores the state and tells every listener, also when it did not change.
  void setAuthorized(int state);

  // Listeners join once; one that joins an authorized recorder calls its own
  // onRecorderState at once (Nm_StreamBase does).
  void addListener(Nm_RecorderListener* listener) { listeners_.insert(listener); }
  void removeListener(Nm_RecorderListener* listener) { listeners_.erase(listener); }

  int authorized() const { return authorized_; }
  const std::string& authorizeKey() const { return authorizeKey_; }
  // The last Recorder record (Address and Port for the listeners), or null.
  const NMRecorderRec* recorderRec() const { return recorderRec_.get(); }
  // Why a connect fails while the record's Address is no dotted IPv4
  // address, in place of the socket layer's words: an owner that can have
  // names resolved says how. Empty keeps the socket layer's.
  void setUnresolvedReason(std::string reason) { unresolvedReason_ = std::move(reason); }

 protected:
  // The control-protocol sender, null before the first binding.
  ControlCenterProtocolImpl* controlSender() const { return controlSender_.get(); }

  // What a user must hear of, since the connection only keeps trying: a
  // recorder that cannot be reached, and a login it refuses. Each is said
  // at WARN, once until the connection gets through or a login is granted
  // (or a new Recorder record comes), unless the conversation's own
  // listener hears of it as an event or the program tells its user itself
  // (rerevuver/base/UserNotices.h).
  enum class Trouble { kUnreachable, kRefused };
  virtual bool listenerHears(Trouble) const { return false; }
  // The recorder denied the user's login, or with `denial` the connection.
  void sayRefused(const Com_ConnectionDeniedRec* denial);
  // Why the connect of a kShellSocketClosed event failed; empty when
  // nothing says.
  std::string connectFailure(const QcfShellEvent& event) const;

 private:
  std::unique_ptr<ControlCenterProtocolImpl> controlSender_;
  std::unique_ptr<NMRecorderRec> recorderRec_;
  std::string authorizeKey_;
  int authorized_ = 0;
  std::set<Nm_RecorderListener*> listeners_;
  bool unreachableSaid_ = false;
  bool refusedSaid_ = false;
  std::string unresolvedReason_;

  void noteReach(const QcfShellEvent& event);
  // "127.0.0.1:3557" as a line shows it (escaped and cut), or empty before
  // the first Recorder record.
  std::string recorderAddress() const;
};

}  // namespace ks
