// A control connection: the user's login, then device information,
// user-log entries and alarms as the recorder's history grows, and answers
// to data-entry queries.
#include <algorithm>

#include "controlcenter/schema/ControlCenterProtocol.gen.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/protocols/XmlShell.h"
#include "nvrshared/TextUtil.h"
#include "platform/time/FileTime.h"
#include "qcfloader/socket/Ldr_SocketTransport.h"
#include "testpeer/PeerLog.h"
#include "testpeer/recorder/RawFeed.h"
#include "testpeer/recorder/RecorderServer.h"
#include "testpeer/recorder/RecorderSession.h"
#include "testpeer/recorder/RecorderSettings.h"
#include "testpeer/recorder/TranscribingRootHandler.h"

namespace ks::peer {
namespace {

// Only the cookie's length is checked, not its content: 35 or 37 characters are denied as
// malformed.
constexpr std::size_t kCookieLength = 36;
constexpr std::int32_t kClientVersion = 3;
constexpr std::int32_t kSubs = 4;
// Reasons of a ConnectionDenied: the request is not one this recorder serves.
constexpr std::int32_t kDeniedMalformed = 1;
constexpr std::int32_t kDeniedVersion = 2;
constexpr int kManyChannels = 10000;
// A flood keeps this much waiting, so the reader never runs dry.
constexpr std::size_t kFloodQueuedBytes = 1 << 20;
// About 40 MB/s of entries at the recorder's 100 ticks a second.
constexpr int kFloodEntriesPerTick = 1000;

// The login gates everything else: InitControlConnection sets authorized_, and queries, ticks and
// events do nothing before that. Answers leave by two ways, sendDeviceInfo for a channel's state
// and sendEntry for log entries and alarms, so live events and replayed history look alike to the
// client. The silent_ flag holds back what would be sent.
class ControlSession final : public RecorderSession, public ControlCenterProtocolDummy {
 public:
  ControlSession(RecorderServer& server, XmlShell& shell, int connection)
      : server_(server), shell_(shell), connection_(connection),
        sender_(ControlCenterProtocolImpl::create(&shell, this, "")) {
    // The shell holds a plain pointer to this session from here on; the destructor takes it back,
    // so the shell must outlive the session.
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

  void tick(Clock::time_point now) override;
  void onEvent(const RecorderEvent& event) override;

 private:
  // The control answers of the fault plan, from their time after the login.
  void hostileTick(Clock::time_point now);
  // The channels the device information names: the configured ones, or
  // many more for the hostile answer.
  std::vector<int> announcedChannels() const;
  void sendDeviceInfo(int channel, const std::string& param, const std::string& value);
  void sendEntry(const RecorderEvent& event);

  RecorderServer& server_;
  XmlShell& shell_;
  int connection_;
  std::unique_ptr<ControlCenterProtocolImpl> sender_;
  bool authorized_ = false;
  Clock::time_point authorizedAt_{};
  bool hostileDone_ = false;
  int flooded_ = 0;
};

void ControlSession::InitControlConnection(std::unique_ptr<InitControlConnectionRec> rec) {
  const Com_LoginRequestRec* login = rec->Com_LoginRequest.get();
  // Zero stands for "not denied", so a reason code must never be 0. The login is tested for null
  // first, since the version check reads through it.
  std::int32_t denied = 0;
  if (rec->Cookie.size() != kCookieLength || !login)
    denied = kDeniedMalformed;
  else if (login->ClientVersion != kClientVersion || login->Subs != kSubs)
    denied = kDeniedVersion;
  // A denial ends the request before the user name and password are looked at, and leaves
  // authorized_ as it was.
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
  // Wrong credentials still get a UserAccess answer, with AccessDenied set and no key;
  // ConnectionDenied is kept for requests of the wrong form or version.
  answer->AccessDenied = !authorized_;
  if (authorized_) answer->AuthorizeKey = server_.issueKey();
  // The hostile answer's delay counts from here. The time is set after a refused login too, but
  // tick() reads it only once authorized_ is true.
  authorizedAt_ = Clock::now();
  LOG4CPLUS_INFO(peerLogger(), "c" << connection_ << " user " << login->UserName
                                   << (authorized_ ? ": access granted" : ": access denied"));
  if (!silent_) sender_->UserAccess(std::move(answer));
}

void ControlSession::QueryDataEntry(std::unique_ptr<QueryDataEntryRec> rec) {
  // A query before a successful login gets no answer at all, not even a refusal.
  if (!authorized_ || silent_) return;
  for (const Com_QEntryRec* entry : rec->QEntryList) {
    if (!entry) continue;
    // The two options are tested independently, so one entry that holds both gets the device
    // information first and then the history.
    if (entry->Options.find(":dev_info:") != std::string::npos) {
      const std::vector<ChannelSpec>& channels = server_.config().channels;
      for (int number : announcedChannels()) {
        const auto spec = std::find_if(channels.begin(), channels.end(),
                                       [&](const ChannelSpec& ch) { return ch.number == number; });
        // The many-channels answer names numbers that are not configured, which have no spec to
        // take a codec from; they are announced as h264.
        sendDeviceInfo(number, "dev.codec", spec != channels.end() ? spec->video : std::string("h264"));
      }
    }
    if (entry->Options.find(":all_hdr:") != std::string::npos) {
      // Device information is left out because sendEntry() would turn it into an access entry;
      // clients get it through sendDeviceInfo() instead.
      for (const RecorderEvent& e : server_.history())
        if (e.kind != RecorderEvent::kDeviceInfo) sendEntry(e);
    }
  }
}

std::vector<int> ControlSession::announcedChannels() const {
  std::vector<int> numbers;
  if (server_.config().faults.hostile == HostileAnswer::kManyChannels) {
    for (int n = 1; n <= kManyChannels; ++n) numbers.push_back(n);
  } else {
    for (const ChannelSpec& ch : server_.config().channels) numbers.push_back(ch.number);
  }
  return numbers;
}

void ControlSession::tick(Clock::time_point now) {
  if (authorized_ && !silent_) hostileTick(now);
}

void ControlSession::hostileTick(Clock::time_point now) {
  const FaultPlan& faults = server_.config().faults;
  // Other hostile answers in the plan, such as those for media streams, have no effect on a
  // control connection.
  if (faults.hostile != HostileAnswer::kEventFlood && faults.hostile != HostileAnswer::kManyChannels) return;
  if (now - authorizedAt_ < std::chrono::duration<double>(faults.hostileAfter)) return;
  // The log line and the burst of channel statuses happen once per session; the flood below goes
  // on at every tick.
  if (!hostileDone_) {
    hostileDone_ = true;
    LOG4CPLUS_INFO(peerLogger(), "c" << connection_ << " hostile: " << hostileName(faults.hostile));
    // Every channel's status at once, as after a recorder's restart.
    if (faults.hostile == HostileAnswer::kManyChannels)
      for (int number : announcedChannels()) sendDeviceInfo(number, "dev.status", "Device status");
  }
  if (faults.hostile != HostileAnswer::kEventFlood) return;
  QcfTransport* transport = shell_.connection().transport();
  if (!transport) return;
  const std::vector<ChannelSpec>& channels = server_.config().channels;
  // Each tick tops the queue up rather than sending a fixed amount, bounded by both the bytes
  // waiting and the entries per tick.
  fillQueue(*transport, kFloodQueuedBytes, kFloodEntriesPerTick, [&] {
    RecorderEvent e;
    e.kind = RecorderEvent::kUserlog;
    // Entries go round the channels, so at least one must be configured. With three channels,
    // flood1 to flood3 take indexes 0 to 2 and flood4 is back at 0. The index must be read before
    // the id below increments flooded_.
    e.channel = channels[static_cast<std::size_t>(flooded_) % channels.size()].number;
    e.time = static_cast<std::int64_t>(win::currentFileTime());
    e.id = "flood" + std::to_string(++flooded_);
    e.text = "Operator viewed the channel";
    sendEntry(e);
  });
}

void ControlSession::onEvent(const RecorderEvent& event) {
  if (!authorized_ || silent_) return;
  // A live device event goes out as a channel status, and everything else as a log entry, the same
  // split that QueryDataEntry() makes for the history.
  if (event.kind == RecorderEvent::kDeviceInfo)
    sendDeviceInfo(event.channel, "dev.status", event.text);
  else
    sendEntry(event);
}

void ControlSession::sendDeviceInfo(int channel, const std::string& param, const std::string& value) {
  auto info = newDeviceInfoRec();
  // The channel number travels as text in Name; Param says which property Value holds.
  info->Name = std::to_string(channel);
  info->Param = param;
  info->Value = value;
  sender_->DeviceInfo(std::move(info));
}

// Anything that is not an alarm is written as an "Access" entry, so callers must filter out the
// kinds that are neither.
void ControlSession::sendEntry(const RecorderEvent& event) {
  const bool alarm = event.kind == RecorderEvent::kAlarm;
  auto entry = newCom_DataEntryRec();
  entry->Header->Type = "VN_Userlog";
  entry->Header->Key = event.id;
  entry->Header->Key2 = event.id;
  entry->Header->TimeCreated = event.time;
  auto log = newUserlogRec();
  // Both ends carry the event's own time, so an entry describes a moment and not a span. A
  // replayed entry keeps its original time.
  log->Time = event.time;
  log->EndTime = event.time;
  log->Description = event.text;
  log->Type = alarm ? "Alarm" : "Access";
  log->Channel = std::to_string(event.channel);
  if (alarm) {
    log->AlarmTypes = "Motion";
    log->AlarmState = 1;
  }
  // The text goes out twice: ready-made in Description, and here as a message id with the channel
  // number as a named replacement, so a client can build the sentence itself.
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
