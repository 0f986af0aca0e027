/*
 * Drives the predictive decoding stream through a subclass that writes its decodes, opens and
 * flushes into one text log, so a test compares a single list with the expected order. Playback
 * opens the stream, numbers the samples it feeds, and adds "end" to the same log when the
 * collector has received new events. Buffer type 0 decodes on arrival even with backward set, and
 * type 1 forward ends a run after each sample. Type 1 backward holds samples until a key frame or
 * a tag 3 control arrives.
 */
#include <gtest/gtest.h>

#include "mediaplayer/stream/Mx3_PredictiveDecodingStream.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

// Records what the base asks of it: "d<T>" per decode, "open", "flush".
struct FakeStream : Mx3_PredictiveDecodingStream {
  // Not owned: it points at Playback's log, which is declared before the stream and so outlives
  // it.
  std::vector<std::string>* log;
  // Matches no sample by default, because Playback numbers them from 1.
  std::int64_t failAt = -1;
  explicit FakeStream(std::vector<std::string>* l) : log(l) {}
  void start() override {}
  void decodeSample(std::unique_ptr<MediaSampleRec> s) override {
    // Fails before the push, so a failed decode leaves no "d<T>" entry.
    if (s->T == failAt) KS_FAIL("decode && \"broken\"");
    log->push_back("d" + std::to_string(s->T));
  }
  void openDecoder() override { log->push_back("open"); }
  void flushDecoder() override { log->push_back("flush"); }
};

struct Playback {
  std::vector<std::string> log;
  test::StreamCollector out;
  std::unique_ptr<FakeStream> stream;
  Playback(std::int32_t bufferType, bool backward) : stream(std::make_unique<FakeStream>(&log)) {
    auto h = test::header("X");
    stream->open(test::config(h.get(), bufferType, backward), &out, &out);
  }
  // Sample kinds as text: "0" key, "1" dependent, "c5" control with tag 5, "c" control without Marker.
  void feed(std::initializer_list<const char*> kinds) {
    for (const char* k : kinds) {
      std::unique_ptr<MediaSampleRec> s;
      if (k[0] == 'c') {
        s = k[1] ? test::controlSample(std::atoi(k + 1)) : test::sample(200);
      } else {
        s = test::sample(std::atoi(k));
      }
      s->T = next++;
      stream->inputSample(std::move(s));
      // Looked at only after inputSample returns, so "end" follows the decodes and flush of that
      // sample, and is logged once however many events it caused.
      if (out.events.size() > ends) {
        log.push_back("end");
        ends = out.events.size();
      }
    }
  }
  // Runs on across feed calls: after four samples the next feed starts at 5.
  std::int64_t next = 1;
  std::size_t ends = 0;
};

TEST(PredictiveDecoding, ForwardModesDecodeAtOnce) {
  Playback single(0, true);
  single.feed({"1", "0", "c3"});
  EXPECT_EQ((std::vector<std::string>{"d1", "d2", "d3"}), single.log) << "no run ends outside run mode";

  Playback forward(1, false);
  forward.feed({"1", "0", "c7"});
  EXPECT_EQ((std::vector<std::string>{"d1", "end", "d2", "end", "d3", "end"}), forward.log);
}

TEST(PredictiveDecoding, BackwardRunsDecodeTheKeyFrameThenTheHeldSamplesNewestFirst) {
  Playback r(1, true);
  r.feed({"1", "1", "1", "0"});
  EXPECT_EQ((std::vector<std::string>{"d4", "d3", "d2", "d1", "flush", "end"}), r.log);

  Playback alone(1, true);
  alone.feed({"0"});
  EXPECT_EQ((std::vector<std::string>{"d1", "flush", "end"}), alone.log);

  // Control samples of other tags, and without a Marker, wait like dependent ones.
  Playback held(1, true);
  held.feed({"c5", "c", "1", "0"});
  EXPECT_EQ((std::vector<std::string>{"d4", "d3", "d2", "d1", "flush", "end"}), held.log);
}

TEST(PredictiveDecoding, TagThreeDropsTheHeldSamplesAndIsDecodedItself) {
  Playback r(1, true);
  r.feed({"1", "1", "1", "c3"});
  EXPECT_EQ((std::vector<std::string>{"d4", "flush", "end"}), r.log);
}

TEST(PredictiveDecoding, AFailedDecodeReopensWithoutFlushOrEndAndKeepsTheRest) {
  test::LogCapture capture;
  Playback r(1, true);
  // Sample 4 is the key and decodes first, 3 then fails, and the stream reopens with 1 and 2 still
  // waiting.
  r.stream->failAt = 3;
  r.feed({"1", "1", "1", "0"});
  EXPECT_EQ((std::vector<std::string>{"d4", "open"}), r.log);
  EXPECT_EQ(1, capture.count(log4cplus::ERROR_LOG_LEVEL, "Xvid decode failed: "));
  EXPECT_TRUE(capture.contains(log4cplus::ERROR_LOG_LEVEL, "decode && \"broken\""));
  r.log.clear();
  r.feed({"1", "0"});
  // Samples 1 and 2 stayed queued; 5 came after them.
  EXPECT_EQ((std::vector<std::string>{"d6", "d5", "d2", "d1", "flush", "end"}), r.log);
}

}  // namespace
}  // namespace ks
