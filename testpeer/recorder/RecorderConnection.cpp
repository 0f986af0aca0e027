/*
 * Takes one connection slot through its logins. The authorizing event settles the kind and parks
 * it in pending_, the connected event turns that into a session, and the disconnected event drops
 * the session. In between, tick() compares the time since login with the fault plan, applies each
 * fault at most once per login and then ticks the session. pace() and nextDue() serve the stream
 * between ticks and hold back as soon as a fault that stops it is due.
 */
#include "testpeer/recorder/RecorderConnection.h"

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/protocols/XmlShell.h"
#include "qcfloader/socket/Ldr_SocketTransport.h"
#include "qcfloader/protocols/SocketRecords.gen.h"
#include "testpeer/PeerLog.h"
#include "testpeer/recorder/RawFeed.h"
#include "testpeer/recorder/RecorderServer.h"
#include "testpeer/recorder/RecorderSettings.h"

namespace ks::peer {
namespace {

constexpr const char kControlUser[] = "Handshake";
constexpr const char kMediaUser[] = "TestUser";
constexpr const char kBadLogin[] = "Incorrect user name or password";
// The hostile rejection: the logins it refuses, and what its answer carries.
constexpr int kHostileRejections = 4;
constexpr int kUnknownAttributes = 5000;

// An unset option is never due. The limit is inclusive, so an option of 2.5 is due at exactly 2500
// ms.
bool due(const std::optional<double>& after, RecorderConnection::Clock::duration since) {
  return after && since >= std::chrono::duration<double>(*after);
}

}  // namespace

RecorderConnection::RecorderConnection(RecorderServer& server, XmlShell& shell) : server_(server), shell_(shell) {}

RecorderConnection::~RecorderConnection() = default;

std::unique_ptr<XtagHandler> RecorderConnection::createRootXtagHandler() { return std::make_unique<XtagHandler>(); }

std::string RecorderConnection::authorize(const SS_ConnectionCredsRec* creds, Kind& kind) {
  // The kind is set only where a login is accepted, so a refusal here leaves kNone in pending_.
  kind = kNone;
  const FaultPlan& faults = server_.config().faults;
  // This comes before the credentials are looked at, so even a correct password is refused.
  if (faults.rejectLogin) return *faults.rejectLogin;
  if (!creds) return kBadLogin;
  if (creds->UserName == kControlUser) {
    const std::optional<std::string> handshake = recorderHandshake();
    // With no handshake text to compare against, a control login is refused, whatever password it
    // carries.
    if (!handshake || !sameSecret(creds->Password, *handshake)) return kBadLogin;
    kind = kControl;
    return {};
  }
  if (creds->UserName == kMediaUser) {
    if (!server_.isIssuedKey(creds->Password)) return kBadLogin;
    kind = kMedia;
    return {};
  }
  return kBadLogin;
}

bool RecorderConnection::handleEvent(QcfShellEvent& event) {
  switch (event.type()) {
    case kShellAuthorizing: {
      auto* creds = dynamic_cast<SS_ConnectionCredsRec*>(event.payload());
      // The number is taken before the outcome is known, so refused logins use one up too. The
      // transcript, the log and rejectsHostile() below all go by it.
      number_ = server_.nextConnectionNumber();
      auto login = newSS_LoginRec();
      login->setTag("Login");
      login->Pin = "CxClient";
      // The payload belongs to the event, so the record gets a clone that it can own.
      if (creds) login->SS_ConnectionCredsPart.reset(creds->clone());
      server_.transcript().record(number_, *login);
      if (rejectsHostile()) {
        event.setText("Refused");
        return true;
      }
      // The kind goes into pending_, not kind_, because no session exists until the connected
      // event arrives. An accepted login leaves the event without a text; a refused one carries
      // the reason.
      const std::string reason = authorize(creds, pending_);
      if (!reason.empty()) {
        LOG4CPLUS_INFO(peerLogger(), "c" << number_ << " login rejected: " << (creds ? creds->UserName : "")
                                         << ": " << reason);
        event.setText(reason);
      }
      return true;
    }
    case kShellConnected:
      start();
      return true;
    case kShellDisconnected:
      end();
      return true;
    default:
      return false;
  }
}

void RecorderConnection::start() {
  // Clears a session the slot may still hold; on an idle slot end() returns at once.
  end();
  kind_ = pending_;
  pending_ = kNone;
  loginAt_ = Clock::now();
  // The slot can serve one login after another, so the fault flags start afresh along with
  // loginAt_.
  dropped_ = silent_ = malformedSent_ = badTildeSent_ = vanished_ = false;
  LOG4CPLUS_INFO(peerLogger(), "c" << number_ << " logged in: " << (kind_ == kControl ? "control" : "media"));
  session_ = kind_ == kControl ? newControlSession(server_, shell_, number_) : newMediaSession(server_, shell_, number_);
}

void RecorderConnection::end() {
  if (kind_ == kNone) return;
  LOG4CPLUS_INFO(peerLogger(), "c" << number_ << " ended");
  session_.reset();
  // kNone makes tick() return early and a second end() harmless.
  kind_ = kNone;
}

void RecorderConnection::sendRaw(const char* bytes) {
  // Does nothing while there is no transport. The text is read as a C string, so it must not
  // contain a zero byte.
  if (QcfTransport* transport = shell_.connection().transport()) sendRawBytes(*transport, bytes);
}

bool RecorderConnection::rejectsHostile() {
  const FaultPlan& faults = server_.config().faults;
  // The connection number decides, not a count kept by the slot: number 4 is still refused, number
  // 5 goes on to authorize().
  if (faults.hostile != HostileAnswer::kRejectLogin || number_ > kHostileRejections) return false;
  LOG4CPLUS_INFO(peerLogger(), "c" << number_ << " hostile: " << hostileName(faults.hostile));
  // Its own answer first, written raw: a text of a megabyte that tries to
  // forge a log line, and attributes no LoginResult has. The server's own
  // refusal follows it.
  std::string answer = "<LoginResult Status='401' Message='Refused&#10;01/01 00:00:00 ERROR forged line ";
  // Adds 1048576 characters, all inside the quoted Message value.
  answer.append(1 << 20, 'x');
  answer += "'";
  // Adds U0='0' up to U4999='4999'; the names differ because XML forbids repeating an attribute in
  // one element.
  for (int i = 0; i < kUnknownAttributes; ++i) answer += " U" + std::to_string(i) + "='" + std::to_string(i) + "'";
  answer += "/>";
  if (QcfTransport* transport = shell_.connection().transport()) sendRawBytes(*transport, std::move(answer));
  return true;
}

// A fault that falls due is the tick's to apply: until then nothing more
// leaves between ticks.
bool RecorderConnection::paced(Clock::time_point now) const {
  if (kind_ != kMedia || !session_ || silent_ || vanished_ || dropped_) return false;
  const FaultPlan& faults = server_.config().faults;
  const Clock::duration since = now - loginAt_;
  // The due times are checked as well as the flags, because the flags change only in tick(). With
  // silentAfter at 10, pacing stops at 10 s even if the next tick comes a little later.
  return !due(faults.silentAfter, since) && !due(faults.vanishAfter, since) && !due(faults.dropAfter, since);
}

void RecorderConnection::pace(Clock::time_point now) {
  if (paced(now)) session_->pace(now);
}

std::optional<RecorderConnection::Clock::time_point> RecorderConnection::nextDue(Clock::time_point now) const {
  return paced(now) ? session_->nextDue() : std::nullopt;
}

void RecorderConnection::tick(Clock::time_point now) {
  if (kind_ == kNone) return;
  const FaultPlan& faults = server_.config().faults;
  const Clock::duration since = now - loginAt_;
  // Silence is tested first, so when it falls due in the same tick as a malformed element or a bad
  // escape, neither of those is sent.
  if (!silent_ && due(faults.silentAfter, since)) {
    LOG4CPLUS_INFO(peerLogger(), "c" << number_ << " fault: going silent");
    silent_ = true;
    shell_.connection().control("server:authorized:off");
    if (session_) session_->silence();
  }
  if (!silent_ && !malformedSent_ && due(faults.malformedAfter, since)) {
    LOG4CPLUS_INFO(peerLogger(), "c" << number_ << " fault: sending malformed XML");
    malformedSent_ = true;
    // A second opening bracket inside an unfinished tag is not well-formed XML.
    sendRaw("<MS F='0'<");
  }
  if (!silent_ && !badTildeSent_ && due(faults.badTildeAfter, since)) {
    LOG4CPLUS_INFO(peerLogger(), "c" << number_ << " fault: sending an undefined tilde escape");
    badTildeSent_ = true;
    sendRaw("~Z");
  }
  if (kind_ == kMedia && !silent_ && !vanished_ && due(faults.vanishAfter, since)) {
    LOG4CPLUS_INFO(peerLogger(), "c" << number_ << " fault: vanishing in the middle of a picture");
    vanished_ = true;
    // The start of a key frame whose body never ends, as when a recorder
    // dies while it writes.
    sendRaw("<MS T='0' F='0'>~B\x01\x02\x03\x04 half a picture");
    shell_.connection().control("server:close");
    // Returning here keeps the session from writing anything behind the half picture.
    return;
  }
  // This does not look at silent_, so a connection that went silent at 5 s can still be dropped at
  // 10 s.
  if (!dropped_ && due(faults.dropAfter, since)) {
    LOG4CPLUS_INFO(peerLogger(), "c" << number_ << " fault: dropping the connection");
    dropped_ = true;
    // The connection goes at the apartment's next dispatch; the shell then
    // hears that it is disconnected and the session ends.
    shell_.connection().control("server:close");
    return;
  }
  // A silent session goes on being ticked; it was told to hold its tongue through silence().
  if (session_) session_->tick(now);
}

}  // namespace ks::peer
