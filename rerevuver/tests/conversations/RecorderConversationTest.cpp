// The Recorder conversation against the demo recorder on loopback: a script
// opens it, the handshake login and the user's login follow, the granted
// AuthorizeKey reaches the listeners; a record with an AuthKey needs no
// connection; a recorder out of reach and a refused login are said.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>

#include "kscore/protocols/XmlShell.h"
#include "nvrshared/TextUtil.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "rerevuver/conversations/Nm_Recorder.h"
#include "rerevuver/service/RerEvuverSvc.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using lvtest::exec;
using test::kInfo, test::kWarn;

class HeardStates final : public Nm_RecorderListener {
 public:
  void onRecorderState(Nm_Recorder&, bool authorized) override { states.push_back(authorized); }
  void onRecorderGone(Nm_Recorder&) override { ++gone; }
  std::vector<bool> states;
  int gone = 0;
};

std::string recorderRequest(const std::string& name, int port, const std::string& password) {
  return "<Sendto Shell=\"MainCtrl\"><NMConversation Name=\"" + name +
         "\" Type=\"Open\" Class=\"Recorder\"><Recorder Address=\"127.0.0.1\" Port=\"" + std::to_string(port) +
         "\" UserName=\"u\" Password=\"" + password + "\" SsoKey=\"sso-text\"/></NMConversation></Sendto>";
}

void openService(QcfLoaderCtrl& c) {
  exec(c, R"(<CreateService Name="Nm1" Class="RerEvuver"/>
             <OpenShell Name="MainCtrl"><QcfConnectionConfig/><Connect Service="Nm1" Endpoint="Ctrl0"/></OpenShell>)");
}

// The service with a recorder conversation "R" that has had no record yet.
Nm_Recorder* openIdleRecorder(QcfLoaderCtrl& c) {
  openService(c);
  exec(c, R"(<Sendto Shell="MainCtrl"><NMConversation Name="R" Type="Open" Class="Recorder"/></Sendto>)");
  return lvtest::lastService()->findConv("R").asRecorder();
}

TEST(RecorderConversation, ScriptLogsInAndPassesTheKeyToListeners) {
  lvtest::RecorderUnderTest recorder;
  ASSERT_GT(recorder.port(), 0);
  test::LogCapture log;
  std::string key;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    openService(c);
    exec(c, recorderRequest("R1", recorder.port(), lvtest::kPassword));
    Nm_Recorder* r1 = lvtest::lastService()->findConv("R1").asRecorder();
    HeardStates heard;
    r1->addListener(&heard);
    ASSERT_TRUE(lvtest::pumpUntil([&] { return r1->authorized() == 1; }));
    key = r1->authorizeKey();
    EXPECT_EQ(heard.states, std::vector<bool>{true});
    // Closing the conversation tells the listeners before it goes.
    exec(c, R"(<Sendto Shell="MainCtrl"><NMConversation Name="R1" Type="Close"/></Sendto>)");
    EXPECT_EQ(heard.gone, 1);
  });
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
  // The login as the recorder received it.
  const auto logins = recorder.lines("InitControlConnection");
  ASSERT_EQ(logins.size(), 1u) << recorder.transcript();
  EXPECT_TRUE(std::regex_search(logins[0], std::regex("Cookie='[0-9a-f-]{36}'"))) << logins[0];
  for (const char* field : {"UserName='u'", "ClientVersion='3'", "Subs='4'", "SsoKey="})
    EXPECT_NE(logins[0].find(field), std::string::npos) << field << " in " << logins[0];
  // Neither the password, its digest (which works as one) nor the key the
  // recorder granted reaches the log.
  const std::string digest = makeSHA1Hash(lvtest::kPassword);
  for (const test::CapturedEvent& e : log.events()) {
    EXPECT_EQ(e.message.find(digest), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find(key), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find("sso-text"), std::string::npos) << e.message;
  }
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "Connected!!!"));
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "sending connection info...: "));
}

