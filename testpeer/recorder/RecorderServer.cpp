/*
 * Runs a fixed set of connection slots on one apartment thread. The constructor gives each slot a
 * shell, binds it by name, fills the history and only then opens the listener; shellFor turns a
 * bound name back into its shell. From then on two clocks drive the slots: the timer's tick pushes
 * events and does the regular work, and the pacer wakes in between for single live samples. Each
 * pass over the slots ends by setting the pacer to the earliest instant still due.
 */
#include "testpeer/recorder/RecorderServer.h"

#include <openssl/rand.h>

#include <cstdio>

#include "kscore/execution/Apartment.h"
#include "kscore/base/AssertionException.h"
#include "kscore/protocols/XmlShell.h"
#include "platform/time/FileTime.h"
#include "qcfloader/socket/Ldr_SocketServer.h"
#include "qcfloader/protocols/SocketRecords.gen.h"
#include "testpeer/PeerLog.h"
#include "testpeer/recorder/StreamPacer.h"
#include "testpeer/recorder/RecorderConnection.h"
#include "testpeer/recorder/RecorderSettings.h"

namespace ks::peer {
namespace {

constexpr const char kPin[] = "CxClient";
constexpr const char kListener[] = "Recorder";
constexpr std::uint32_t kTickMs = 10;
// Keys of earlier logins stay valid, so streams that reconnect before the
// next UserAccess still get in; the oldest go first.
constexpr std::size_t kKeptKeys = 256;

std::atomic<bool> g_stop{false};

std::string slotName(std::size_t i) { return "Slot" + std::to_string(i); }

}  // namespace

RecorderServer::RecorderServer(RecorderConfig config, std::vector<ChannelClips> clips)
    : config_(std::move(config)), clips_(std::move(clips)), transcript_(config_.transcriptPath) {
  auto rec = newOpenSocketServerRec();
  rec->Name = "Recorder";
  auto listen = newSS_ListenToRec();
  listen->Name = kListener;
  listen->Address = config_.address;
  listen->Port = config_.port;
  rec->Body->ListenTo(std::move(listen));
  for (int i = 0; i < config_.maxConnections; ++i) {
    shells_.push_back(newDefaultXmlShell());
    slots_.push_back(std::make_unique<RecorderConnection>(*this, *shells_.back()));
    shells_.back()->addProtocol(slots_.back().get());
    auto bind = newSS_BindInboundRec();
    bind->Shell = slotName(static_cast<std::size_t>(i));
    bind->Pin = kPin;
    rec->Body->BindInbound(std::move(bind));
  }
  // Made as the schedule would have made them, the last an interval ago.
  const double spacing = config_.eventInterval > 0 ? config_.eventInterval : 1;
  upAt_ = static_cast<std::int64_t>(win::currentFileTime());
  // Oldest first: with 3 events and an interval of 2 s they are dated 6, 4 and 2 s before upAt_.
  for (int ago = config_.storedEvents; ago > 0; --ago)
    history_.push_back(scheduledEvent(upAt_ - static_cast<std::int64_t>(ago * spacing * 1000 * win::kTicksPerMs)));
  server_ = std::make_unique<Ldr_SocketServer>(std::move(rec), *this);
  server_->open();
  port_ = server_->listenerPort(kListener);
  // In milliseconds the longest interval the command line allows, 1e6 s, is 1e9 and still fits an
  // int.
  nextEvent_ = Clock::now() + std::chrono::milliseconds(static_cast<int>(config_.eventInterval * 1000));
  timer_ = createTimerInCurrentApartment();
  timer_->start(this, kTickMs);
  pacer_ = std::make_unique<StreamPacer>([this] { pace(); });
  LOG4CPLUS_INFO(peerLogger(), "zur-recorder: listening on " << config_.address << ":" << port_ << ", "
                                                             << clips_.size() << " channels, "
                                                             << history_.size() << " events stored");
}

RecorderServer::~RecorderServer() {
  // Timer and pacer go first, so neither calls into the slots while they are being taken down.
  if (timer_) timer_->stop();
  timer_.reset();
  pacer_.reset();
  // Connections first, while the slots they tell are still there.
  server_.reset();
  // The shells were given plain pointers to the slots, so each slot is taken off its shell before
  // it is deleted.
  for (std::size_t i = 0; i < shells_.size(); ++i) shells_[i]->removeProtocol(slots_[i].get());
  slots_.clear();
  shells_.clear();
}

// clips_ runs parallel to the configured channels, and the names are compared as text: "1" is
// found, "01" is not.
const ChannelClips* RecorderServer::clipsOf(const std::string& channel) const {
  for (std::size_t i = 0; i < clips_.size(); ++i)
    if (channel == std::to_string(config_.channels[i].number)) return &clips_[i];
  return nullptr;
}

std::string RecorderServer::issueKey() {
  unsigned char bytes[16];
  KS_CHECK_LOG(RAND_bytes(bytes, sizeof bytes) == 1, peerLogger(), "RAND_bytes", "no random bytes for a key");
  std::string key;
  static const char hex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  keys_.push_back(key);
  // One key is added per call, so dropping one is enough: the 257th pushes out the first.
  if (keys_.size() > kKeptKeys) keys_.pop_front();
  return key;
}

bool RecorderServer::isIssuedKey(const std::string& key) const {
  bool found = false;
  // Every key is compared in full, so the time taken tells nothing.
  for (const std::string& k : keys_)
    found |= sameSecret(k, key);
  return found;
}

void RecorderServer::addEvent(RecorderEvent event) {
  history_.push_back(event);
  // The stored events stay: a query of them finds them however late it comes.
  const auto stored = static_cast<std::size_t>(config_.storedEvents);
  // The stored events hold the first places, so the index stored is that of the oldest pushed one.
  // One event comes in per call, so one erase keeps the limit.
  if (history_.size() > stored + static_cast<std::size_t>(kKeptEvents))
    history_.erase(history_.begin() + static_cast<std::ptrdiff_t>(stored));
  for (const auto& slot : slots_)
    if (RecorderSession* s = slot->session()) s->onEvent(history_.back());
}

// The count sets kind and channel: with 4 channels, counts 0 to 2 are the three kinds on the
// first, 3 to 5 those on the second, and 12 starts over. The id comes after both because it raises
// the count; events stored at the start count too.
RecorderEvent RecorderServer::scheduledEvent(std::int64_t time) {
  static const RecorderEvent::Kind cycle[] = {RecorderEvent::kDeviceInfo, RecorderEvent::kUserlog,
                                              RecorderEvent::kAlarm};
  RecorderEvent e;
  e.kind = cycle[eventCount_ % 3];
  e.channel = config_.channels[static_cast<std::size_t>(eventCount_ / 3) % config_.channels.size()].number;
  e.time = time;
  e.id = "ev" + std::to_string(++eventCount_);
  e.text = e.kind == RecorderEvent::kAlarm      ? "Motion detected"
           : e.kind == RecorderEvent::kUserlog ? "Operator viewed the channel"
                                               : "Device status";
  return e;
}

void RecorderServer::requestStop() { g_stop = true; }

XmlShell& RecorderServer::shellFor(const std::string& name) {
  for (std::size_t i = 0; i < shells_.size(); ++i)
    if (name == slotName(i)) return *shells_[i];
  KS_FAIL_LOG(peerLogger(), "shell && \"Undefined Ldr_Shell\"", name);
}

void RecorderServer::onTimer(KsTimer&) {
  if (g_stop.exchange(false)) {
    LOG4CPLUS_INFO(peerLogger(), "zur-recorder: stopping");
    currentApartment().deactivate();
    return;
  }
  const Clock::time_point now = Clock::now();
  if (config_.eventInterval > 0 && now >= nextEvent_) {
    // Counted from now and not from the missed instant, so a late tick delays the schedule instead
    // of causing a burst.
    nextEvent_ = now + std::chrono::milliseconds(static_cast<int>(config_.eventInterval * 1000));
    addEvent(scheduledEvent(static_cast<std::int64_t>(win::currentFileTime())));
  }
  for (const auto& slot : slots_) {
    // One connection's failure is its own: the others keep streaming.
    try {
      slot->tick(now);
    } catch (const AssertionException& e) {
      LOG4CPLUS_ERROR(peerLogger(), "tick: " << assertionText(e));
    }
  }
  armPacer(now);
}

// The pacer fires once per arming, so it has to be armed again at the end, even after a slot has
// failed.
void RecorderServer::pace() {
  const Clock::time_point now = Clock::now();
  for (const auto& slot : slots_) {
    try {
      slot->pace(now);
    } catch (const AssertionException& e) {
      LOG4CPLUS_ERROR(peerLogger(), "pace: " << assertionText(e));
    }
  }
  armPacer(now);
}

// Finds the earliest due instant over all slots: of 12 ms and 7 ms ahead it takes 7. With none due
// the pacer rests until a later tick finds one.
void RecorderServer::armPacer(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  for (const auto& slot : slots_)
    if (const std::optional<Clock::time_point> due = slot->nextDue(now); due && (!next || *due < *next)) next = due;
  if (next)
    pacer_->armAt(*next);
  else
    pacer_->disarm();
}

}  // namespace ks::peer
