/*
 * Holds one media conversation with a recorder and counts what comes back. Each time the shell
 * reports that it is connected, a query goes out with a fresh cookie; the QueryResult is answered
 * with a Fetch, and segments, samples or metadata batches then arrive as callbacks that update the
 * public counters and lists. The open methods store the query's fields before opening the link,
 * because the query is built from them later, in the connected event.
 */
#include "testpeer/client/StreamProbe.h"

#include "domainschema/MediaSampleKind.h"
#include "kscore/base/KsTime.h"

namespace ks::peer {

StreamProbe::StreamProbe(const std::string& name, LinkTimings timings)
    : link_(name, timings), sender_(MediaQueryProtocolImpl::create(&link_.shell(), this, "")), name_(name) {
  link_.shell().addProtocol(sender_.get());
}

StreamProbe::~StreamProbe() {
  // sender_ is declared after link_ and so is destroyed before it; the shell has to drop its
  // pointer here, while the sender still exists.
  link_.close();
  link_.shell().removeProtocol(sender_.get());
}

void StreamProbe::openLive(int port, const std::string& key, const std::string& channel) {
  type_ = "Live";
  channel_ = channel;
  link_.open(port, "TestUser", key);
}

void StreamProbe::openEvents(int port, const std::string& key, const std::string& channel, std::int64_t from,
                             std::int64_t to) {
  type_ = "Event2";
  channel_ = channel;
  from_ = from;
  to_ = to;
  link_.open(port, "TestUser", key);
}

bool StreamProbe::handleEvent(QcfShellEvent& event) {
  // Every connected event sends the stored query again under a new cookie; the counters are not
  // reset, so they run on across reconnects.
  if (event.type() == kShellConnected) sendQuery();
  return false;
}

void StreamProbe::sendQuery() {
  auto query = newMQ_MediaQueryRec();
  query->Id = name_;
  query->Type = type_;
  query->Channel = channel_;
  query->Time = from_;
  query->EndTime = to_;
  cookie = std::to_string(nextUniqueTimestamp());
  query->Cookie = cookie;
  sender_->MediaQuery(std::move(query));
}

void StreamProbe::QueryResult(std::unique_ptr<MQ_QueryResultRec> rec) {
  ++queryResults;
  valid = rec->Valid;
  auto fetch = newMQ_FetchRec();
  fetch->Id = name_;
  fetch->Cookie = fetchCookie.empty() ? cookie : fetchCookie;
  sender_->Fetch(std::move(fetch));
}

void StreamProbe::MediaSegment(std::unique_ptr<MediaSegmentRec> rec) {
  ++segments;
  codec = rec->Codec;
  audioFormat = rec->WaveFormatEx ? rec->WaveFormatEx->Format : std::string();
  videoHeader = rec->VideoHeader ? rec->VideoHeader->body : std::string();
  // An entry is added even without a size, which keeps headerSizes as long as the segments count.
  if (rec->VideoInfo)
    headerSizes.emplace_back(std::pair{rec->VideoInfo->Width, rec->VideoInfo->Height});
  else
    headerSizes.emplace_back(std::nullopt);
}

void StreamProbe::MediaSample(std::unique_ptr<MediaSampleRec> rec) {
  ++samples;
  bytes += static_cast<std::int64_t>(rec->body.size());
  // Control is tested first, then audio; whatever is neither counts as video, so samples is the
  // sum of the three counters.
  if (isControlSample(rec->F)) {
    ++controlSamples;
    markers.push_back(rec->Marker ? rec->Marker->Code : std::string());
  } else if (isAudioSample(rec->F)) {
    ++audioSamples;
    if (keepAudio) audio += rec->body.view();
  } else {
    ++videoSamples;
    if (rec->body.size() == 0) ++emptyVideoSamples;
    if (isKeyFrameSample(rec->F)) ++keyFrames;
    videoTimes.push_back(Clock::now());
    if (keepVideo) video += rec->body.view();
  }
}

void StreamProbe::MediaMetadata(std::unique_ptr<MQ_MediaMetadataRec> rec) {
  struct Collect final : MediaMetadataProtocol {
    std::vector<std::string>* ids;
    void Event(std::unique_ptr<MQ_EventRec> e) override { ids->push_back(e->Id); }
    void ClipIndex(std::unique_ptr<MQ_ClipIndexRec>) override {}
    void StgMap(std::unique_ptr<MQ_StgMapRec>) override {}
    void Entry(std::unique_ptr<MQ_EntryRec>) override {}
  } collect;
  collect.ids = &events;
  rec->Body->deliverAllTo(collect);
  eventsDone = rec->IsEOF;
  // Until IsEOF is set, each batch is answered with another Fetch; it carries the query's own
  // cookie, not fetchCookie.
  if (eventsDone) return;
  auto fetch = newMQ_FetchRec();
  fetch->Id = rec->Id;
  fetch->Cookie = cookie;
  sender_->Fetch(std::move(fetch));
}

}  // namespace ks::peer
