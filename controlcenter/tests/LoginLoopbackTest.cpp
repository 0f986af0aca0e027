// The control connection's login between two programs on loopback: this
// test is the client, a scripted recorder (tests/peer) the other end. The
// client's pin logs in with the handshake text, sends InitControlConnection
// with the Base64 SHA-1 of the user's password, and gets UserAccess with an
// authorize key or ConnectionDenied; at the most verbose log level the log
// never shows the password's hash, the key or the handshake.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "controlcenter/Handshake.h"
#include "controlcenter/tests/ControlProtocolSupport.h"
#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/logging/KsLog.h"
#include "kscore/execution/Apartment.h"
#include "nvrshared/TextUtil.h"
#include "platform/msg/Msg.h"
#include "qcfloader/socket/Ldr_OutboundPin.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestApartment.h"

namespace ks {
namespace {

constexpr std::int64_t kMs = 10000;  // 100-ns units per millisecond
const char kUser[] = "operator";
const char kPassword[] = "pa55-w0rd";

// What the live-view engine's recorder conversation does with its control
// connection, reduced to the login: a pin with the handshake login, the
// control protocol on its shell, InitControlConnection once connected.
class LoginClient final : public ControlCenterProtocolDummy, public OutboundPinSite {
 public:
  LoginClient(int port, std::string password) : password_(std::move(password)) {
    config_->CheckInterval = 50 * kMs;
    proxy_ = ControlCenterProtocolImpl::create(shell_.get(), this, "");
    shell_->addProtocol(proxy_.get());
    auto rec = newSS_BindOutboundRec();
    rec->Name = "Recorder";
    rec->SS_RemoteHostPart->Address = "127.0.0.1";
    rec->SS_RemoteHostPart->Port = port;
    rec->SS_LoginPart->Pin = "CxClient";
    rec->SS_LoginPart->SS_ConnectionCredsPart->UserName = "Handshake";
    rec->SS_LoginPart->SS_ConnectionCredsPart->Password = handshakePassword();
    pin_ = createOutboundPin(std::move(rec), *this);
  }
  ~LoginClient() override {
    pin_.reset();
    shell_->removeProtocol(proxy_.get());
  }

  const SS_ConnectionConfigRec& connectionConfig() override { return *config_; }
  XmlShell& shellFor(const std::string&) override { return *shell_; }

  bool handleEvent(QcfShellEvent& event) override {
    events.push_back(event.type());
    // The pin reconnects by itself; what arrived before the first loss is
    // what the lost connection delivered.
    if (event.type() == kShellDisconnected && authorized && answersWhenLost < 0) answersWhenLost = answers;
    if (event.type() != kShellConnected) return false;
    LOG4CPLUS_INFO(coreLogger(), "Connected!!!");
    auto request = newCom_LoginRequestRec();
    request->UserName = kUser;
    request->Password = makeSHA1Hash(password_);
    request->ClientVersion = 3;
    request->Subs = 4;
    auto init = newInitControlConnectionRec();
    init->Cookie = createUuidString();
    init->Com_LoginRequest.reset(std::move(request));
    LOG4CPLUS_INFO(coreLogger(), "sending connection info...: " << *init);
    proxy_->InitControlConnection(std::move(init));
    return true;
  }
  void UserAccess(std::unique_ptr<Com_UserAccessRec> rec) override {
    LOG4CPLUS_INFO(coreLogger(), "UserAccess: " << *rec);
    authorizeKey = rec->AuthorizeKey;
    authorized = !rec->AccessDenied;
    ++answers;
  }
  void ConnectionDenied(std::unique_ptr<Com_ConnectionDeniedRec> rec) override {
    LOG4CPLUS_INFO(coreLogger(), "[d0613] Nm_Recorder, " << *rec);
    denied = true;
    ++answers;
  }
  void UpdateBriefcase(std::unique_ptr<UpdateBriefcaseRec>) override { ++answers; }
  void DataEntry(std::unique_ptr<Com_DataEntryRec>) override { ++answers; }

  std::vector<std::int32_t> events;
  std::string authorizeKey;
  bool authorized = false;
  bool denied = false;
  int answers = 0;
  int answersWhenLost = -1;

