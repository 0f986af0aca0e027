#include "rerevuver/conversations/Nm_Recorder.h"

#include <vector>

#include "controlcenter/Handshake.h"
#include "nvrshared/TextUtil.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "platform/net/Net.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/base/UserNotices.h"

namespace ks {
namespace {

constexpr char kHandshakeUser[] = "Handshake";
constexpr std::int32_t kClientVersion = 3;
constexpr std::int32_t kSubscriptions = 4;

}  // namespace

Nm_Recorder::Nm_Recorder() = default;

Nm_Recorder::~Nm_Recorder() {
  listeners_.clear();
  // The sender leaves the shell before the pin goes, so the events of the
  // closing connection reach no part of a conversation being destroyed.
  if (controlSender_ && shell()) shell()->removeProtocol(controlSender_.get());
  closeConnection();
  controlSender_.reset();
  recorderRec_.reset();
}

void Nm_Recorder::unlink() {
  const std::vector<Nm_RecorderListener*> told(listeners_.begin(), listeners_.end());
  for (Nm_RecorderListener* l : told)
    if (listeners_.count(l)) l->onRecorderGone(*this);
}

bool Nm_Recorder::handleEvent(QcfShellEvent& event) {
  if (!noteShellEvent(event)) return false;
  noteReach(event);
  return onControlEvent(event);
}

void Nm_Recorder::noteReach(const QcfShellEvent& event) {
  if (event.type() == kShellSocketConnected) unreachableSaid_ = false;
  if (event.type() != kShellSocketClosed || unreachableSaid_ || listenerHears(Trouble::kUnreachable) ||
      userNoticesLeftToTheProgram())
    return;
  unreachableSaid_ = true;
  // The reason is the socket layer's text of the failed connect, or the
  // owner's, which names the page's host whole: its middle is cut, so the
  // end of its sentence still shows.
  const std::string reason = connectFailure(event);
  LOG4CPLUS_WARN(rerevuverLogger(), logName() << ": cannot reach the recorder at " << recorderAddress() << ": "
                                              << (reason.empty() ? std::string("no answer")
                                                                 : printableLine(reason, 2 * kLogTextLimit))
                                              << "; the connection keeps trying");
}

void Nm_Recorder::sayRefused(const Com_ConnectionDeniedRec* denial) {
  if (refusedSaid_ || userNoticesLeftToTheProgram()) return;
  refusedSaid_ = true;
  if (denial) {
    LOG4CPLUS_WARN(rerevuverLogger(), logName() << ": the recorder at " << recorderAddress()
                                                << " denied the connection, reason " << denial->Reason);
    return;
  }
  // The user's name is the script's, which may be a token nothing resolved.
  LOG4CPLUS_WARN(rerevuverLogger(), logName() << ": the recorder at " << recorderAddress() << " refused user '"
                                              << (recorderRec_ ? logSafe(recorderRec_->UserName) : std::string())
                                              << "': see the UserName and Password of the Recorder record");
}

std::string Nm_Recorder::connectFailure(const QcfShellEvent& event) const {
  if (std::uint32_t address = 0;
      !unresolvedReason_.empty() && recorderRec_ && !win::parseIpv4(recorderRec_->Address, &address))
    return unresolvedReason_;
  return event.hasText() ? event.text() : std::string();
}

// The address comes from a page or a script.
std::string Nm_Recorder::recorderAddress() const {
  return recorderRec_ ? logSafe(recorderRec_->Address) + ":" + std::to_string(recorderRec_->Port) : std::string();
}

bool Nm_Recorder::onControlEvent(QcfShellEvent& event) { return login(event); }

void Nm_Recorder::bindProtocols() {
  XmlShell& s = *shell();
  if (controlSender_) s.removeProtocol(controlSender_.get());
  controlSender_ = ControlCenterProtocolImpl::create(&s, static_cast<ControlCenterProtocol*>(this), "");
  s.addProtocol(controlSender_.get());
}

void Nm_Recorder::openRecorderConnection(std::unique_ptr<NMRecorderRec> rec) {
  // The record's log form masks Password, SsoKey and AuthKey.
  LOG4CPLUS_INFO(rerevuverLogger(), *rec);
  recorderRec_ = std::move(rec);
  // Another recorder, or another user: its troubles are news again.
  unreachableSaid_ = refusedSaid_ = false;
  if (!recorderRec_->AuthKey.empty()) {
    authorizeKey_ = recorderRec_->AuthKey;
    setAuthorized(1);
    return;
  }
  bindOutbound(recorderBinding(recorderRec_->Address, recorderRec_->Port, kHandshakeUser, handshakePassword()));
}

bool Nm_Recorder::login(QcfShellEvent& event) {
  if (event.type() != kShellConnected || !recorderRec_ || !controlSender_) return false;
  LOG4CPLUS_INFO(rerevuverLogger(), "Connected!!!");
  // An empty digest would go out as the user's password, and a recorder
  // that took it would log in whoever has none. The connection stays; the
  // next one logs in again.
  std::string digest = makeSHA1Hash(recorderRec_->Password);
  if (digest.empty()) {
    LOG4CPLUS_ERROR(rerevuverLogger(), logName() << ": the password of user " << logSafe(recorderRec_->UserName)
                                                 << " could not be hashed; no login is sent");
    return false;
  }
  std::unique_ptr<InitControlConnectionRec> init = newInitControlConnectionRec();
  init->Cookie = createUuidString();
  std::unique_ptr<Com_LoginRequestRec> request = newCom_LoginRequestRec();
  request->UserName = recorderRec_->UserName;
  request->Password = std::move(digest);
  request->SsoKey = recorderRec_->SsoKey;
  request->ClientVersion = kClientVersion;
  request->Subs = kSubscriptions;
  init->Com_LoginRequest.reset(std::move(request));
  // The digest works as the password: the log form masks it.
  LOG4CPLUS_INFO(rerevuverLogger(), "sending connection info...: " << *init);
  controlSender_->InitControlConnection(std::move(init));
  return false;
}

void Nm_Recorder::onUserAccess(std::unique_ptr<Com_UserAccessRec> rec) {
  LOG4CPLUS_INFO(rerevuverLogger(), *rec);
  authorizeKey_ = rec->AuthorizeKey;
  const int state = rec->AccessDenied ? 0 : 1;
  rec.reset();
  if (state == 1)
    refusedSaid_ = false;
  else if (!listenerHears(Trouble::kRefused))
    sayRefused(nullptr);
  setAuthorized(state);
}

void Nm_Recorder::onConnectionDenied(std::unique_ptr<Com_ConnectionDeniedRec> rec) {
  LOG4CPLUS_INFO(rerevuverLogger(), "[d0613] Nm_Recorder, " << *rec);
  sayRefused(rec.get());
}

void Nm_Recorder::setAuthorized(int state) {
  authorized_ = state;
  // A listener may bind connections while it is told; the set is walked
  // over a copy, skipping listeners that left meanwhile. One listener that
  // fails does not keep the others from hearing.
  const std::vector<Nm_RecorderListener*> told(listeners_.begin(), listeners_.end());
  for (Nm_RecorderListener* l : told) {
    if (!listeners_.count(l)) continue;
    try {
      l->onRecorderState(*this, state == 1);
    } catch (const AssertionException& e) {
      LOG4CPLUS_ERROR(rerevuverLogger(), logName() << ": a listener failed: " << assertionText(e));
    }
  }
}

}  // namespace ks
