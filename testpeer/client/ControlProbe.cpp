/*
 * Plays the client side of a control connection over a RecorderLink. open() stores the credentials
 * and starts the link, the connected event makes handleEvent() send the login, and the answers
 * arrive as protocol calls on this object, which update the public counters before they run the
 * callbacks.
 */
#include "testpeer/client/ControlProbe.h"

#include "nvrshared/TextUtil.h"

namespace ks::peer {

ControlProbe::ControlProbe(const std::string& handshake, LinkTimings timings)
    : handshake_(handshake), link_("Control", timings), sender_(ControlCenterProtocolImpl::create(&link_.shell(), this, "")) {
  link_.shell().addProtocol(sender_.get());
}

// The link is closed before the sender is unregistered, and both happen while the shell still
// exists.
ControlProbe::~ControlProbe() {
  link_.close();
  link_.shell().removeProtocol(sender_.get());
}

void ControlProbe::open(int port, const std::string& user, const std::string& password) {
  user_ = user;
  password_ = password;
  link_.open(port, "Handshake", handshake_);
}

bool ControlProbe::handleEvent(QcfShellEvent& event) {
  if (event.type() != kShellConnected) return false;
  auto init = newInitControlConnectionRec();
  init->Cookie = createUuidString();
  lastCookie = init->Cookie;
  auto login = newCom_LoginRequestRec();
  login->UserName = user_;
  login->Password = makeSHA1Hash(password_);
  login->ClientVersion = 3;
  login->Subs = 4;
  init->Com_LoginRequest.reset(std::move(login));
  // Runs last, so its changes win over the values above; lastCookie was copied earlier and does
  // not follow a changed Cookie.
  if (adjustLogin) adjustLogin(*init);
  sender_->InitControlConnection(std::move(init));
  return false;
}

void ControlProbe::UserAccess(std::unique_ptr<Com_UserAccessRec> rec) {
  ++accesses;
  granted = !rec->AccessDenied;
  authorizeKey = rec->AuthorizeKey;
  if (onAccess) onAccess(granted, authorizeKey);
}

void ControlProbe::ConnectionDenied(std::unique_ptr<Com_ConnectionDeniedRec>) { ++denials; }

void ControlProbe::DeviceInfo(std::unique_ptr<DeviceInfoRec> rec) {
  ++deviceInfos;
  if (onPushed) onPushed("DeviceInfo " + rec->Name + " " + rec->Param + "=" + rec->Value);
}

void ControlProbe::DataEntry(std::unique_ptr<Com_DataEntryRec> rec) {
  // A record without a Userlog counts as a userlog and is pushed as "Userlog " alone. Type
  // "Alarm", Channel "2" and Description "Motion" give "Alarm 2 Motion".
  const UserlogRec* log = rec->Userlog.get();
  const bool alarm = log && log->Type == "Alarm";
  ++(alarm ? alarms : userlogs);
  if (onPushed) onPushed(std::string(alarm ? "Alarm " : "Userlog ") + (log ? log->Channel + " " + log->Description : ""));
}

}  // namespace ks::peer