 private:
  std::string password_;
  std::unique_ptr<SS_ConnectionConfigRec> config_ = newSS_ConnectionConfigRec();
  std::unique_ptr<XmlShell> shell_ = newDefaultXmlShell();
  std::unique_ptr<ControlCenterProtocol> proxy_;
  std::unique_ptr<OutboundPin> pin_;
};

// A python peer and a sanitized client on a machine loaded past its cores
// may take a while to start and meet; only a fault takes this long.
constexpr int kAnswerWaitMs = 60000;

// Runs `body` on a thread of its own with an apartment, so the pin's socket
// and timer messages have a loop, and waits (bounded) for it to end.
void inApartment(const std::function<void()>& body) {
  win::HTHREAD thread;
  win::StartThread(
      [&body] {
        auto config = newApartmentConfigRec();
        config->Name = "Login";
        std::unique_ptr<Apartment> ap = createApartment(std::move(config));
        body();
      },
      &thread);
  ASSERT_EQ(win::WaitForSingleObject(thread, 2 * kAnswerWaitMs), win::WAIT_OBJECT_0);
}

class LoginLoopback : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(::access(script_.c_str(), R_OK), 0) << script_;
    key_ = createUuidString();
  }

  // The scripted recorder, listening once this returns on the port it took
  // itself (a port picked here could be taken by a parallel test meanwhile).
  std::unique_ptr<test::ChildProgram> recorder(int& port, const std::string& then = "none") {
    auto r = std::make_unique<test::ChildProgram>(
        "python3", std::vector<std::string>{script_, "0", handshakePassword(), kUser, kPassword, key_, then},
        path("recorder-" + then + ".log"));
    EXPECT_TRUE(r->started());
    // A python start on a machine loaded past its cores has taken over 20 s.
    port = r->waitForPort("listening on port ", kAnswerWaitMs);
    EXPECT_GT(port, 0) << r->output();
    return r;
  }

  // No trace of the credentials in anything logged.
  void expectNoSecretIn(const test::LogCapture& log) {
    const std::string secrets[] = {makeSHA1Hash(kPassword), key_, handshakePassword(), kPassword};
    for (const test::CapturedEvent& e : log.events())
      for (const std::string& s : secrets) EXPECT_EQ(e.message.find(s), std::string::npos) << e.message;
  }

  const std::string script_ = test::besideTestProgram("controlcenter/peer/scripted_recorder.py");
  std::string key_;
};

TEST_F(LoginLoopback, TheRightPasswordIsGrantedAndTheLogShowsNoSecret) {
  int port = 0;
  auto peer = recorder(port);
  test::LogCapture log;
  inApartment([&] {
    LoginClient client(port, kPassword);
    ASSERT_TRUE(test::pumpUntil([&] { return client.answers > 0; }, kAnswerWaitMs)) << peer->output();
    EXPECT_TRUE(client.authorized);
    EXPECT_EQ(client.authorizeKey, key_);
    EXPECT_FALSE(client.denied);
  });
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "sending connection info...: <InitControlConnection Cookie='"));
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "Password='***'"));
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "UserAccess: <UserAccess AuthorizeKey='***'><Perm Name='live'/></UserAccess>"))
      << "the unknown subtag of the answer is skipped";
  expectNoSecretIn(log);
}

TEST_F(LoginLoopback, AWrongPasswordIsDenied) {
  int port = 0;
  auto peer = recorder(port);
  test::LogCapture log;
  inApartment([&] {
    LoginClient client(port, "not the password");
    ASSERT_TRUE(test::pumpUntil([&] { return client.answers > 0; }, kAnswerWaitMs)) << peer->output();
    EXPECT_TRUE(client.denied);
    EXPECT_FALSE(client.authorized);
    EXPECT_TRUE(client.authorizeKey.empty());
  });
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "[d0613] Nm_Recorder, <ConnectionDenied Reason='1'/>"));
  expectNoSecretIn(log);
}

// Input the client cannot take ends that connection with an error; what was
// received before it stands, and the process goes on.
TEST_F(LoginLoopback, ATooDeepTreeOrACutBriefcaseEndsTheConnectionNotTheClient) {
  for (const std::string then : {"deep", "cut"}) {
    int port = 0;
    auto peer = recorder(port, then);
    test::LogCapture log;
    inApartment([&] {
      LoginClient client(port, kPassword);
      ASSERT_TRUE(test::pumpUntil([&] { return client.answersWhenLost >= 0; }, kAnswerWaitMs))
          << then << "\n" << peer->output();
      EXPECT_EQ(client.answersWhenLost, 1) << then << ": only the access reply arrived whole";
      EXPECT_EQ(client.authorizeKey, key_);
    });
    if (then == "deep") {
      EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "element nesting deeper than 1000 levels"));
    }
    expectNoSecretIn(log);
  }
}

}  // namespace
}  // namespace ks
