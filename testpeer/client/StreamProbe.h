// The client of one media connection, as the live-view engine's stream
// conversation speaks it: "TestUser" with the AuthorizeKey, a live query for
// a channel (or a stored-event query), Fetch on the QueryResult, then the
// stream header and samples, counted and optionally kept. Used on the thread
// of the apartment that created it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domainschema/MediaQuery.gen.h"
#include "testpeer/client/RecorderLink.h"

namespace ks::peer {

class StreamProbe final : public MediaQueryProtocol {
 public:
  using Clock = std::chrono::steady_clock;

  StreamProbe(const std::string& name, LinkTimings timings = {});
  ~StreamProbe() override;

  // A live query for the channel once logged in with the key.
  void openLive(int port, const std::string& key, const std::string& channel);
  // A stored-event query over [from, to] (100-ns units, 0: open end).
  void openEvents(int port, const std::string& key, const std::string& channel, std::int64_t from, std::int64_t to);
  void close() { link_.close(); }
  RecorderLink& link() { return link_; }
  MediaQueryProtocol& sender() { return *sender_; }

  // Keeps the payload of the samples of these kinds (video or audio).
  bool keepVideo = false;
  bool keepAudio = false;

  // Sent in the Fetch instead of the query's cookie, when set (tests of refused fetches).
  std::string fetchCookie;

  // What arrived so far.
  std::string codec;        // of the last MediaSegment
  std::string audioFormat;  // its WaveFormatEx, if any
  std::string videoHeader;
  // The picture size each header gave, in order; none where it gave none.
  std::vector<std::optional<std::pair<std::int32_t, std::int32_t>>> headerSizes;
  int segments = 0;
  int queryResults = 0;
  bool valid = false;  // of the last QueryResult
  std::int64_t samples = 0, bytes = 0, videoSamples = 0, keyFrames = 0, audioSamples = 0, controlSamples = 0;
  std::int64_t emptyVideoSamples = 0;
  std::vector<std::string> markers;  // Code of each control sample's Marker
  std::string video, audio;          // kept payloads, back to back
  std::vector<Clock::time_point> videoTimes;
  std::vector<std::string> events;   // Id of each stored event received
  bool eventsDone = false;
  std::string cookie;  // of the last query sent

  bool handleEvent(QcfShellEvent& event) override;
  void QueryResult(std::unique_ptr<MQ_QueryResultRec> rec) override;
  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override;
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override;
  void MediaMetadata(std::unique_ptr<MQ_MediaMetadataRec> rec) override;

 private:
  void sendQuery();

  RecorderLink link_;
  std::unique_ptr<MediaQueryProtocolImpl> sender_;
  std::string name_;
  std::string type_;
  std::string channel_;
  std::int64_t from_ = 0, to_ = 0;
};

}  // namespace ks::peer
