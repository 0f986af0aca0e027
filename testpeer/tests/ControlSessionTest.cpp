/*
 * Opens control connections to a recorder with a ControlProbe and checks which logins it grants,
 * then what it pushes and answers once a user is in. The probe counts the answers as they arrive,
 * and pumpUntil lets them arrive, so each check on a count follows a wait. The event test also
 * reads the recorder's transcript while it is still running, to see the requests recorded and the
 * secrets masked.
 */
#include <gtest/gtest.h>

#include "nvrshared/TextUtil.h"
#include "testpeer/client/ControlProbe.h"
#include "testpeer/tests/RecorderTestSupport.h"
#include "testsupport/TempDir.h"

namespace ks::peer {
namespace {

using ptest::pumpUntil;

// A refusal takes one of two forms. Wrong credentials still get an access answer, with granted
// false and no key; a login record that is malformed or asks for something unsupported gets the
// connection denied and no access answer at all.
TEST(RecorderControl, GrantsTheConfiguredUserAFreshKeyAndDeniesOthers) {
  ptest::ClientApartment client;
  ptest::RecorderUnderTest recorder(ptest::smallConfig());
  const struct {
    const char* name;
    const char* user;
    const char* password;
    // Changes the login record before it is sent; null in the cases that send it as the probe
    // builds it.
    std::function<void(InitControlConnectionRec&)> adjust;
    bool granted;
    bool connectionDenied;
  } cases[] = {
      {"the configured user", "u", "p", nullptr, true, false},
      {"a wrong password", "u", "P", nullptr, false, false},
      {"an unknown user", "v", "p", nullptr, false, false},
      {"the password's digest sent as the password", "u", "", [](InitControlConnectionRec& r) {
         r.Com_LoginRequest->Password = "p";
       }, false, false},
      {"another client version", "u", "p", [](InitControlConnectionRec& r) { r.Com_LoginRequest->ClientVersion = 2; },
       false, true},
      {"other subscriptions", "u", "p", [](InitControlConnectionRec& r) { r.Com_LoginRequest->Subs = 5; }, false, true},
      {"a short cookie", "u", "p", [](InitControlConnectionRec& r) { r.Cookie = "0123"; }, false, true},
      {"no login request", "u", "p", [](InitControlConnectionRec& r) { r.Com_LoginRequest.reset(); }, false, true},
  };
  std::vector<std::string> keys;
  for (const auto& c : cases) {
    ControlProbe probe(ptest::testHandshake());
    probe.adjustLogin = c.adjust;
    probe.open(recorder.port(), c.user, c.password);
    // Either form of answer ends the wait, so a case that gets the wrong one fails on the counts
    // below instead of running into the timeout.
    ASSERT_TRUE(pumpUntil([&] { return probe.accesses + probe.denials > 0; })) << c.name;
    EXPECT_EQ(probe.granted, c.granted) << c.name;
    EXPECT_EQ(probe.denials, c.connectionDenied ? 1 : 0) << c.name;
    EXPECT_EQ(probe.accesses, c.connectionDenied ? 0 : 1) << c.name;
    if (c.granted) {
      EXPECT_EQ(probe.authorizeKey.size(), 32u);
      keys.push_back(probe.authorizeKey);
    } else {
      EXPECT_EQ(probe.authorizeKey, "") << c.name << ": no key without access";
    }
  }
  // A second login of the same user gets a key of its own.
  ControlProbe again(ptest::testHandshake());
  again.open(recorder.port(), "u", "p");
  ASSERT_TRUE(pumpUntil([&] { return again.accesses == 1; }));
  // Only the first case is granted, so keys holds one entry. If that login failed, at() throws
  // here where an index would read past the end.
  EXPECT_NE(again.authorizeKey, keys.at(0));
}

class RecorderControlEvents : public ks::test::TempDirTest {};

// Follows the pushed events through one full round and into the next, then sends two requests of
// its own and looks for their traces in the pushes and the transcript.
TEST_F(RecorderControlEvents, PushesDeviceInfoUserLogAndAlarmsAndAnswersQueries) {
  ptest::ClientApartment client;
  RecorderConfig config = ptest::smallConfig(2);
  config.eventInterval = 0.05;
  config.transcriptPath = path("transcript");
  ptest::RecorderUnderTest recorder(config);
  ControlProbe probe(ptest::testHandshake());
  std::vector<std::string> pushed;
  probe.onPushed = [&](const std::string& what) { pushed.push_back(what); };
  probe.open(recorder.port(), "u", "p");
  ASSERT_TRUE(pumpUntil([&] { return probe.deviceInfos >= 2 && probe.userlogs >= 2 && probe.alarms >= 2; }))
      << probe.deviceInfos << "/" << probe.userlogs << "/" << probe.alarms;
  // Events before the login are not pushed; from the first round seen on,
  // each channel in turn has its device information, user-log line and alarm.
  ASSERT_TRUE(pumpUntil([&] { return pushed.size() >= 7; }));
  // A round is three entries, so at most two come before the first DeviceInfo. The furthest entry
  // read below is then pushed[2 + 3], within the seven waited for.
  std::size_t i = 0;
  while (pushed[i].rfind("DeviceInfo ", 0) != 0) ++i;
  // "DeviceInfo " is 11 characters long, so the channel is the character at index 11. One digit is
  // enough for channels 1 and 2.
  const std::string c = pushed[i].substr(11, 1);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the status value itself is left open.
  EXPECT_EQ(pushed[i].rfind("DeviceInfo " + c + " dev.status=", 0), 0u) << pushed[i];
  EXPECT_EQ(pushed[i + 1], "Userlog " + c + " Operator viewed the channel");
  EXPECT_EQ(pushed[i + 2], "Alarm " + c + " Motion detected");
  EXPECT_EQ(pushed[i + 3].rfind(std::string("DeviceInfo ") + (c == "1" ? "2" : "1") + " ", 0), 0u)
      << "the next round is the next channel's";

  // Device information of every channel on request; the request is in the transcript.
  const int before = probe.deviceInfos;
  auto query = newQueryDataEntryRec();
  auto entry = newCom_QEntryRec();
  entry->Options = ":dev_info:";
  query->QEntryList.append(std::move(entry));
  probe.sender().QueryDataEntry(std::move(query));
  auto control = newDeviceControlRec();
  control->Name = "2";
  probe.sender().DeviceControl(std::move(control));
  // The periodic pushes checked above begin with dev.status, so a dev.codec entry for channel 2
  // marks the answer to the query.
  ASSERT_TRUE(pumpUntil([&] {
    return std::count(pushed.begin(), pushed.end(), "DeviceInfo 2 dev.codec=h264") == 1;
  }));
  // At least one entry for each of the two channels. Periodic pushes go on meanwhile and may add
  // more, so the count has no upper limit.
  EXPECT_GE(probe.deviceInfos, before + 2);
  // DeviceControl was sent last on this connection, so once its line is in the file the lines of
  // the login and the query are there too. The file can be read now because each line is flushed
  // as it is written.
  ASSERT_TRUE(pumpUntil([&] { return get("transcript").find("<DeviceControl Name='2'") != std::string::npos; }));
  const std::string t = get("transcript");
  EXPECT_NE(t.find("c1 <Login UserName='Handshake' Password='***' Pin='CxClient'/>"), std::string::npos) << t;
  EXPECT_NE(t.find("c1 <InitControlConnection Cookie='" + probe.lastCookie + "'>"), std::string::npos) << t;
  EXPECT_EQ(t.find(makeSHA1Hash("p")), std::string::npos) << "the digest is a secret too: " << t;
  // The element is recorded when it is finished, so its child stands inside it on the same line.
  EXPECT_NE(t.find("c1 <QueryDataEntry><QEntry Options=':dev_info:'/></QueryDataEntry>"), std::string::npos) << t;
}

}  // namespace
}  // namespace ks::peer
