// The live-view service as a script drives it: CreateService, a shell on
// its control endpoint and NMConversation requests that open, reuse, close
// and reset conversations.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "kscore/KsCoreProtocols.gen.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"
#include "rerevuver/service/RerEvuverEndpoints.h"
#include "rerevuver/service/RerEvuverSvc.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using lvtest::exec;
using test::raisedText;
using Lines = std::vector<std::string>;

using test::kWarn;

Lines g_log;

// A conversation class of the tests: logs what reaches it, with an
// instance number so replacements show.
class ProbeConv final : public Nm_Conv {
 public:
  ProbeConv() : number_(++instances) {}
  ~ProbeConv() override { say("deleted"); }
  void init() override { say("init"); }
  void unlink() override { say("unlinked"); }
  void Recorder(std::unique_ptr<NMRecorderRec> rec) override { say("Recorder " + rec->Address); }
  void Stream(std::unique_ptr<NMStreamRec> rec) override { say("Stream " + rec->Channel); }
  static int instances;

 private:
  void say(const std::string& what) { g_log.push_back(name() + "#" + std::to_string(number_) + " " + what); }
  int number_;
};
int ProbeConv::instances = 0;

class LiveViewService : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    ProbeConv::instances = 0;
    NmConvFactoryManager::instance().registerFactory("Probe",
                                                     std::make_unique<DefaultObjectFactoryT<Nm_Conv, ProbeConv>>());
  }
  // The start-up script's arrangement: the service "Nm1" and the shell
  // "MainCtrl" on its endpoint "Ctrl0".
  static void openService(QcfLoaderCtrl& c) {
    exec(c, R"(<CreateService Name="Nm1" Class="RerEvuver"/>
               <OpenShell Name="MainCtrl"><QcfConnectionConfig/><Connect Service="Nm1" Endpoint="Ctrl0"/></OpenShell>)");
  }
  static void send(QcfLoaderCtrl& c, const std::string& body) {
    exec(c, "<Sendto Shell=\"MainCtrl\">" + body + "</Sendto>");
  }
  static Lines taken() {
    Lines out;
    out.swap(g_log);
    return out;
  }
};

TEST_F(LiveViewService, EndpointsOpenByPrefixOnce) {
  lvtest::runLoader([](QcfLoaderCtrl& c) {
    openService(c);
    RerEvuverSvc* svc = lvtest::lastService();
    ASSERT_TRUE(svc);
    for (const char* name : {"Ctrl", "Ctrl0", "Driver", "NMUtil7", "DqCtrl"}) {
      QcfEndpoint* ep = svc->openEndpoint(name);
      EXPECT_TRUE(ep) << name;
      EXPECT_EQ(svc->openEndpoint(name), ep) << name;
    }
    EXPECT_TRUE(dynamic_cast<RerEvuverCtrl*>(svc->findCtrl("Ctrl0", true)));
    EXPECT_EQ(svc->DqCtrl, svc->findDqCtrl("DqCtrl", true));
    EXPECT_EQ(svc->findCtrl("Ctrl1", false), nullptr);
    EXPECT_EQ(raisedText([&] { svc->findNMUtil("NMUtil", true); }), "ep && \"Endpoint not found!\"");
    for (const char* bad : {"ctrl0", "Other", ""})
      EXPECT_EQ(raisedText([&] { svc->openEndpoint(bad); }), "0 && \"Undefined endpoint\"") << bad;
    // A second shell on a connected endpoint.
    EXPECT_EQ(raisedText([&] {
                exec(c, R"(<OpenShell Name="Second"><QcfConnectionConfig/><Connect Service="Nm1" Endpoint="Ctrl0"/></OpenShell>)");
              }),
              "outbound == 0 && \"Already connected!\"");
    EXPECT_EQ(raisedText([&] { RerEvuverServiceFactory().createService("Rerevuver", c.loaderSvc()); }),
              "0 && \"Undefined class\"");
    EXPECT_EQ(&svc->deviceGroup(), static_cast<Nm_DeviceGroup*>(svc));
  });
}