TEST(RecorderConversation, ASecondRecordRebindsOnTheSameShellAndSender) {
  lvtest::RecorderUnderTest recorder;
  ASSERT_GT(recorder.port(), 0);
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    openService(c);
    exec(c, recorderRequest("R1", recorder.port(), lvtest::kPassword));
    Nm_Recorder* r1 = lvtest::lastService()->findConv("R1").asRecorder();
    ASSERT_TRUE(lvtest::pumpUntil([&] { return r1->authorized() == 1; }));
    // The pin's settings: made once, with the record's defaults (100 ns units).
    const SS_ConnectionConfigRec& config = r1->connectionConfig();
    EXPECT_EQ(&r1->connectionConfig(), &config);
    EXPECT_EQ(config.CheckInterval, 80000000);
    EXPECT_EQ(config.DiscontCnt, 3);
    EXPECT_EQ(config.KeepAliveInterval, 200000000);
    XmlShell* shell = r1->shell();
    EXPECT_EQ(&r1->shellFor("any"), shell);
    EXPECT_EQ(&r1->shellFor(""), shell);

    HeardStates heard;
    r1->addListener(&heard);
    exec(c, "<Sendto Shell=\"MainCtrl\"><NMConversation Name=\"R1\"><Recorder Address=\"127.0.0.1\" Port=\"" +
                std::to_string(recorder.port()) + "\" UserName=\"u\" Password=\"p\"/></NMConversation></Sendto>");
    // Until the new login's answer the state is the old one, and nobody is told.
    EXPECT_EQ(r1->authorized(), 1);
    EXPECT_TRUE(heard.states.empty());
    ASSERT_TRUE(lvtest::pumpUntil([&] { return heard.states.size() == 1; })) << recorder.log();
    EXPECT_EQ(heard.states, std::vector<bool>{true});
    // The sender of the first binding heard the second connection.
    EXPECT_EQ(r1->shell(), shell);
    r1->removeListener(&heard);
  });
  const auto logins = recorder.lines("InitControlConnection");
  ASSERT_EQ(logins.size(), 2u) << recorder.transcript();
  EXPECT_NE(logins[0], logins[1]);
}

// The control messages and shell events of a logged-in recorder, played by
// hand: what changes the state and what the listeners hear.
TEST(RecorderConversation, EveryGrantIsPassedOnLossesAndDenialsOfTheConnectionChangeNothing) {
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    Nm_Recorder* r = openIdleRecorder(c);
    HeardStates heard;
    r->addListener(&heard);
    auto access = [](bool denied, const char* key) {
      auto rec = newCom_UserAccessRec();
      rec->AccessDenied = denied;
      rec->AuthorizeKey = key;
      return rec;
    };
    r->UserAccess(access(false, "k1"));
    r->UserAccess(access(false, "k2"));
    EXPECT_EQ(heard.states, (std::vector<bool>{true, true}));
    EXPECT_EQ(r->authorizeKey(), "k2");
    r->ConnectionDenied(newCom_ConnectionDeniedRec());
    EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "[d0613] Nm_Recorder, "));
    for (std::int32_t type : {kShellConnected, kShellDisconnected, kShellSocketClosed, kShellConnecting}) {
      auto event = newQcfShellEvent(type);
      r->handleEvent(*event);
    }
    EXPECT_EQ(r->authorized(), 1);
    EXPECT_EQ(r->authorizeKey(), "k2");
    // A denial keeps the key it carries.
    r->UserAccess(access(true, "k3"));
    EXPECT_EQ(heard.states, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(r->authorized(), 0);
    EXPECT_EQ(r->authorizeKey(), "k3");
    r->removeListener(&heard);
  });
}

