// A media connection: live queries answered with the channel's stream
// (header, then samples paced by the stream clock), stored-event queries
// answered from the recorder's history in batches, one query at a time.
#include <algorithm>
#include <optional>

#include "domainschema/MediaQuery.gen.h"
#include "domainschema/MediaSampleKind.h"
#include "kscore/protocols/XmlShell.h"
#include "platform/time/FileTime.h"
#include "qcfloader/socket/Ldr_SocketTransport.h"
#include "testpeer/PeerLog.h"
#include "testpeer/media/HostileMedia.h"
#include "testpeer/media/StreamClock.h"
#include "testpeer/recorder/RawFeed.h"
#include "testpeer/recorder/RecorderServer.h"
#include "testpeer/recorder/RecorderSession.h"
#include "testpeer/recorder/TranscribingRootHandler.h"

namespace ks::peer {
namespace {

// A reader that lets this much wait in the socket's queue is behind: its
// pictures are skipped up to the next key frame, so it catches up with a
// picture it can decode instead of an ever longer delay.
constexpr std::size_t kMaxQueuedBytes = 2 * 1024 * 1024;
// A flood keeps this much waiting, so the reader never runs dry.
constexpr std::size_t kFloodQueuedBytes = 4 * 1024 * 1024;
// Two thousand pictures a second at the recorder's 100 ticks a second.
constexpr int kFloodSamplesPerTick = 20;
// Each Fetch gets at most one batch: 20 matching events go out as 8, 8 and 4, over three Fetches.
constexpr std::size_t kEventsPerBatch = 8;
constexpr std::int32_t kVideoLossTag = 5;
constexpr std::int64_t kUnitsPerSecond = 10000000;

// User-log entries have no case of their own; they and any kind added later come out as "Userlog".
const char* eventType(RecorderEvent::Kind kind) {
  switch (kind) {
    case RecorderEvent::kAlarm:
      return "Alarm";
    case RecorderEvent::kDeviceInfo:
      return "DeviceInfo";
    default:
      return "Userlog";
  }
}

// A MediaQuery only records what is wanted and answers whether it is valid; the Fetch that follows
// starts the stream or sends one batch of events. For a live stream startLive() creates clock_,
// and from then on tick() and pace() take the samples that are due and hand them to sendSample().
// A set clock_ is what marks a stream as running. Faults are decided in tick() alone, so pace()
// and nextDue() serve only streams without one.
class MediaSession final : public RecorderSession, public MediaQueryProtocol {
 public:
  MediaSession(RecorderServer& server, XmlShell& shell, int connection)
      : server_(server), shell_(shell), connection_(connection), sender_(MediaQueryProtocolImpl::create(&shell, this, "")) {
    // Paired with removeProtocol() in the destructor; the shell must outlive the session, which it
    // points to in between.
    shell_.addProtocol(this);
  }
  ~MediaSession() override { shell_.removeProtocol(this); }

  std::unique_ptr<XtagHandler> createRootXtagHandler() override {
    return std::make_unique<TranscribingRootHandler>(this, &MediaQueryProtocol::tagSchema, server_.transcript(),
                                                     connection_);
  }
  MediaQueryProtocol* delegate(const std::string&) override { return this; }

  void MediaQuery(std::unique_ptr<MQ_MediaQueryRec> rec) override;
  void Fetch(std::unique_ptr<MQ_FetchRec> rec) override;
  // What a client may send besides: kept in the transcript, otherwise unused.
  void MediaFeedback(std::unique_ptr<MQ_MediaFeedbackRec>) override {}
  // A viewer that asks for computer vision ("cv.detection") is granted the
  // level it asked for, as "cv.status.connection" on the same connection;
  // other requests are only kept in the transcript.
  void MRQInfo(std::unique_ptr<MQ_MRQInfoRec> rec) override {
    if (rec->Name != "cv.detection" || silent_) return;
    auto granted = newMQ_MRQInfoRec();
    granted->Id = rec->Id;
    granted->Name = "cv.status.connection";
    granted->Value = rec->Value;
    sender_->MRQInfo(std::move(granted));
  }
  // What only a recorder sends: a client that sends it is logged and ignored.
  void QueryResult(std::unique_ptr<MQ_QueryResultRec> rec) override { unexpected(*rec); }
  void FetchAck(std::unique_ptr<MQ_FetchAckRec> rec) override { unexpected(*rec); }
  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override { unexpected(*rec); }
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override { unexpected(*rec); }
  void MediaMetadata(std::unique_ptr<MQ_MediaMetadataRec> rec) override { unexpected(*rec); }
  void ResetQuery(std::unique_ptr<MQ_ResetQueryRec> rec) override { unexpected(*rec); }

