#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "testpeer/client/ControlProbe.h"
#include "testpeer/client/StreamProbe.h"
#include "testpeer/recorder/HostileAnswer.h"
#include "testpeer/tests/PeerTestSupport.h"
#include "testpeer/tests/RecorderTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

namespace ks::peer {
namespace {

using ptest::pumpUntil;
using Clock = std::chrono::steady_clock;


class RecorderMedia : public ks::test::TempDirTest {};

// Every codec: query, fetch, a header naming it, a key frame first, the
// audio of the channel, and samples that Debian's ffmpeg decodes into the
// channel's numbered pictures.
TEST_F(RecorderMedia, EveryCodecStreamsAndDecodes) {
  ptest::ClientApartment client;
  RecorderConfig config = ptest::smallConfig(5);
  const char* specs[][2] = {{"h264", "g711u"}, {"mpeg4", "aac"}, {"jpeg", "mp2"}, {"h264", "g726"}, {"jpeg", "g711a"}};
  for (int i = 0; i < 5; ++i) {
    config.channels[static_cast<std::size_t>(i)].video = specs[i][0];
    config.channels[static_cast<std::size_t>(i)].audio = specs[i][1];
  }
  ptest::RecorderUnderTest recorder(config);
  const std::string key = recorder.key();
  std::vector<std::unique_ptr<StreamProbe>> probes;
  for (int i = 1; i <= 5; ++i) {
    probes.push_back(std::make_unique<StreamProbe>("Live" + std::to_string(i)));
    probes.back()->keepVideo = probes.back()->keepAudio = true;
    probes.back()->openLive(recorder.port(), key, std::to_string(i));
  }
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& p : probes)
      if (p->videoSamples < 30 || p->audioSamples < 10) return false;
    return true;
  }));
  const struct {
    const char* codec;
    const char* audio;
  } expected[] = {{"FF_H264", "CA:FF_MULAW"}, {"MPEG4", "CA:AAC"}, {"JPEG", "CA:MPA"}, {"FF_H264", "CA:FF_G726"},
                  {"JPEG", "CA:FF_ALAW"}};
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const StreamProbe& p = *probes[i];
    EXPECT_EQ(p.queryResults, 1);
    EXPECT_TRUE(p.valid);
    EXPECT_EQ(p.segments, 1);
    EXPECT_EQ(p.codec, expected[i].codec);
    EXPECT_EQ(p.audioFormat, expected[i].audio);
    EXPECT_GE(p.keyFrames, 1);
    EXPECT_EQ(p.controlSamples, 0);

    const std::string file = path("channel" + std::to_string(i + 1));
    put("channel" + std::to_string(i + 1), p.videoHeader + p.video);
    std::string log;
    const auto digits = ptest::decodeDigits(file, p.codec, 176, 144, &log);
    ASSERT_GE(digits.size(), 30u) << p.codec << ": " << log;
    for (std::size_t n = 0; n < digits.size(); ++n) {
      EXPECT_EQ(digits[n].channel, static_cast<int>(i + 1)) << p.codec << " picture " << n;
      EXPECT_EQ(digits[n].frame, static_cast<int>(n % 25)) << p.codec << " picture " << n << ": the clip loops";
    }
    put("audio" + std::to_string(i + 1), p.audio);
    const auto r = ptest::runCommand("ffmpeg -nostdin -hide_banner -loglevel error -f " +
                                     ptest::ffmpegInputFormat(p.audioFormat) + " -i " +
                                     path("audio" + std::to_string(i + 1)) + " -f null -");
    EXPECT_EQ(r.status, 0) << p.audioFormat << ": " << r.output;
  }
}

