// The Stream conversation and its live query against the demo recorder: the
// query's fields and cookies, the Fetch that answers every QueryResult, the
// decoded pictures a Window conversation shows, ":no_dec:" and ":stop:".
#include <gtest/gtest.h>

#include <regex>

#include "domainschema/MediaRecords.gen.h"
#include "mediaplayer/tests/H264Clip.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "rerevuver/service/RerEvuverSvc.h"
#include "rerevuver/conversations/Nm_Recorder.h"
#include "rerevuver/streams/Nm_Stream.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "rerevuver/tests/ViewerTestSupport.h"
#include "rerevuver/windows/Nm_Window.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using lvtest::send;

using test::kInfo;

// A Stream conversation "S1" with those attributes (and child elements) and
// a Window "W1" showing it.
std::string streamAndWindow(const std::string& streamAttrs, const std::string& children = "") {
  // The attributes go straight into the Stream start tag after Recorder, so they must be
  // well-formed and must not name Recorder again. S1 is opened before W1, so the stream already
  // exists when the window's ReceiveStream names it.
  return R"(<NMConversation Name="S1" Type="Open" Class="Stream"><Stream Recorder="R01" )" + streamAttrs + ">" +
         children + R"(</Stream></NMConversation>
           <NMConversation Name="W1" Type="Open" Class="Window"><Window Width="176" Height="144"/>
             <ReceiveStream Stream="S1"/></NMConversation>)";
}

class StreamConversation : public ::testing::Test {
 protected:
  void SetUp() override { lvtest::useFastPins(); }
};

TEST_F(StreamConversation, TheWindowShowsTheDecodedLivePictures) {
  // The pictures have the same 176x144 size as the window of streamAndWindow, and the digits are
  // read over that same area.
  lvtest::RecorderUnderTest recorder({"--size", "176x144", "--fps", "10", "--audio", "none"});
  ASSERT_GT(recorder.port(), 0);
  // Declared outside the loader run because the stream it is read from is only reachable while the
  // service lives.
  std::string cookie;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    send(c, lvtest::recorderConv("R01", recorder.port()) +
                streamAndWindow(R"(Channel="1" StreamIndex="2" Options=":x:")", R"(<MobileOptions Options="m"/>)"));
    auto& window = static_cast<Nm_Window&>(lvtest::lastService()->findConv("W1"));
    int first = -1, later = -1;
    // Waits for two different frame numbers, so a single frozen picture is not enough. With frames
    // 5, 5, 6: first becomes 5, later becomes 5 and 5 > 5 fails, then later becomes 6 and the wait
    // ends. Until digits of channel 1 are found both stay -1 and the condition is false.
    ASSERT_TRUE(lvtest::pumpUntil([&] {
      const auto d = lvtest::digitsIn(window.hwnd(), 0, 0, 176, 144);
      if (d && d->channel == 1) (first < 0 ? first : later) = d->frame;
      return later > first && first >= 0;
    }));
    cookie = static_cast<Nm_Stream&>(lvtest::lastService()->findConv("S1")).queryCookie();
  });
  const auto queries = recorder.lines("<MediaQuery ");
  ASSERT_EQ(queries.size(), 1u) << recorder.transcript();
  for (const char* field : {"Id='S1'", "Type='Live'", "Channel='1'", "StreamIndex='2'", "Options=':x:'",
                            "<MobileOptions Options='m'"})
    EXPECT_NE(queries[0].find(field), std::string::npos) << field << " in " << queries[0];
  // The recorder's transcript masks cookies: the query's comes from the stream.
  EXPECT_TRUE(std::regex_match(cookie, std::regex("[0-9]{15,20}"))) << cookie;
  const auto fetches = recorder.lines("<Fetch ");
  ASSERT_EQ(fetches.size(), 1u);
  // Only the presence of the cookie can be checked here, since its value is masked in the
  // transcript.
  EXPECT_NE(fetches[0].find("Cookie="), std::string::npos) << fetches[0];
}

TEST_F(StreamConversation, EachStreamRecordQueriesAgainWithANewCookie) {
  lvtest::RecorderUnderTest recorder({"--size", "64x48", "--audio", "none"});
  ASSERT_GT(recorder.port(), 0);
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    send(c, lvtest::recorderConv("R01", recorder.port()) + streamAndWindow(R"(Channel="1")"));
    auto& stream = static_cast<Nm_Stream&>(lvtest::lastService()->findConv("S1"));
    // The first query has to be answered before its cookie is noted and the second Stream record
    // is sent; otherwise the two exchanges could overlap.
    ASSERT_TRUE(lvtest::pumpUntil([&] { return recorder.count("<Fetch ") == 1; }));
    const std::string first = stream.queryCookie();
    send(c, R"(<NMConversation Name="S1"><Stream Recorder="R01" Channel="9"/></NMConversation>)");
    // A channel the recorder does not have is answered Valid='N', and fetched all the same.
    ASSERT_TRUE(lvtest::pumpUntil([&] { return recorder.count("<Fetch ") == 2; }));
    // std::stoull throws on an empty string, so this has to stop the test before the comparison.
    // The cookies are compared as numbers because text order would put "10" before "9".
    ASSERT_FALSE(first.empty());
    EXPECT_LT(std::stoull(first), std::stoull(stream.queryCookie()));
  });
  EXPECT_EQ(recorder.lines("<MediaQuery ").size(), 2u);
}