  void tick(Clock::time_point now) override;
  void pace(Clock::time_point now) override;
  std::optional<Clock::time_point> nextDue() const override;

 private:
  // Only the tag is logged. The record is then dropped, and the query or stream in progress goes
  // on unchanged.
  void unexpected(const XtagHandler& rec) {
    LOG4CPLUS_WARN(peerLogger(), "c" << connection_ << " unexpected from a client: " << rec.tag());
  }
  std::unique_ptr<MediaSegmentRec> makeHeader() const;
  void startLive();
  void sendEventBatch();
  // The clip's pictures in a loop, as long as the connection takes them.
  void flood(QcfTransport& transport);
  void sendSample(const StreamClock::Due& due);
  // A plain live stream: no fault of this session shapes what it sends.
  bool plainLive() const { return clock_ && !silent_ && !videoLost_ && !hostile_; }
  // Meaningful only for a running stream, since startLive() sets the start time it measures from;
  // callers check clock_ first.
  bool videoLossDue(Clock::time_point now) const {
    const FaultPlan& faults = server_.config().faults;
    return faults.videoLossChannel == channel_ &&
           now - startSteady_ >= std::chrono::duration<double>(faults.videoLossAfter);
  }
  void sendVideoLoss(Clock::time_point now);
  // Sample times are the start's file time plus steady time elapsed, in units of 100 ns, so a
  // change of the system clock cannot make them jump. A sample 40 ms after the start is 40000000
  // ns / 100 = 400000 units later.
  std::int64_t fileTimeOf(Clock::time_point t) const {
    return startFileTime_ + std::chrono::duration_cast<std::chrono::nanoseconds>(t - startSteady_).count() / 100;
  }

