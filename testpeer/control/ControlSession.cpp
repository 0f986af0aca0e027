// A control connection: the user's login, then device information,
// user-log entries and alarms as the recorder's history grows, and answers
// to data-entry queries.
#include "controlcenter/schema/ControlCenterProtocol.gen.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/protocols/XmlShell.h"
#include "nvrshared/TextUtil.h"
#include "testpeer/PeerLog.h"
#include "testpeer/recorder/RecorderServer.h"
#include "testpeer/recorder/RecorderSession.h"
#include "testpeer/recorder/RecorderSettings.h"
#include "testpeer/recorder/TranscribingRootHandler.h"

namespace ks::peer {
namespace {

constexpr std::size_t kCookieLength = 36;
constexpr std::int32_t kClientVersion = 3;
constexpr std::int32_t kSubs = 4;
// Reasons of a ConnectionDenied: the request is not one this recorder serves.
constexpr std::int32_t kDeniedMalformed = 1;
constexpr std::int32_t kDeniedVersion = 2;

class ControlSession final : public RecorderSession, public ControlCenterProtocolDummy {
 public:
  ControlSession(RecorderServer& server, XmlShell& shell, int connection)
      : server_(server), shell_(shell), connection_(connection),
        sender_(ControlCenterProtocolImpl::create(&shell, this, "")) {
    shell_.addProtocol(this);
  }
  ~ControlSession() override { shell_.removeProtocol(this); }

  std::unique_ptr<XtagHandler> createRootXtagHandler() override {
    return std::make_unique<TranscribingRootHandler>(this, &ControlCenterProtocol::tagSchema, server_.transcript(),
                                                     connection_);
  }
  ControlCenterProtocol* delegate(const std::string&) override { return this; }

  void InitControlConnection(std::unique_ptr<InitControlConnectionRec> rec) override;
  void DeviceControl(std::unique_ptr<DeviceControlRec> rec) override {
    LOG4CPLUS_INFO(peerLogger(), "c" << connection_ << " device control: " << *rec);
  }
  void QueryDataEntry(std::unique_ptr<QueryDataEntryRec> rec) override;

  void tick(Clock::time_point) override {}
  void onEvent(const RecorderEvent& event) override;

 private:
  void sendDeviceInfo(int channel, const std::string& param, const std::string& value);
  void sendEntry(const RecorderEvent& event);

  RecorderServer& server_;
  XmlShell& shell_;
  int connection_;
  std::unique_ptr<ControlCenterProtocolImpl> sender_;
  bool authorized_ = false;
};

void ControlSession::InitControlConnection(std::unique_ptr<InitControlConnectionRec> rec) {
  const Com_LoginRequestRec* login = rec->Com_LoginRequest.get();
  std::int32_t denied = 0;
  if (rec->Cookie.size() != kCookieLength || !login)
    denied = kDeniedMalformed;
  else if (login->ClientVersion != kClientVersion || login->Subs != kSubs)
    denied = kDeniedVersion;
  if (denied) {
    LOG4CPLUS_INFO(peerLogger(), "c" << connection_ << " connection denied, reason " << denied);
    auto answer = newCom_ConnectionDeniedRec();
    answer->Reason = denied;
    if (!silent_) sender_->ConnectionDenied(std::move(answer));
    return;
  }
  const RecorderConfig& config = server_.config();
  // The client sends the password's digest, never the password.
  authorized_ = login->UserName == config.user && sameSecret(login->Password, makeSHA1Hash(config.password));
  auto answer = newCom_UserAccessRec();
  answer->AccessDenied = !authorized_;
  if (authorized_) answer->AuthorizeKey = server_.issueKey();
  LOG4CPLUS_INFO(peerLogger(), "c" << connection_ << " user " << login->UserName
                                   << (authorized_ ? ": access granted" : ": access denied"));
  if (!silent_) sender_->UserAccess(std::move(answer));
}

void ControlSession::QueryDataEntry(std::unique_ptr<QueryDataEntryRec> rec) {
  if (!authorized_ || silent_) return;
  for (const Com_QEntryRec* entry : rec->QEntryList) {
    if (!entry) continue;
    if (entry->Options.find(":dev_info:") != std::string::npos) {
      for (const ChannelSpec& ch : server_.config().channels) sendDeviceInfo(ch.number, "dev.codec", ch.video);
    }
    if (entry->Options.find(":all_hdr:") != std::string::npos) {
      for (const RecorderEvent& e : server_.history())
        if (e.kind != RecorderEvent::kDeviceInfo) sendEntry(e);
    }
  }
}

void ControlSession::onEvent(const RecorderEvent& event) {
  if (!authorized_ || silent_) return;
  if (event.kind == RecorderEvent::kDeviceInfo)
    sendDeviceInfo(event.channel, "dev.status", event.text);
  else
    sendEntry(event);
}

void ControlSession::sendDeviceInfo(int channel, const std::string& param, const std::string& value) {
  auto info = newDeviceInfoRec();
  info->Name = std::to_string(channel);
  info->Param = param;
  info->Value = value;
  sender_->DeviceInfo(std::move(info));
}

void ControlSession::sendEntry(const RecorderEvent& event) {
  const bool alarm = event.kind == RecorderEvent::kAlarm;
  auto entry = newCom_DataEntryRec();
  entry->Header->Type = "VN_Userlog";
  entry->Header->Key = event.id;
  entry->Header->Key2 = event.id;
  entry->Header->TimeCreated = event.time;
  auto log = newUserlogRec();
  log->Time = event.time;
  log->EndTime = event.time;
  log->Description = event.text;
  log->Type = alarm ? "Alarm" : "Access";
  log->Channel = std::to_string(event.channel);
  if (alarm) {
    log->AlarmTypes = "Motion";
    log->AlarmState = 1;
  }
  auto description = newCom_EventDescriptionRec();
  description->MessageRid = alarm ? "ul.alarm.motion" : "ul.access.view";
  auto channel = newCom_ReplaceStrRec();
  channel->Name = "channel";
  channel->Value = std::to_string(event.channel);
  description->Com_ReplaceStr.append(std::move(channel));
  log->Com_EventDescription.reset(std::move(description));
  entry->Userlog.reset(std::move(log));
  sender_->DataEntry(std::move(entry));
}

}  // namespace

std::unique_ptr<RecorderSession> newControlSession(RecorderServer& server, XmlShell& shell, int connection) {
  return std::make_unique<ControlSession>(server, shell, connection);
}

}  // namespace ks::peer
