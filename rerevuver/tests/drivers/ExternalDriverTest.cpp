// External drivers and their streams: registration by the control
// endpoint, stream updates and settings passed to the driver that serves a
// stream, and a driver's output handed to the matrix viewers that
// subscribed to the stream, each taking the samples of its stream index.
#include <gtest/gtest.h>

#include <vector>

#include "domainschema/VideoDriver.gen.h"
#include "platform/audio/AudioTesting.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "rerevuver/drivers/Nm_ExtDriver.h"
#include "rerevuver/drivers/Nm_ExtStream.h"
#include "rerevuver/service/RerEvuverEndpoints.h"
#include "rerevuver/service/RerEvuverSvc.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "rerevuver/tests/ViewerTestSupport.h"
#include "rerevuver/viewers/Nm_MatrixViewer3.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using lvtest::send;
using test::raisedText;

// The driver's side of a driver endpoint: what the engine passes to it.
class ProbeDriver final : public RerEvuverDriver_Base {
 public:
  using RerEvuverDriver_Base::RerEvuverDriver_Base;
  void UpdateNetVideoStream(std::unique_ptr<UpdateNetVideoStreamRec> rec) override {
    heard.push_back("update " + rec->Name);
  }
  void NVChangeSettings(std::unique_ptr<NVChangeSettingsRec> rec) override { heard.push_back("settings " + rec->Name); }
  std::vector<std::string> heard;
};

std::string cameraUpdate(const std::string& stream, const std::string& driver) {
  return "<UpdateNetVideoStream Name=\"" + stream + "\"><CameraConfig IPAddress=\"192.0.2.7\" Channel=\"1\" Driver=\"" +
         driver + "\"/></UpdateNetVideoStream>";
}

TEST(ExternalDrivers, StreamsGoToTheDriverThatServesThem) {
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    RerEvuverSvc& svc = *lvtest::lastService();
    ProbeDriver one(&svc), two(&svc);
    svc.openEndpoint("Driver1")->internalDirectConnect(one);
    svc.openEndpoint("Driver2")->internalDirectConnect(two);
    send(c, R"(<AddNetVideoExternalDriver Endpoint="Driver1" Driver="D"/>)" + cameraUpdate("cam", "D") +
                R"(<NVChangeSettings Name="cam"/>)");
    EXPECT_EQ(one.heard, (std::vector<std::string>{"update cam", "settings cam"}));
    // Registering "D" again (on another endpoint) replaces it; an update
    // moves the stream to another driver, and its settings follow.
    send(c, R"(<AddNetVideoExternalDriver Endpoint="Driver2" Driver="D"/>
               <AddNetVideoExternalDriver Endpoint="Driver1" Driver="E"/>)" +
                cameraUpdate("cam", "E") + R"(<NVChangeSettings Name="cam"/>)" + cameraUpdate("cam2", "D"));
    EXPECT_EQ(one.heard.size(), 4u);
    EXPECT_EQ(two.heard, (std::vector<std::string>{"update cam2"}));
    EXPECT_EQ(svc.findExtDriver("D").record->Endpoint, "Driver2");

    // What cannot be served is refused.
    EXPECT_EQ(raisedText([&] { send(c, R"(<AddNetVideoExternalDriver Endpoint="Driver9" Driver="D"/>)"); }),
              "ep && \"Endpoint not found!\"");
    EXPECT_EQ(svc.findExtDriver("D").record->Endpoint, "Driver2");
    // Each refusal names the request, its stream and what is missing.
    EXPECT_EQ(raisedText([&] { send(c, cameraUpdate("cam3", "Nobody")); }),
              "UpdateNetVideoStream for stream 'cam3': no external driver 'Nobody'");
    EXPECT_EQ(svc.extStream("cam3").driverName, "Nobody");
    EXPECT_EQ(raisedText([&] { send(c, R"(<NVChangeSettings Name="unnamed"/>)"); }),
              "NVChangeSettings for stream 'unnamed': no UpdateNetVideoStream has named its driver");
    EXPECT_EQ(raisedText([&] { send(c, R"(<UpdateNetVideoStream Name="cam"/>)"); }),
              R"(UpdateNetVideoStream for stream 'cam': rec.CameraConfig && "UpdateNetVideoStream without CameraConfig")");
    EXPECT_EQ(raisedText([&] { svc.findExtDriver("Nobody"); }), "no external driver 'Nobody'");
    // A refused update leaves the stream with its driver.
    send(c, R"(<NVChangeSettings Name="cam"/>)");
    EXPECT_EQ(one.heard.back(), "settings cam");
    svc.openEndpoint("Driver3");
    send(c, R"(<AddNetVideoExternalDriver Endpoint="Driver3" Driver="F"/>)");
    EXPECT_EQ(raisedText([&] { send(c, cameraUpdate("cam", "F")); }), "outbound");
    // The driver side takes no requests of the control side.
    EXPECT_EQ(raisedText([&] {
                static_cast<RerEvuverDriver*>(svc.findDriver("Driver1", true))
                    ->UpdateNetVideoStream(newUpdateNetVideoStreamRec());
              }),
              "0 && \"No delegate\"");
  });
}

TEST(ExternalDrivers, EachSubscribedViewerShowsItsStreamIndex) {
  win::audiotest::useNullDevice(true);
  const lvtest::ClipFeed first(3, "jpeg", 176, 144), second(4, "jpeg", 176, 144);
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::openViewerService(c);
    RerEvuverSvc& svc = *lvtest::lastService();
    auto* driver = static_cast<RerEvuverDriver*>(svc.openEndpoint("Driver0"));
    // Nobody listens yet: the output is dropped.
    driver->NVDriverOutput(lvtest::driverOutput({{&first, 0}, {&second, 1}}, 0, 1));
    for (const char* v : {"V0", "V1"})
      send(c, std::string("<NMConversation Name=\"") + v +
                  "\" Type=\"Open\" Class=\"MatrixViewer3\"><Window Width=\"176\" Height=\"144\"/>"
                  "<DriverStream Channel=\"cam\" StreamIndex=\"" + (v[1] == '0' ? "0" : "1") +
                  "\"/></NMConversation>");
    EXPECT_EQ(svc.extStream("cam").subscriberCount(), 2u);
    driver->NVDriverOutput(lvtest::driverOutput({{&first, 0}, {&second, 1}}, 0, 2));
    auto& v0 = static_cast<Nm_MatrixViewer3&>(svc.findConv("V0"));
    auto& v1 = static_cast<Nm_MatrixViewer3&>(svc.findConv("V1"));
    const auto d0 = lvtest::digitsIn(v0.hwnd(), 0, 0, 176, 144);
    const auto d1 = lvtest::digitsIn(v1.hwnd(), 0, 0, 176, 144);
    ASSERT_TRUE(d0 && d1);
    EXPECT_EQ(d0->channel, 3);
    EXPECT_EQ(d1->channel, 4);
    EXPECT_EQ(v0.outputHeader()->Id, "V0");

    // A closed viewer is no longer reached; the other still is.
    send(c, R"(<NMConversation Name="V1" Type="Close"/>)");
    EXPECT_EQ(svc.extStream("cam").subscriberCount(), 1u);
    driver->NVDriverOutput(lvtest::driverOutput({{&first, 0}, {&second, 1}}, 2, 1));
    EXPECT_EQ(lvtest::digitsIn(v0.hwnd(), 0, 0, 176, 144)->frame, d0->frame + 1);
    // The service goes with a viewer still subscribed: the stream is
    // deleted first and the viewer must not reach it afterwards.
  });
  win::audiotest::clear();
}

}  // namespace
}  // namespace ks
