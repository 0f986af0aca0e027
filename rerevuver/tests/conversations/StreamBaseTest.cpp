// The base of conversations with a media connection: linking to a recorder
// conversation, binding with the recorder's AuthorizeKey whenever it is
// authorized, the live query and its Fetch against the demo recorder, and
// what unlinks, stops or switches it.
#include <gtest/gtest.h>

#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "rerevuver/conversations/Nm_Recorder.h"
#include "rerevuver/conversations/Nm_StreamBase.h"
#include "rerevuver/service/RerEvuverSvc.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using lvtest::exec;
using test::raisedText;

// A media conversation of the tests: counts what the recorder streams.
class ProbeStream final : public Nm_StreamBase {
 public:
  void onStatus(int code) override { statuses.push_back(code); }
  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override { codec = rec->Codec; }
  void MediaSample(std::unique_ptr<MediaSampleRec>) override { ++samples; }
  std::vector<int> statuses;
  std::string codec;
  int samples = 0;
};

class StreamBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NmConvFactoryManager::instance().registerFactory("ProbeStream",
                                                     std::make_unique<DefaultObjectFactoryT<Nm_Conv, ProbeStream>>());
  }
  static void open(QcfLoaderCtrl& c, const std::string& requests) {
    exec(c, R"(<CreateService Name="Nm1" Class="RerEvuver"/>
               <OpenShell Name="MainCtrl"><QcfConnectionConfig/><Connect Service="Nm1" Endpoint="Ctrl0"/></OpenShell>)");
    send(c, requests);
  }
  static void send(QcfLoaderCtrl& c, const std::string& requests) {
    exec(c, "<Sendto Shell=\"MainCtrl\">" + requests + "</Sendto>");
  }
  template <typename T>
  static T& conv(const std::string& name) {
    return dynamic_cast<T&>(lvtest::lastService()->findConv(name));
  }
};

TEST_F(StreamBaseTest, QueriesTheLiveStreamOnceTheRecorderIsAuthorized) {
  lvtest::RecorderUnderTest recorder;
  ASSERT_GT(recorder.port(), 0);
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    // The stream links before the recorder is logged in and waits for it.
    open(c, "<NMConversation Name=\"R1\" Type=\"Open\" Class=\"Recorder\"><Recorder Address=\"127.0.0.1\" Port=\"" +
                std::to_string(recorder.port()) + "\" UserName=\"u\" Password=\"p\"/></NMConversation>"
                R"(<NMConversation Name="PS" Type="Open" Class="ProbeStream">
                     <Stream Recorder="R1" Channel="1" StreamIndex="0" Options=":x:">
                       <MobileOptions Options="m"/></Stream></NMConversation>)");
    ProbeStream& ps = conv<ProbeStream>("PS");
    EXPECT_TRUE(ps.statuses.empty());
    // The recorder streams only after a Fetch with the query's cookie.
    ASSERT_TRUE(lvtest::pumpUntil([&] { return ps.samples >= 3; })) << recorder.log();
    EXPECT_EQ(ps.statuses, std::vector<int>{Nm_StreamBase::kStatusBound});
    EXPECT_EQ(ps.codec, "FF_H264");
    EXPECT_TRUE(ps.fetching());
    EXPECT_FALSE(ps.queryCookie().empty());
    EXPECT_EQ(ps.queryCookie().find_first_not_of("0123456789"), std::string::npos) << ps.queryCookie();
    // Feedback goes out on the media connection.
    auto feedback = newMQ_MediaFeedbackRec();
    feedback->Id = "PS";
    ps.sendMediaFeedback(std::move(feedback));
    EXPECT_TRUE(lvtest::pumpUntil([&] { return recorder.count("MediaFeedback Id='PS'") == 1; }));
    // A record the conversation does not take is dropped, not fatal.
    ps.MRQInfo(newMQ_MRQInfoRec());
  });
  const auto queries = recorder.lines("MediaQuery");
  ASSERT_EQ(queries.size(), 1u) << recorder.transcript();
  EXPECT_NE(queries[0].find("MediaQuery Id='PS' Type='Live' Channel='1' Cookie="), std::string::npos) << queries[0];
  EXPECT_NE(queries[0].find("Options=':x:'><MobileOptions Options='m'/>"), std::string::npos) << queries[0];
  EXPECT_EQ(recorder.count("Fetch Id='PS'"), 1);
  EXPECT_EQ(recorder.log().find("fetch refused"), std::string::npos);
  EXPECT_TRUE(log.contains(log4cplus::DEBUG_LOG_LEVEL, "dropping MRQInfo from the recorder"));
}

