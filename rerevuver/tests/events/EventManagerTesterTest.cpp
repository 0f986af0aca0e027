// The conversation class "EventManagerTester" from a script: it logs in to
// the test recorder of its settings and logs each event of its manager.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "rerevuver/service/RerEvuverSvc.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using test::kInfo;

TEST(EventManagerTester, LogsTheEventsOfItsLoginToTheTestRecorder) {
  lvtest::RecorderUnderTest recorder;
  ASSERT_GT(recorder.port(), 0);
  // The test recorder and its account are settings; here, the environment.
  ::setenv("ZUR_EVENT_TESTER_PORT", std::to_string(recorder.port()).c_str(), 1);
  ::setenv("ZUR_EVENT_TESTER_USER", lvtest::kUser, 1);
  ::setenv("ZUR_EVENT_TESTER_PASSWORD", lvtest::kPassword, 1);
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    lvtest::exec(c, R"(<CreateService Name="Nm1" Class="RerEvuver"/>
      <OpenShell Name="MainCtrl"><QcfConnectionConfig/><Connect Service="Nm1" Endpoint="Ctrl0"/></OpenShell>
      <Sendto Shell="MainCtrl"><NMConversation Name="T" Type="Open" Class="EventManagerTester"/></Sendto>)");
    // Its channel "AAA" asks for device information once access is granted.
    EXPECT_TRUE(lvtest::pumpUntil([&] { return recorder.count("QueryDataEntry") == 1; })) << recorder.log();
    lvtest::exec(c, R"(<Sendto Shell="MainCtrl"><NMConversation Name="T" Type="Close"/></Sendto>)");
  });
  EXPECT_TRUE(log.contains(kInfo, "onEvent: Connecting, tag1: , tag2: , tag3: "));
  EXPECT_TRUE(log.contains(kInfo, "onEvent: Connected, tag1: , tag2: , tag3: "));
  // ":conn:" only: no authorization events; the recorder's channel "1" is not "AAA".
  EXPECT_FALSE(log.contains(kInfo, "onEvent: UserAuthorized"));
  EXPECT_FALSE(log.contains(kInfo, "onEvent: SetDeviceInfo"));
  EXPECT_NE(recorder.lines("QueryDataEntry")[0].find(":dev_info:"), std::string::npos);
}

}  // namespace
}  // namespace ks