  RecorderServer& server_;
  XmlShell& shell_;
  int connection_;
  std::unique_ptr<MediaQueryProtocolImpl> sender_;
  std::unique_ptr<MQ_MediaQueryRec> query_;
  // Borrowed from the server, not owned. Null after a live query for an unknown channel, which
  // keeps Fetch() from starting a stream.
  const ChannelClips* clips_ = nullptr;
  int channel_ = 0;
  // Empty means no live stream: tick() and pace() then do nothing, and a Fetch may start one.
  std::optional<StreamClock> clock_;
  Clock::time_point startSteady_;
  std::int64_t startFileTime_ = 0;
  // Set when a picture was skipped. Until the next key frame, the pictures in between would refer
  // to one the client never got.
  bool waitKey_ = false;
  bool videoLost_ = false;
  std::vector<RecorderEvent> events_;  // what an event query still has to send
  bool eventsDone_ = false;
  std::unique_ptr<HostileMedia> hostile_;
  std::int64_t floodCount_ = 0;
};

void MediaSession::MediaQuery(std::unique_ptr<MQ_MediaQueryRec> rec) {
  // A new query ends whatever the previous one had going, a live stream or unsent events, even if
  // the new one turns out not to be valid.
  clock_.reset();
  events_.clear();
  eventsDone_ = false;
  auto result = newMQ_QueryResultRec();
  result->Id = rec->Id;
  result->Type = rec->Type;
  result->Cookie = rec->Cookie;
  if (rec->Type == "Live") {
    clips_ = server_.clipsOf(rec->Channel);
    channel_ = clips_ ? std::atoi(rec->Channel.c_str()) : 0;
    result->Valid = clips_ != nullptr;
    if (!clips_) LOG4CPLUS_WARN(peerLogger(), "c" << connection_ << " live query for no channel: " << rec->Channel);
  } else if (rec->Type == "Event2") {
    for (const RecorderEvent& e : server_.history()) {
      // Both ends are inclusive and an EndTime of 0 leaves the range open: 100 to 200 keeps events
      // at 100 and at 200, while 100 to 0 keeps everything from 100 on.
      if (e.time < rec->Time || (rec->EndTime != 0 && e.time > rec->EndTime)) continue;
      // An empty channel asks for the events of all channels.
      if (!rec->Channel.empty() && rec->Channel != std::to_string(e.channel)) continue;
      events_.push_back(e);
    }
    // Valid even when nothing matched; the first Fetch then gets an empty batch marked as the end.
    result->Valid = true;
    result->StartTime = rec->Time;
    result->EndTime = rec->EndTime;
  } else {
    LOG4CPLUS_WARN(peerLogger(), "c" << connection_ << " query of a type not served: " << rec->Type);
  }
  // Kept for the Fetch, which must match its Id and Cookie, and for the stream index used in
  // headers and samples. The move comes after the last read of rec.
  query_ = std::move(rec);
  if (!silent_) sender_->QueryResult(std::move(result));
}

void MediaSession::Fetch(std::unique_ptr<MQ_FetchRec> rec) {
  // The Fetch must name the query it follows, with the cookie that query gave.
  if (!query_ || rec->Id != query_->Id || rec->Cookie != query_->Cookie) {
    LOG4CPLUS_WARN(peerLogger(), "c" << connection_ << " fetch refused: no query with Id '" << rec->Id
                                     << "' and its cookie");
    return;
  }
  if (query_->Type == "Event2") {
    // Once the batch marked as the end has gone out, further Fetches get no answer until there is
    // a new query.
    if (!eventsDone_) sendEventBatch();
    return;
  }
  // A repeated Fetch does not restart a running stream, because clock_ is already set.
  if (query_->Type == "Live" && clips_ && !clock_) startLive();
}

// Needs query_, non-null clips_ and the start time, so it may be called only once startLive() has
// set the clocks. It builds a fresh record at each call, which a hostile answer can alter freely.
std::unique_ptr<MediaSegmentRec> MediaSession::makeHeader() const {
  const VideoClip& video = clips_->video;
  auto segment = newMediaSegmentRec();
  segment->Id = query_->Id;
  segment->Time = startFileTime_;
  segment->Codec = video.codec;
  segment->Sind = query_->StreamIndex;
  auto info = newVideoInfoRec();
  info->Width = video.width;
  info->Height = video.height;
  // The duration of a picture in units of 100 ns, rounded down: 25 fps gives 400000, 30 fps gives
  // 333333.
  info->AvgTimePerFrame = static_cast<std::int32_t>(kUnitsPerSecond / video.fps);
  info->Compression = video.compression;
  segment->VideoInfo.reset(std::move(info));
  if (clips_->audio) {
    const AudioClip& a = *clips_->audio;
    auto wave = newWaveFormatExRec();
    wave->Format = a.format;
    wave->NumChannel = a.channels;
    wave->SamplesPerSec = a.sampleRate;
    wave->BitsPerSample = a.bitsPerSample;
    wave->BlockAlign = a.blockAlign;
    wave->AvgBytesPerSec = a.avgBytesPerSec;
    segment->WaveFormatEx.reset(std::move(wave));
  }
  if (!video.header.empty()) {
    auto header = newVideoHeaderRec();
    header->body = video.header;
    segment->VideoHeader.reset(std::move(header));
  }
  return segment;
}

void MediaSession::startLive() {
  // The two clocks are read together because fileTimeOf() takes them for the same moment; a delay
  // between them would shift every sample time.
  startSteady_ = Clock::now();
  startFileTime_ = static_cast<std::int64_t>(win::currentFileTime());
  LOG4CPLUS_INFO(peerLogger(), "c" << connection_ << " streaming channel " << channel_ << ": " << clips_->video.codec
                                   << (clips_->audio ? " with " + clips_->audio->format : std::string()));
  const FaultPlan& faults = server_.config().faults;
  hostile_.reset();
  if (isMediaHostile(faults.hostile) && channel_ == faults.hostileChannel)
    hostile_ = std::make_unique<HostileMedia>(
        faults.hostile, startSteady_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(faults.hostileAfter)),
        connection_);
  // The answer's header goes out on the first tick, before any sample.
  if (!silent_ && !(hostile_ && hostile_->shapesFirstHeader(startSteady_))) sender_->MediaSegment(makeHeader());
  // The clock starts from the same moment as startSteady_, so the first samples fall due at the
  // time the header names.
  clock_.emplace(*clips_, startSteady_);
  waitKey_ = false;
  videoLost_ = false;
}

void MediaSession::sendEventBatch() {
  auto batch = newMQ_MediaMetadataRec();
  batch->Id = query_->Id;
  batch->Cookie = query_->Cookie;
  // With no events left n is 0 and the batch goes out empty with IsEOF set, so the client still
  // learns that the query is finished.
  const std::size_t n = std::min(kEventsPerBatch, events_.size());
  for (std::size_t i = 0; i < n; ++i) {
    const RecorderEvent& e = events_[i];
    auto item = newMQ_EventRec();
    item->Id = e.id;
    item->T = eventType(e.kind);
    item->S = e.time;
    item->E = e.time;
    item->F1 = std::to_string(e.channel);
    item->F2 = e.text;
    batch->Body->Event(std::move(item));
  }
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n));
  batch->Count = static_cast<std::int32_t>(n);
  // Read after the erase, so the batch that takes the last event is itself the end: 16 events need
  // two batches, with no empty third.
  batch->IsEOF = events_.empty();
  eventsDone_ = batch->IsEOF;
  if (!silent_) sender_->MediaMetadata(std::move(batch));
}