TEST(RecorderMediaQueries, RefusesFetchesAndChannelsItDoesNotKnow) {
  test::LogCapture logs;
  ptest::ClientApartment client;
  ptest::RecorderUnderTest recorder(ptest::smallConfig(1));
  const std::string key = recorder.key();
  StreamProbe wrongCookie("A"), noChannel("B"), good("C");
  wrongCookie.fetchCookie = "12345";
  wrongCookie.openLive(recorder.port(), key, "1");
  noChannel.openLive(recorder.port(), key, "7");
  good.openLive(recorder.port(), key, "1");
  ASSERT_TRUE(pumpUntil([&] { return good.videoSamples >= 10; }));
  EXPECT_EQ(wrongCookie.queryResults, 1);
  EXPECT_EQ(wrongCookie.segments + wrongCookie.samples, 0) << "a fetch with another cookie gets nothing";
  EXPECT_EQ(noChannel.queryResults, 1);
  EXPECT_FALSE(noChannel.valid);
  EXPECT_EQ(noChannel.segments + noChannel.samples, 0);
  EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "fetch refused"));
  EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "live query for no channel: 7"));
}

// Pictures arrive at the frame rate: over ten seconds of arrivals, within
// five per cent of the 250 pictures due. Ten seconds, so a test thread held
// up for a moment by a loaded machine moves a few pictures at the edge of
// the window, not the figure.
TEST(RecorderMediaPacing, PicturesArriveAtTheConfiguredRate) {
  ptest::ClientApartment client;
  ptest::RecorderUnderTest recorder(ptest::smallConfig(1));
  StreamProbe probe("Live1");
  probe.openLive(recorder.port(), recorder.key(), "1");
  ASSERT_TRUE(pumpUntil([&] { return probe.videoSamples >= 5; }));
  const Clock::time_point from = probe.videoTimes.back();
  const std::size_t first = probe.videoTimes.size();
  ASSERT_TRUE(pumpUntil([&] { return Clock::now() >= from + std::chrono::seconds(10); }, 30000));
  const auto arrived = std::count_if(probe.videoTimes.begin() + static_cast<std::ptrdiff_t>(first),
                                     probe.videoTimes.end(),
                                     [&](Clock::time_point t) { return t <= from + std::chrono::seconds(10); });
  EXPECT_GE(arrived, 237);
  EXPECT_LE(arrived, 263);
}

TEST(RecorderMediaFaults, VideoLossSendsItsMarkerThenNoPictures) {
  ptest::ClientApartment client;
  RecorderConfig config = ptest::smallConfig(2);
  config.faults.videoLossChannel = 2;
  config.faults.videoLossAfter = 0.3;
  ptest::RecorderUnderTest recorder(config);
  const std::string key = recorder.key();
  StreamProbe lost("L2"), kept("L1");
  lost.openLive(recorder.port(), key, "2");
  kept.openLive(recorder.port(), key, "1");
  ASSERT_TRUE(pumpUntil([&] { return lost.controlSamples == 1; }));
  ASSERT_EQ(lost.markers.size(), 1u);
  EXPECT_EQ(lost.markers[0], "VErr:VideoLoss");
  EXPECT_GE(lost.videoSamples, 3);
  const std::int64_t pictures = lost.videoSamples, keptBefore = kept.videoSamples;
  // In the time the other channel sends six pictures, at the same rate.
  EXPECT_TRUE(pumpUntil([&] { return kept.videoSamples > keptBefore + 5; })) << "the other channel goes on";
  EXPECT_EQ(lost.videoSamples, pictures);
  EXPECT_EQ(kept.controlSamples, 0);
}