TEST_F(LiveViewService, ConversationRequestsOpenReuseCloseAndReset) {
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    openService(c);
    send(c, R"(<NMConversation Name="A1" Type="Open" Class="Probe" Cookie="k"><Recorder Address="one"/></NMConversation>)");
    EXPECT_EQ(taken(), (Lines{"A1#1 init", "A1#1 Recorder one"}));
    RerEvuverSvc* svc = lvtest::lastService();
    ASSERT_TRUE(svc && svc->findConvOrNull("A1"));
    EXPECT_EQ(svc->findConvOrNull("A1")->cookie(), "k");
    EXPECT_EQ(svc->findConvOrNull("A1")->Class, "Probe");

    // Open replaces: the new one is registered first, the old one unlinked
    // and deleted, then the calls reach the new one.
    send(c, R"(<NMConversation Name="A1" Type="Open" Class="Probe"><Recorder Address="two"/></NMConversation>)");
    EXPECT_EQ(taken(), (Lines{"A1#2 init", "A1#1 unlinked", "A1#1 deleted", "A1#2 Recorder two"}));

    // OpenExisting and an empty Type reuse it, whatever the Class says.
    send(c, R"(<NMConversation Name="A1" Type="OpenExisting" Class="Recorder"><Stream Channel="3"/></NMConversation>
               <NMConversation Name="A1"><Recorder Address="three"/></NMConversation>)");
    EXPECT_EQ(taken(), (Lines{"A1#2 Stream 3", "A1#2 Recorder three"}));

    // Close delivers, then removes; an unknown name closes silently.
    send(c, R"(<NMConversation Name="A1" Type="Close"><Recorder Address="last"/></NMConversation>
               <NMConversation Name="Nobody" Type="Close"/>)");
    EXPECT_EQ(taken(), (Lines{"A1#2 Recorder last", "A1#2 unlinked", "A1#2 deleted"}));
    EXPECT_EQ(svc->findConvOrNull("A1"), nullptr);
    EXPECT_FALSE(log.contains(kWarn, "Undefined NvConv: "));

    // Reset removes every name that begins with its Name, in key order, and
    // delivers nothing.
    send(c, R"(<NMConversation Name="S02" Type="Open" Class="Probe"/>
               <NMConversation Name="R01" Type="Open" Class="Probe"/>
               <NMConversation Name="S01" Type="Open" Class="Probe"/>)");
    taken();
    send(c, R"(<NMConversation Name="S" Type="Reset"><Recorder Address="x"/></NMConversation>)");
    EXPECT_EQ(taken(), (Lines{"S01#5 unlinked", "S01#5 deleted", "S02#3 unlinked", "S02#3 deleted"}));
    ASSERT_TRUE(svc->findConvOrNull("R01"));
    send(c, R"(<NMConversation Type="Reset"/>)");
    EXPECT_EQ(taken(), (Lines{"R01#4 unlinked", "R01#4 deleted"}));

    // Unknown classes (names are case-sensitive; EventManager is the
    // control's own) create nothing.
    // The warning shows the request, but not the password it carries.
    for (const char* cls : {"recorder", "EventManager"}) {
      log.clear();
      send(c, std::string("<NMConversation Name=\"B\" Type=\"Open\" Class=\"") + cls +
                  "\"><Recorder UserName=\"admin\" Password=\"s3cret\"/></NMConversation>");
      EXPECT_TRUE(log.contains(kWarn, "Creation of object of given class failed: ")) << cls;
      EXPECT_TRUE(log.contains(kWarn, "UserName='admin'")) << cls;
      EXPECT_TRUE(log.contains(kWarn, "Undefined NvConv: B")) << cls;
      for (const test::CapturedEvent& e : log.events()) EXPECT_EQ(e.message.find("s3cret"), std::string::npos);
    }
    log.clear();
    send(c, R"(<NMConversation Name="B"><Recorder/></NMConversation>)");
    EXPECT_TRUE(log.contains(kWarn, "Undefined NvConv: B"));

    // The service keeps what is open when it goes: deleted, not unlinked.
    send(c, R"(<NMConversation Name="Kept" Type="Open" Class="Probe"/>)");
    taken();
  });
  EXPECT_EQ(taken(), (Lines{"Kept#6 deleted"}));
}

TEST_F(LiveViewService, TagsWithoutAHandlerFailWithNoDelegate) {
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    openService(c);
    // The calls before the failing one are delivered; the record goes.
    EXPECT_EQ(raisedText([&] {
                send(c, R"(<NMConversation Name="P" Type="Open" Class="Probe">
                             <Recorder Address="a"/><Window/><Recorder Address="b"/></NMConversation>)");
              }),
              "0 && \"No delegate\"");
    EXPECT_EQ(taken(), (Lines{"P#1 init", "P#1 Recorder a"}));
    EXPECT_TRUE(lvtest::lastService()->findConvOrNull("P"));
    EXPECT_EQ(raisedText([&] { send(c, "<InitRerEvuver/>"); }), "0 && \"No delegate\"");
    EXPECT_EQ(raisedText([&] { send(c, R"(<NMConversation Name="P"><NMMessage Id="x"/></NMConversation>)"); }),
              "0 && \"No delegate\"");
    EXPECT_EQ(raisedText([&] { lvtest::lastService()->findConv("Q"); }), "obj && \"Undefined NmConv\"");
    EXPECT_EQ(raisedText([&] { lvtest::lastService()->findConv("P").asRecorder(); }), "0");
  });
}

}  // namespace
}  // namespace ks