void MediaSession::sendSample(const StreamClock::Due& due) {
  QcfTransport* transport = shell_.connection().transport();
  // A sample flood is exempt because it aims to keep 4 MiB waiting, above this 2 MiB limit; with
  // the check it would stop itself halfway.
  if (transport && transport->pendingBytes() > kMaxQueuedBytes && !(hostile_ && hostile_->flooding())) {
    if (!due.audio && !waitKey_)
      LOG4CPLUS_INFO(peerLogger(), "c" << connection_ << " slow reader: skipping to the next key frame");
    // Audio is dropped too while the queue is too long, but it does not start the wait for a key
    // frame: no later sound depends on a picture.
    waitKey_ = waitKey_ || !due.audio;
    return;
  }
  if (!due.audio && waitKey_) {
    // The queue is short again, but this picture builds on skipped ones; sound passes meanwhile.
    if (!due.sample->key) return;
    waitKey_ = false;
  }
  auto ms = newMediaSampleRec();
  ms->T = fileTimeOf(due.at);
  // Kind 50 is audio, 0 a key frame and 1 any other picture.
  ms->F = due.audio ? 50 : (due.sample->key ? 0 : 1);
  ms->Sind = query_->StreamIndex;
  ms->body.assign(due.sample->bytes);
  // The last step before sending, so a hostile answer changes the body after the kind and time are
  // set from the true sample.
  if (hostile_) hostile_->shapeSample(*ms);
  sender_->MediaSample(std::move(ms));
}

void MediaSession::flood(QcfTransport& transport) {
  const std::vector<ClipSample>& frames = clips_->video.frames;
  if (frames.empty()) return;
  fillQueue(transport, kFloodQueuedBytes, kFloodSamplesPerTick, [&] {
    // The count runs on and the remainder picks the picture: with 50 frames, count 50 is frame 0
    // again.
    const ClipSample& frame = frames[static_cast<std::size_t>(floodCount_ % static_cast<std::int64_t>(frames.size()))];
    // Stamped with the current time, since flooded pictures have no place in the stream clock's
    // schedule.
    sendSample({&frame, false, floodCount_++, Clock::now()});
  });
}

void MediaSession::sendVideoLoss(Clock::time_point now) {
  // Stops the stream for good: tick() and plainLive() both test it, and only a new startLive()
  // clears it.
  videoLost_ = true;
  LOG4CPLUS_INFO(peerLogger(), "c" << connection_ << " fault: video loss on channel " << channel_);
  auto ms = newMediaSampleRec();
  ms->T = fileTimeOf(now);
  ms->F = kControlSample;
  ms->Sind = query_->StreamIndex;
  auto marker = newMR_MarkerRec();
  marker->Tag = kVideoLossTag;
  marker->Code = "VErr:VideoLoss";
  ms->Marker.reset(std::move(marker));
  sender_->MediaSample(std::move(ms));
}

void MediaSession::tick(Clock::time_point now) {
  if (!clock_ || silent_ || videoLost_) return;
  // Tested before the hostile answer and the samples, so nothing follows the loss marker on this
  // stream.
  if (videoLossDue(now)) {
    sendVideoLoss(now);
    return;
  }
  if (hostile_) {
    // False means an element is half written or the connection stalls; a sample sent now would
    // land in the middle of it.
    if (!hostile_->tick(now, shell_, *sender_, [this] { return makeHeader(); })) return;
    if (hostile_->flooding()) {
      if (QcfTransport* transport = shell_.connection().transport()) flood(*transport);
      return;
    }
  }
  clock_->take(now, [this](const StreamClock::Due& due) { sendSample(due); });
}

void MediaSession::pace(Clock::time_point now) {
  // A loss that is due is left to tick(), which sends the marker; pacing on would let samples out
  // after the moment of the loss.
  if (!plainLive() || videoLossDue(now)) return;
  clock_->take(now, [this](const StreamClock::Due& due) { sendSample(due); });
}

std::optional<MediaSession::Clock::time_point> MediaSession::nextDue() const {
  // No time is given for a stream with a fault, or for none at all; tick() alone drives those.
  if (!plainLive()) return std::nullopt;
  return clock_->nextDue();
}

}  // namespace

std::unique_ptr<RecorderSession> newMediaSession(RecorderServer& server, XmlShell& shell, int connection) {
  return std::make_unique<MediaSession>(server, shell, connection);
}

}  // namespace ks::peer