// An answer that shapes a stream's headers, due as the stream starts, gives
// the stream's first header itself, so a client sees no honest size before
// it; the pictures are then what the answer's name says, in either codec.
TEST_F(RecorderMedia, AHeaderAnswerDueAtOnceIsTheStreamsFirstHeader) {
  using Size = std::optional<std::pair<std::int32_t, std::int32_t>>;
  const struct {
    HostileAnswer answer;
    Size first;
    bool codecHeader;  // the decoder's configuration (H.264 has one) is sent
    bool bodies;       // the pictures have their bytes
    bool decodes;      // into the channel's numbered pictures, at its size
  } cases[] = {
      {HostileAnswer::kLyingSizes, std::pair{88, 72}, true, true, false},
      {HostileAnswer::kAbsentSizes, std::nullopt, true, true, true},
      {HostileAnswer::kEmptyBodies, std::pair{176, 144}, false, false, false},
      {HostileAnswer::kAbsurdSizes, std::pair{0, 0}, true, true, true},
  };
  for (const char* codec : {"h264", "jpeg"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(codec) + " " + hostileName(c.answer));
      ptest::ClientApartment client;
      RecorderConfig config = ptest::smallConfig(1);
      config.channels[0].video = codec;
      config.faults.hostile = c.answer;
      config.faults.hostileChannel = 1;
      config.faults.hostileAfter = 0;
      ptest::RecorderUnderTest recorder(config);
      StreamProbe probe("H");
      probe.keepVideo = true;
      probe.openLive(recorder.port(), recorder.key(), "1");
      ASSERT_TRUE(pumpUntil([&] { return probe.videoSamples >= 30; }));
      ASSERT_FALSE(probe.headerSizes.empty());
      EXPECT_EQ(probe.headerSizes.front(), c.first);
      EXPECT_EQ(!probe.videoHeader.empty(), c.codecHeader && std::string(codec) == "h264");
      EXPECT_EQ(probe.emptyVideoSamples, c.bodies ? 0 : probe.videoSamples);
      if (!c.decodes) continue;
      put("pictures", probe.videoHeader + probe.video);
      std::string log;
      const auto digits = ptest::decodeDigits(path("pictures"), probe.codec, 176, 144, &log);
      ASSERT_GE(digits.size(), 25u) << log;
      for (std::size_t n = 0; n < digits.size(); ++n) EXPECT_EQ(digits[n].channel, 1) << "picture " << n;
    }
  }
}

TEST(RecorderMediaFaults, AClientThatVanishesMidStreamDoesNotDisturbTheOthers) {
  test::LogCapture logs;
  ptest::ClientApartment client;
  ptest::RecorderUnderTest recorder(ptest::smallConfig(2));
  const std::string key = recorder.key();
  auto vanishing = std::make_unique<StreamProbe>("V");
  StreamProbe staying("S"), sameChannel("T");
  vanishing->openLive(recorder.port(), key, "1");
  staying.openLive(recorder.port(), key, "2");
  sameChannel.openLive(recorder.port(), key, "1");
  ASSERT_TRUE(pumpUntil([&] { return vanishing->videoSamples >= 5 && staying.videoSamples >= 5; }));
  vanishing.reset();
  ASSERT_TRUE(pumpUntil([&] { return logs.contains(log4cplus::INFO_LOG_LEVEL, " ended"); }));
  const std::int64_t a = staying.videoSamples, b = sameChannel.videoSamples;
  EXPECT_TRUE(pumpUntil([&] { return staying.videoSamples - a >= 20 && sameChannel.videoSamples - b >= 20; }))
      << staying.videoSamples - a << " and " << sameChannel.videoSamples - b << " pictures since";
  EXPECT_EQ(logs.count(log4cplus::ERROR_LOG_LEVEL, ""), 0);
}