TEST_F(StreamConversation, NoDecodeKeepsThePicturesFromTheWindows) {
  lvtest::RecorderUnderTest recorder({"--size", "64x48", "--fps", "10", "--audio", "none"});
  ASSERT_GT(recorder.port(), 0);
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    send(c, lvtest::recorderConv("R01", recorder.port()) + streamAndWindow(R"(Channel="1" Options=":no_dec:")"));
    auto& stream = static_cast<Nm_Stream&>(lvtest::lastService()->findConv("S1"));
    auto& window = static_cast<Nm_Window&>(lvtest::lastService()->findConv("W1"));
    EXPECT_TRUE(stream.noDecode());
    ASSERT_TRUE(lvtest::pumpUntil([&] { return recorder.count("<Fetch ") == 1; }));
    // At 10 pictures a second this leaves time for about five, so a window still without a device
    // means they were withheld, not that none was due yet.
    lvtest::pumpFor(500);
    EXPECT_FALSE(window.device());
  });
  // The samples must not end up in the branch that drops a sample for want of a header, either.
  EXPECT_FALSE(log.contains(kInfo, "dropping sample: "));
}

TEST_F(StreamConversation, StopClosesTheConnectionAndTheNextAuthorizationReopensIt) {
  lvtest::RecorderUnderTest recorder({"--size", "64x48", "--audio", "none"});
  ASSERT_GT(recorder.port(), 0);
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    send(c, lvtest::recorderConv("R01", recorder.port()) + streamAndWindow(R"(Channel="1")"));
    auto& stream = static_cast<Nm_Stream&>(lvtest::lastService()->findConv("S1"));
    ASSERT_TRUE(lvtest::pumpUntil([&] { return recorder.count("<Fetch ") == 1; }));
    send(c, R"(<NMConversation Name="S1"><Stream Channel="1" Options=":stop:"/></NMConversation>)");
    // Checked right after the request, without pumping: the stream is already unbound when send
    // returns. The same holds for setAuthorized and isBound below.
    EXPECT_FALSE(stream.isBound());
    // The recorder grants access again (a Recorder record with a key): the
    // kept record is queried again.
    Nm_Recorder* r = lvtest::lastService()->findConv("R01").asRecorder();
    r->setAuthorized(1);
    EXPECT_TRUE(stream.isBound());
    // The count covers the whole run, so 2 means one new Fetch after the one seen before the stop.
    ASSERT_TRUE(lvtest::pumpUntil([&] { return recorder.count("<Fetch ") == 2; }));
  });
}

TEST(StreamSamples, ASampleBeforeItsHeaderIsDroppedWithALine) {
  test::LogCapture log;
  // The stream stands alone, without loader, service or recorder, because the samples are handed
  // to it directly.
  Nm_Stream stream;
  std::unique_ptr<MediaSampleRec> ms = newMediaSampleRec();
  ms->T = 1234;
  ms->body.assign(std::string(10, 'x'));
  stream.onMediaSample(std::move(ms));
  // The line carries the sample's T and its body size, here 1234 and 10 bytes.
  EXPECT_TRUE(log.contains(kInfo, "dropping sample: 1234, sz: 10"));
}

// A codec that reorders pictures (B-frames) holds the last ones back: a new
// header hands them to the windows before the new stream begins.
TEST(StreamSamples, ANewHeaderHandsOutThePicturesTheOldCodecHeld) {
  const auto clip = test::encodeH264Clip(176, 144, 20, 2, 10);
  if (clip.empty()) GTEST_SKIP() << "no H.264 encoder";
  // Keeps only the time of each sample handed out. The stream holds a plain pointer to it, so it
  // must outlive its registration.
  struct Counter : Nm_StreamListener {
    std::vector<std::int64_t> times;
    void onSegment(Nm_Stream&, const MediaSegmentRec&) override {}
    void onSample(Nm_Stream&, const MediaSampleRec& s) override { times.push_back(s.T); }
    void onStreamGone(Nm_Stream&) override {}
  } counter;
  auto header = [](const char* codec) {
    std::unique_ptr<MediaSegmentRec> h = newMediaSegmentRec();
    h->Codec = codec;
    return h;
  };
  Nm_Stream stream;
  stream.addListener(&counter);
  stream.onMediaSegment(header("FF_H264"));
  for (const auto& c : clip) {
    std::unique_ptr<MediaSampleRec> s = newMediaSampleRec();
    s->F = c.key ? 0 : 1;
    // The picture's index serves as its time, so the order of delivery can be read from the
    // numbers 0 to 19.
    s->T = c.index;
    s->body.assign(c.bytes);
    stream.onMediaSample(std::move(s));
  }
  // Fewer than 20 proves that the decoder still holds some pictures. Without this the test could
  // pass with nothing left for the new header to hand out.
  EXPECT_LT(counter.times.size(), 20u);
  stream.onMediaSegment(header("JPEG"));
  ASSERT_EQ(20u, counter.times.size());
  // Time i at position i means display order, with no picture lost, doubled or swapped by the
  // switch of codec.
  for (std::size_t i = 0; i < counter.times.size(); ++i) EXPECT_EQ(static_cast<std::int64_t>(i), counter.times[i]);
  stream.removeListener(&counter);
}

}  // namespace
}  // namespace ks