// A recorder out of reach and a refused login stop nothing, the connection
// keeps trying, so the user hears of each at WARN: once, and again only
// after it cleared.
TEST(RecorderConversation, TroublesAreSaidAtWarnOnceUntilTheyClear) {
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    Nm_Recorder* r = openIdleRecorder(c);
    exec(c, R"(<Sendto Shell="MainCtrl"><NMConversation Name="R">
                 <Recorder Address="192.0.2.1" Port="3557" UserName="${env.KS_NO_SUCH_USER}" AuthKey="k"/>
               </NMConversation></Sendto>)");
    auto play = [&](std::int32_t type, const char* text = nullptr) {
      auto event = newQcfShellEvent(type);
      if (text) event->setText(text);
      r->handleEvent(*event);
    };
    auto access = [](bool denied) {
      auto rec = newCom_UserAccessRec();
      rec->AccessDenied = denied;
      return rec;
    };
    for (int attempt = 0; attempt < 3; ++attempt) play(kShellSocketClosed, "Connection refused");
    play(kShellSocketConnected);
    play(kShellSocketClosed);
    r->UserAccess(access(true));
    r->UserAccess(access(true));
    r->ConnectionDenied(newCom_ConnectionDeniedRec());
    r->UserAccess(access(false));
    auto denial = newCom_ConnectionDeniedRec();
    denial->Reason = 2;
    r->ConnectionDenied(std::move(denial));
  });
  EXPECT_EQ(log.count(kWarn, "R: cannot reach the recorder at 192.0.2.1:3557: "), 2);
  EXPECT_EQ(log.count(kWarn, "R: cannot reach the recorder at 192.0.2.1:3557: Connection refused; the connection "
                             "keeps trying"),
            1);
  EXPECT_EQ(log.count(kWarn, "R: cannot reach the recorder at 192.0.2.1:3557: no answer"), 1);
  // The user as the record gave it, a token nothing resolved included.
  EXPECT_EQ(log.count(kWarn, "R: the recorder at 192.0.2.1:3557 refused user '${env.KS_NO_SUCH_USER}'"), 1);
  EXPECT_EQ(log.count(kWarn, "R: the recorder at 192.0.2.1:3557 denied the connection, reason 2"), 1);
  EXPECT_EQ(log.count(kWarn, "R: "), 4);
}

// The name and the address come from a page or a script: a line break in
// them must not forge a line of the log, nor a megabyte of them fill it at
// every retry. Each trouble line shows them escaped and cut.
TEST(RecorderConversation, TroublesShowTheNameAndAddressEscapedAndCut) {
  const std::string forged = "12/15 15:00:00 1 ERROR - forged line";
  const std::string huge(1536 * 1024, 'h');
  const std::string cut = std::string(256, 'h') + "... [1572608 more bytes]";
  const struct {
    std::string name;
    std::string address;
    std::string shown;  // in every line, "cannot reach " left out
  } cases[] = {
      {"R\n" + forged, "127.0.0.9\n" + forged, "R\\n" + forged + ": the recorder at 127.0.0.9\\n" + forged + ":3557"},
      {"R", huge, "R: the recorder at " + cut + ":3557"},
      {huge, "127.0.0.9", cut + ": the recorder at 127.0.0.9:3557"},
  };
  auto xml = [](std::string text) { return std::regex_replace(text, std::regex("\n"), "&#10;"); };
  for (const auto& c : cases) {
    test::LogCapture log;
    lvtest::runLoader([&](QcfLoaderCtrl& loader) {
      openService(loader);
      exec(loader, "<Sendto Shell=\"MainCtrl\"><NMConversation Name=\"" + xml(c.name) +
                       "\" Type=\"Open\" Class=\"Recorder\"><Recorder Address=\"" + xml(c.address) +
                       "\" Port=\"3557\" UserName=\"u\" AuthKey=\"k\"/></NMConversation></Sendto>");
      Nm_Conv* conv = lvtest::lastService()->findConvOrNull(c.name);
      ASSERT_TRUE(conv && conv->asRecorder());
      Nm_Recorder* r = conv->asRecorder();
      auto closed = newQcfShellEvent(kShellSocketClosed);
      closed->setText("Connection refused");
      r->handleEvent(*closed);
      r->ConnectionDenied(newCom_ConnectionDeniedRec());
      // A grant between: the refusal that follows is news again.
      for (bool denied : {false, true}) {
        auto access = newCom_UserAccessRec();
        access->AccessDenied = denied;
        r->UserAccess(std::move(access));
      }
    });
    int said = 0;
    for (const test::CapturedEvent& e : log.events()) {
      if (e.level != kWarn || e.message.find("the recorder at") == std::string::npos) continue;
      ++said;
      const std::string line = std::regex_replace(e.message, std::regex("cannot reach "), "");
      EXPECT_EQ(line.rfind(c.shown, 0), 0u) << e.message.substr(0, 600);
      EXPECT_EQ(e.message.find('\n'), std::string::npos);
      EXPECT_LT(e.message.size(), 1024u);
    }
    EXPECT_EQ(said, 3) << c.shown.substr(0, 80);
  }
}