TEST(RecorderEventQuery, AnswersStoredEventQueriesInBatchesFromItsHistory) {
  ptest::ClientApartment client;
  RecorderConfig config = ptest::smallConfig(2);
  config.eventInterval = 0.02;
  ptest::RecorderUnderTest recorder(config);
  ControlProbe control(ptest::testHandshake());
  control.open(recorder.port(), "u", "p");
  ASSERT_TRUE(pumpUntil([&] { return control.deviceInfos + control.userlogs + control.alarms >= 20; }));
  StreamProbe all("QR"), channel2("QR2");
  all.openEvents(recorder.port(), recorder.key(), "", 0, 0);
  channel2.openEvents(recorder.port(), recorder.key(), "2", 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return all.eventsDone && channel2.eventsDone; }));
  EXPECT_GE(all.events.size(), 20u) << "more than one batch";
  EXPECT_EQ(all.events.front(), "ev1");
  EXPECT_LT(channel2.events.size(), all.events.size());
  EXPECT_GE(channel2.events.size(), 3u);
  EXPECT_EQ(channel2.events.front(), "ev4") << "the first three events are channel 1's";
  // A query over a period that lies in the future finds nothing.
  StreamProbe future("QF");
  future.openEvents(recorder.port(), recorder.key(), "", std::int64_t{1} << 62, 0);
  ASSERT_TRUE(pumpUntil([&] { return future.eventsDone; }));
  EXPECT_TRUE(future.events.empty());
}

// A recorder that starts with a stored history answers with all of it, in
// the schedule's order and dated before it was up, and keeps it while what
// it pushes turns over. Up is the recorder's own moment: one the test thread
// took would fall among the events pushed by the time it looked.
TEST(RecorderEventQuery, AStoredHistoryIsThereFromTheStartAndStays) {
  ptest::ClientApartment client;
  RecorderConfig config = ptest::smallConfig(2);
  config.eventInterval = 0.01;
  config.storedEvents = 12;
  ptest::RecorderUnderTest recorder(config);
  const std::int64_t up = recorder.upAt();
  ControlProbe control(ptest::testHandshake());
  control.open(recorder.port(), "u", "p");
  ASSERT_TRUE(pumpUntil([&] { return control.deviceInfos + control.userlogs + control.alarms > kKeptEvents + 12; },
                        60000));
  StreamProbe before("QB"), since("QS");
  before.openEvents(recorder.port(), recorder.key(), "", 0, up);
  since.openEvents(recorder.port(), recorder.key(), "", up, 0);
  ASSERT_TRUE(pumpUntil([&] { return before.eventsDone && since.eventsDone; }));
  std::vector<std::string> stored;
  for (int i = 1; i <= 12; ++i) stored.push_back("ev" + std::to_string(i));
  EXPECT_EQ(before.events, stored);
  EXPECT_EQ(since.events.size(), static_cast<std::size_t>(kKeptEvents)) << "the newest pushed";
}

}  // namespace
}  // namespace ks::peer

namespace ks::peer {
namespace {

// A client that stops reading fills the recorder's queue for its socket;
// the recorder then skips that stream's pictures up to the next key frame
// instead of queuing without bound, and the other streams go on.
TEST(RecorderMediaFaults, AReaderThatFallsBehindIsSkippedAheadAndOthersGoOn) {
  test::LogCapture logs;
  ptest::ClientApartment client;
  RecorderConfig config = ptest::smallConfig(2);
  config.channels[0].width = 704;
  config.channels[0].height = 576;
  config.channels[0].bitrateKbps = 16000;
  ptest::RecorderUnderTest recorder(config);
  StreamProbe other("Other");
  other.openLive(recorder.port(), recorder.key(), "2");
  ptest::RawStream stalled(recorder.port());
  ASSERT_TRUE(stalled.logIn(recorder.key()));
  ASSERT_TRUE(stalled.startLive("1"));
  ASSERT_TRUE(pumpUntil([&] { return logs.contains(log4cplus::INFO_LOG_LEVEL, "slow reader: skipping"); }, 30000));
  const std::int64_t before = other.videoSamples;
  EXPECT_TRUE(pumpUntil([&] { return other.videoSamples - before >= 8; })) << "the other stream is held up";
  // Reading again, the stalled client gets pictures again.
  EXPECT_TRUE(stalled.drainUntil("<MS", 10000));
  const std::size_t drained = stalled.drained();
  EXPECT_TRUE(stalled.drainUntilMore(drained + 100000, 10000));
}

}  // namespace
}  // namespace ks::peer