TEST_F(StreamBaseTest, StopsSwitchesAndForgetsRecorders) {
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    // Two recorders authorized by key, at an address where nothing listens.
    const test::RefusingPort vacant;
    const std::string at = "Address=\"127.0.0.1\" Port=\"" + std::to_string(vacant.port()) + "\"";
    open(c, R"(<NMConversation Name="R1" Type="Open" Class="Recorder"><Recorder )" + at +
                R"( AuthKey="k1"/></NMConversation>
                   <NMConversation Name="R2" Type="Open" Class="Recorder"><Recorder )" + at +
                R"( AuthKey="k2"/></NMConversation>
                   <NMConversation Name="PS" Type="Open" Class="ProbeStream"/>)");
    ProbeStream& ps = conv<ProbeStream>("PS");
    // Feedback before any binding has nowhere to go.
    ps.sendMediaFeedback(newMQ_MediaFeedbackRec());
    EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "packet did not send: "));

    send(c, R"(<NMConversation Name="PS"><Stream Recorder="R1" Channel="1"/></NMConversation>)");
    EXPECT_EQ(ps.statuses, std::vector<int>{2});
    EXPECT_TRUE(ps.isBound());
    // An empty Channel, or ":stop:", closes the connection and keeps the link.
    send(c, R"(<NMConversation Name="PS"><Stream Recorder="R1" Channel="" StreamIndex="3"/></NMConversation>)");
    EXPECT_FALSE(ps.isBound());
    EXPECT_EQ(ps.streamIndex(), 3);
    EXPECT_EQ(ps.recorder(), &conv<Nm_Recorder>("R1"));
    send(c, R"(<NMConversation Name="R1"><Recorder AuthKey="k1b"/></NMConversation>)");
    EXPECT_EQ(ps.statuses, (std::vector<int>{2, 2}));
    EXPECT_TRUE(ps.isBound());
    send(c, R"(<NMConversation Name="PS"><Stream Recorder="R1" Channel="1" Options=":stop:"/></NMConversation>)");
    EXPECT_FALSE(ps.isBound());
    // Nor while the connection is down: dropped, not raised at the viewer.
    ps.sendMediaFeedback(newMQ_MediaFeedbackRec());
    EXPECT_EQ(log.count(log4cplus::INFO_LOG_LEVEL, "packet did not send: "), 2);

    // Switching recorders: the first one tells it nothing any more.
    send(c, R"(<NMConversation Name="PS"><Stream Recorder="R2" Channel="1"/></NMConversation>)");
    EXPECT_EQ(ps.statuses, (std::vector<int>{2, 2, 2}));
    send(c, R"(<NMConversation Name="R1"><Recorder AuthKey="k1c"/></NMConversation>)");
    EXPECT_EQ(ps.statuses, (std::vector<int>{2, 2, 2}));
    // A recorder that goes is forgotten; a denied one reports status 1.
    send(c, R"(<NMConversation Name="R2" Type="Close"/>)");
    EXPECT_EQ(ps.recorder(), nullptr);

    EXPECT_EQ(raisedText([&] {
                send(c, R"(<NMConversation Name="PS"><Stream Recorder="Nobody" Channel="1"/></NMConversation>)");
              }),
              "obj && \"Undefined NmConv\"");
    EXPECT_EQ(raisedText([&] {
                send(c, R"(<NMConversation Name="PS"><Stream Recorder="PS" Channel="1"/></NMConversation>)");
              }),
              "0");
    send(c, R"(<NMConversation Name="PS"><Stream Recorder="R1" Channel="1"/></NMConversation>)");
    conv<Nm_Recorder>("R1").setAuthorized(0);
    EXPECT_EQ(ps.statuses, (std::vector<int>{2, 2, 2, 2, 1}));
    // Removing the stream leaves the recorder's listeners.
    send(c, R"(<NMConversation Name="PS" Type="Close"/>)");
    conv<Nm_Recorder>("R1").setAuthorized(1);
  });
}

}  // namespace
}  // namespace ks