TEST(RecorderConversation, AuthKeyAuthorizesWithoutAConnection) {
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    Nm_Recorder* r = openIdleRecorder(c);
    HeardStates heard;
    r->addListener(&heard);
    exec(c, R"(<Sendto Shell="MainCtrl"><NMConversation Name="R">
                 <Recorder Address="192.0.2.1" Port="3557" AuthKey="ready-key"/></NMConversation></Sendto>)");
    EXPECT_EQ(r->authorized(), 1);
    EXPECT_EQ(r->authorizeKey(), "ready-key");
    EXPECT_FALSE(r->isBound());
    EXPECT_EQ(heard.states, std::vector<bool>{true});
    r->removeListener(&heard);
  });
}

TEST(RecorderConversation, ADeniedUserKeepsTheConnectionAndTellsListenersFalse) {
  lvtest::RecorderUnderTest recorder;
  ASSERT_GT(recorder.port(), 0);
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    openService(c);
    exec(c, recorderRequest("R1", recorder.port(), "wrong"));
    Nm_Recorder* r1 = lvtest::lastService()->findConv("R1").asRecorder();
    HeardStates heard;
    r1->addListener(&heard);
    ASSERT_TRUE(lvtest::pumpUntil([&] { return !heard.states.empty(); }));
    EXPECT_EQ(heard.states, std::vector<bool>{false});
    EXPECT_EQ(r1->authorized(), 0);
    EXPECT_TRUE(r1->isBound());
    r1->removeListener(&heard);
  });
  EXPECT_EQ(log.count(kWarn, "R1: the recorder at 127.0.0.1:" + std::to_string(recorder.port()) + " refused user 'u'"),
            1);
}

TEST(RecorderConversation, ARecorderNobodyListensForIsSaidOnce) {
  lvtest::useFastPins();
  const test::RefusingPort vacant;
  const int port = vacant.port();
  ASSERT_GT(port, 0);
  test::LogCapture log;
  const std::string said = "R1: cannot reach the recorder at 127.0.0.1:" + std::to_string(port) + ": ";
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    openService(c);
    exec(c, recorderRequest("R1", port, lvtest::kPassword));
    // Several attempts, each failing.
    EXPECT_TRUE(lvtest::pumpUntil([&] { return log.count(kInfo, "connect to 127.0.0.1:") >= 3; }));
  });
  EXPECT_EQ(log.count(kWarn, said), 1);
  EXPECT_EQ(log.count(kWarn, said + "Connection refused; the connection keeps trying"), 1);
}

// With no digest the login is not sent at all: an empty password would be
// the user's login on a recorder that accepts one.
TEST(RecorderConversation, APasswordThatCannotBeHashedSendsNoLogin) {
  lvtest::RecorderUnderTest recorder;
  ASSERT_GT(recorder.port(), 0);
  test::LogCapture log;
  lvtest::runLoader([&](QcfLoaderCtrl& c) {
    openService(c);
    // No provider answers this query, so every digest of the process fails
    // until it is cleared again. This thread's random source is made first,
    // so the login's cookie still comes.
    ASSERT_EQ(createUuidString().size(), 36u);
    ASSERT_EQ(EVP_set_default_properties(nullptr, "provider=none-such"), 1);
    exec(c, recorderRequest("R1", recorder.port(), lvtest::kPassword));
    Nm_Recorder* r1 = lvtest::lastService()->findConv("R1").asRecorder();
    HeardStates heard;
    r1->addListener(&heard);
    const bool refused = lvtest::pumpUntil([&] { return log.contains(log4cplus::ERROR_LOG_LEVEL, "no login is sent"); });
    EVP_set_default_properties(nullptr, "");
    EXPECT_TRUE(refused);
    EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "R1: the password of user u could not be hashed"));
    lvtest::pumpFor(200);
    EXPECT_EQ(r1->authorized(), 0);
    EXPECT_TRUE(heard.states.empty());
    r1->removeListener(&heard);
  });
  // The socket login went out; the user's login did not.
  EXPECT_GE(recorder.count("<Login "), 1) << recorder.transcript();
  EXPECT_EQ(recorder.count("InitControlConnection"), 0) << recorder.transcript();
}

}  // namespace
}  // namespace ks
