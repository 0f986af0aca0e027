/*
 * Turns what arrives on the control connection into Nm_Event records for the sink. connect()
 * parses the options into flags and a channel set, then starts the recorder connection; shell
 * events, the access answer, device information and user-log entries are filtered by these before
 * raise() hands an event over. A granted login also sends the opening queries, and userLoggedIn_
 * decides whether sendPacket() may send on the current connection.
 */
#include "rerevuver/events/Nm_EventManager.h"

#include <sstream>

#include "kscore/conversation/QcfComposerImpl.h"
#include "rerevuver/base/RerEvuverLog.h"

namespace ks {
namespace {

bool hasOption(const std::string& options, const char* word) { return options.find(word) != std::string::npos; }

constexpr char kChannelOption[] = "chind=";
constexpr char kUserlogType[] = "VN_Userlog";

// rfind() with position 0 matches only at the start, so "ptz.x" passes and "my.ptz.x" does not.
bool isDeviceParam(const std::string& param) {
  for (const char* prefix : {"cind.", "dev.", "ptz."})
    if (param.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

// The options are read before Recorder() starts the connection, so the filters are in place for
// whatever it brings. Neighbouring flags may share a colon: ":conn:auth:" contains both ":conn:"
// and ":auth:".
void Nm_EventManagerImpl::connect(std::unique_ptr<NMRecorderRec> rec) {
  const std::string& options = Nm_EventManager::options();
  connEvents = hasOption(options, ":conn:");
  authEvents = hasOption(options, ":auth:");
  userlogEvents = hasOption(options, ":userlog:");
  initialQuery = hasOption(options, ":initial_query:");
  // Splitting ":conn:chind=AAA" gives "", "conn" and "chind=AAA"; the last piece adds the channel
  // "AAA". sizeof counts the terminating null, hence the minus 1. A channel at the end needs no
  // closing colon, unlike the flags.
  std::istringstream pieces(options);
  for (std::string piece; std::getline(pieces, piece, ':');)
    if (piece.rfind(kChannelOption, 0) == 0) deviceInfoChannels.insert(piece.substr(sizeof kChannelOption - 1));
  Recorder(std::move(rec));
}

bool Nm_EventManagerImpl::onControlEvent(QcfShellEvent& event) {
  // Each connection logs the user in anew; until the recorder answers, the
  // user is not logged in on it.
  if (event.type() == kShellConnected || event.type() == kShellDisconnected) userLoggedIn_ = false;
  // The login step runs whatever the options say, and before raise(), which calls the sink
  // synchronously. The result returned is that of login() alone; raising an event does not change
  // it.
  const bool handled = login(event);
  if (!connEvents) return handled;
  switch (event.type()) {
    case kShellConnected:
      raise("Connected");
      break;
    case kShellDisconnected:
      raise("Disconnected");
      break;
    case kShellSocketClosed:
      raise("ConnectFailed", connectFailure(event));
      break;
    case kShellConnecting:
      raise("Connecting");
      break;
    default:
      break;
  }
  return handled;
}

// The outcome is read first because rec is moved to the base class further down. userLoggedIn_ is
// set before the event is raised, so a sink that sends a packet while handling "UserAuthorized" is
// judged by the new state. The queries go out only after a grant, one for each purpose.
void Nm_EventManagerImpl::onUserAccess(std::unique_ptr<Com_UserAccessRec> rec) {
  const bool denied = rec->AccessDenied;
  userLoggedIn_ = !denied;
  if (authEvents) raise(denied ? "AccessDenied" : "UserAuthorized");
  Nm_Recorder::onUserAccess(std::move(rec));
  if (denied) return;
  if (!deviceInfoChannels.empty()) sendQuery(":dev_info:");
  if (initialQuery) sendQuery(":all_hdr:");
}

void Nm_EventManagerImpl::sendQuery(const char* options) {
  std::unique_ptr<QueryDataEntryRec> query = newQueryDataEntryRec();
  std::unique_ptr<Com_QEntryRec> entry = newCom_QEntryRec();
  entry->Options = options;
  query->QEntryList.append(std::move(entry));
  // Without a sender the query is simply freed on return.
  if (controlSender()) controlSender()->QueryDataEntry(std::move(query));
}

void Nm_EventManagerImpl::onDeviceInfo(std::unique_ptr<DeviceInfoRec> rec) {
  // An event needs both a chosen channel and one of the accepted prefixes. A nonzero Verb means
  // the value is cleared; name, parameter and value travel as tag1 to tag3.
  if (!deviceInfoChannels.empty() && deviceInfoChannels.count(rec->Name) && isDeviceParam(rec->Param))
    raise(rec->Verb != 0 ? "ClearDeviceInfo" : "SetDeviceInfo", rec->Name, rec->Param, rec->Value);
}

void Nm_EventManagerImpl::onDataEntry(std::unique_ptr<Com_DataEntryRec> rec) {
  // Entries without a header are dropped here too, before Type is read. An accepted record is
  // moved into the event, so the sink ends up owning it.
  if (!userlogEvents || !rec->Header || rec->Header->Type != kUserlogType) return;
  auto event = std::make_unique<Nm_Event>();
  event->eventName = "DataEntry";
  event->dataEntry = std::move(rec);
  raise(std::move(event));
}

void Nm_EventManagerImpl::onConnectionDenied(std::unique_ptr<Com_ConnectionDeniedRec> rec) {
  LOG4CPLUS_INFO(rerevuverLogger(), "[d0613] Nm_EventManagerImpl, " << *rec);
  // No event tells the listener of it.
  sayRefused(rec.get());
}

bool Nm_EventManagerImpl::sendPacket(std::unique_ptr<DeviceControlRec> rec) {
  // A packet written while the socket is down would vanish into the pin's
  // placeholder connection, or fail; either way it is not sent. Nor is one
  // for a user the recorder turned away, or has not yet let in.
  if (!userLoggedIn()) {
    LOG4CPLUS_INFO(rerevuverLogger(), "packet did not send: " << *rec);
    return false;
  }
  // userLoggedIn() includes the test for a sender, so none is needed here. True means the packet
  // was handed to the sender, not that the recorder acted on it.
  controlSender()->DeviceControl(std::move(rec));
  return true;
}

void Nm_EventManagerImpl::fireEvent(const std::string& eventName) {
  auto event = std::make_unique<Nm_Event>();
  event->eventName = eventName;
  raise(std::move(event));
}

void Nm_EventManagerImpl::raise(const char* eventName, const std::string& tag1, const std::string& tag2,
                                const std::string& tag3) {
  auto event = std::make_unique<Nm_Event>();
  event->eventName = eventName;
  event->tag1 = tag1;
  event->tag2 = tag2;
  event->tag3 = tag3;
  raise(std::move(event));
}

// Every event of this class passes through here, whichever overload built it. Without a sink the
// event is freed on return.
void Nm_EventManagerImpl::raise(std::unique_ptr<Nm_Event> event) {
  event->source = this;
  if (!site_) {
    LOG4CPLUS_WARN(rerevuverLogger(), logName() << ": no sink for the event " << event->eventName << ", dropped");
    return;
  }
  site_->onEvent(std::move(event));
}

}  // namespace ks
