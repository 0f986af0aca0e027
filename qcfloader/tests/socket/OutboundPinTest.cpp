#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/protocols/XmlShell.h"
#include "qcfloader/protocols/ProcessAgentRecords.gen.h"
#include "qcfloader/socket/Ldr_OutboundPin.h"
#include "qcfloader/socket/Ldr_SocketConnection.h"
#include "qcfloader/tests/LoaderTestSupport.h"
#include "qcfloader/tests/socket/SocketTestSupport.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using stest::pumpFor;
using stest::pumpUntil;
using stest::RawConnection;
using stest::RawListener;

constexpr std::int64_t kMs = 10000;  // 100-ns units per millisecond

// Receives the Echo records that reach the pin's shell.
struct EchoLog final : BasicTestProtocol {
  std::vector<std::string> messages;
  std::function<void(const std::string&)> onEcho;
  void Echo(std::unique_ptr<EchoRec> rec) override {
    messages.push_back(rec->Message);
    if (onEcho) onEcho(rec->Message);
  }
};

// What the live-view engine is to its pins: default settings (here with
// short timings), one shell with the application's protocols, the pin.
struct PinHost final : OutboundPinSite {
  PinHost() {
    config->CheckInterval = 50 * kMs;
    config->KeepAliveInterval = 300 * kMs;
    shell->addProtocol(&events);
    echo = newBasicTestProtocolImpl(shell.get(), &echoes, "");
    shell->addProtocol(echo.get());
  }
  ~PinHost() override {
    pin.reset();
    if (!shell) return;
    shell->removeProtocol(echo.get());
    shell->removeProtocol(&events);
  }
  const SS_ConnectionConfigRec& connectionConfig() override { return *config; }
  XmlShell& shellFor(const std::string&) override {
    KS_CHECK(shell, "shell && \"Undefined Ldr_Shell\"");
    return *shell;
  }
  ConversationReader::HoldCheck newHoldCheck() override { return holdCheck; }

  void bind(int port, const std::string& user = "u", const std::string& password = "p") {
    auto rec = newSS_BindOutboundRec();
    rec->Name = "Pin";
    rec->SS_RemoteHostPart->Address = "127.0.0.1";
    rec->SS_RemoteHostPart->Port = port;
    rec->SS_LoginPart->Pin = "Echo";
    rec->SS_LoginPart->SS_ConnectionCredsPart->UserName = user;
    rec->SS_LoginPart->SS_ConnectionCredsPart->Password = password;
    pin = createOutboundPin(std::move(rec), *this);
  }
  void send(const std::string& message) {
    auto rec = newEchoRec();
    rec->Message = message;
    echo->Echo(std::move(rec));
  }

  std::unique_ptr<SS_ConnectionConfigRec> config = newSS_ConnectionConfigRec();
  std::unique_ptr<XmlShell> shell = newDefaultXmlShell();
  stest::EventRecorder events;
  EchoLog echoes;
  std::unique_ptr<BasicTestProtocolImpl> echo;
  std::unique_ptr<OutboundPin> pin;
  ConversationReader::HoldCheck holdCheck;
};

const char kLogin[] = "<Login UserName='u' Password='p' Pin='Echo'/>";
const char kAccepted[] = "<LoginResult Status='200' Message='OK'/>";

// Accepts the pin's connection and answers its Login with `answer`.
std::unique_ptr<RawConnection> logIn(RawListener& peer, const std::string& answer = kAccepted) {
  std::unique_ptr<RawConnection> conn = peer.accept();
  if (!conn) return nullptr;
  EXPECT_EQ(conn->readUntil("/>"), kLogin) << "Login is the first element of the stream";
  conn->send(answer);
  return conn;
}

TEST(OutboundPin, LogsInWithEvents14170AndCarriesTheShellsProtocols) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              RawListener peer;
              PinHost host;
              host.bind(peer.port());
              EXPECT_EQ(host.events.joined(), "1,4");
              std::unique_ptr<RawConnection> conn = peer.accept();
              ASSERT_TRUE(conn);
              EXPECT_EQ(conn->readUntil("/>"), kLogin);
              // The keep-alive runs while the answer is outstanding.
              EXPECT_EQ(conn->readUntil("/>"), "<Sx0Ack/>");
              EXPECT_EQ(host.events.joined(), "1,4,1,7");

              // An Sx0Ack before the answer is taken and dropped; the answer
              // cut in two counts once, when its last byte arrives.
              const std::string answer = kAccepted;
              conn->send("<Sx0Ack/>" + answer.substr(0, 17));
              pumpFor(30);
              EXPECT_EQ(host.events.joined(), "1,4,1,7");
              conn->send(answer.substr(17));
              ASSERT_TRUE(pumpUntil([&] { return host.events.count(kShellConnected) == 1; }));
              EXPECT_EQ(host.events.joined(), "1,4,1,7,0");

              host.send("to the peer");
              EXPECT_EQ(conn->readUntil("<Echo Message='to the peer'/>").empty(), false);
              conn->send("<Echo Message='to the pin'/>");
              ASSERT_TRUE(pumpUntil([&] { return host.echoes.messages.size() == 1; }));
              EXPECT_EQ(host.echoes.messages[0], "to the pin");

              // Deleting the pin ends the link; the shell writes into nothing afterwards.
              host.pin.reset();
              EXPECT_TRUE(conn->waitClosed());
              host.send("after the pin");
              EXPECT_EQ(peer.accept(300), nullptr) << "no reconnect without the pin";
            }),
            0);
}

TEST(OutboundPin, AReceiverThatFailsCostsOnlyItsElementAndTheStreamGoesOn) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              RawListener peer;
              PinHost host;
              host.echoes.onEcho = [](const std::string& m) {
                if (m == "boom") KS_FAIL("receiver failed");
              };
              host.bind(peer.port());
              std::unique_ptr<RawConnection> conn = logIn(peer);
              ASSERT_TRUE(conn);
              ASSERT_TRUE(pumpUntil([&] { return host.events.count(kShellConnected) == 1; }));
              conn->send("<Echo Message='boom'/><Echo Message='same chunk'/>");
              ASSERT_TRUE(pumpUntil([&] { return host.echoes.messages.size() == 2; }));
              conn->send("<Echo Message='next chunk'/>");
              ASSERT_TRUE(pumpUntil([&] { return host.echoes.messages.size() == 3; }));
              EXPECT_EQ(host.echoes.messages.back(), "next chunk");
              EXPECT_FALSE(conn->waitClosed(50)) << "the connection stays";
              EXPECT_EQ(host.events.count(kShellConnected), 1);
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "Element dropped: Echo"));
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "receiver failed"));
}

TEST(OutboundPin, APinWhoseShellWasReplacedLogsInOnTheNewShellOrStops) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              // Outlives the host, whose shell it joins: a failed check
              // below must not leave the shell holding a recorder that is gone.
              stest::EventRecorder replacement;
              RawListener peer;
              PinHost host;
              host.bind(peer.port());
              std::unique_ptr<RawConnection> conn = logIn(peer);
              ASSERT_TRUE(conn);
              ASSERT_TRUE(pumpUntil([&] { return host.events.count(kShellConnected) == 1; }));

              std::unique_ptr<XmlShell> old = std::move(host.shell);
              host.shell = newDefaultXmlShell();
              host.shell->addProtocol(&replacement);
              old.reset();
              conn->send("<Echo Message='to the old shell'/>");
              EXPECT_TRUE(conn->waitClosed()) << "the login of the old shell ends";
              conn = logIn(peer);
              ASSERT_TRUE(conn) << "and the pin logs in again";
              ASSERT_TRUE(pumpUntil([&] { return replacement.count(kShellConnected) == 1; }));
              EXPECT_TRUE(host.echoes.messages.empty());

              // Without a shell of its name the pin stops instead of retrying.
              host.shell->removeProtocol(&replacement);
              host.shell.reset();
              conn->send("<Sx0Ack/>");
              EXPECT_TRUE(conn->waitClosed());
              // The attempt that finds no shell ends without a Login, and is the last.
              if (std::unique_ptr<RawConnection> last = peer.accept(2000)) {
                EXPECT_TRUE(last->waitClosed());
              }
              EXPECT_EQ(peer.accept(500), nullptr) << "no reconnect without a shell";
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "Pin Pin stopped: its shell is gone"));
}

TEST(OutboundPin, ARejectedLoginIsReportedWithItsReasonAndRetried) {
  // The recorder's reason reaches the shell whole; the log shows it escaped
  // and cut.
  const std::string longReason(100000, 'r');
  const std::string longAnswer = "<LoginResult Status='401' Message='" + longReason + "'/>";
  const std::string longWarning =
      "reason: " + longReason.substr(0, 256) + "... [" + std::to_string(100000 - 256) + " more bytes], pin: Pin";
  const struct {
    std::string answer;
    std::int32_t event;
    std::string text;
    std::string warning;
  } cases[] = {
      {"<LoginResult Status='401' Message='no&#10;ERROR forged line'/>", kShellLoginRejected,
       "no\nERROR forged line", "Login rejected: status: 401, reason: no\\nERROR forged line, pin: Pin"},
      {longAnswer, kShellLoginRejected, longReason, longWarning},
      {"<LoginResult Status='401' Message='Bad login'/>", kShellLoginRejected, "Bad login",
       "Login rejected: status: 401, reason: Bad login"},
      {"<LoginResult Status='401'/>", kShellLoginRejected, "", "Login rejected: status: 401, reason: ,"},
      {"<LoginResult Status='501' Message='Specified pin is busy'/>", kShellLoginFailed, "Specified pin is busy",
       "Login rejected: status: 501, reason: Specified pin is busy"},
  };
  for (const auto& c : cases) {
    test::LogCapture logs;
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl&) {
                RawListener peer;
                PinHost host;
                host.bind(peer.port());
                std::unique_ptr<RawConnection> conn = logIn(peer, c.answer);
                ASSERT_TRUE(conn);
                EXPECT_TRUE(conn->waitClosed());
                // Found by its type: on a loaded machine the next attempt's first
                // events may come in the same pump as the rejection.
                const std::vector<std::int32_t>& types = host.events.types;
                auto rejectedAt = [&] {
                  return static_cast<std::size_t>(std::find(types.begin(), types.end(), c.event) - types.begin());
                };
                ASSERT_TRUE(pumpUntil([&] { return host.events.count(c.event) == 1 && rejectedAt() + 1 < types.size(); }));
                const std::size_t at = rejectedAt();
                EXPECT_EQ(host.events.texts[at], c.text);
                EXPECT_EQ(host.events.types[at + 1], kShellDisconnected) << "the shell loses the connection";
                EXPECT_EQ(host.events.count(kShellConnected), 0);
                // The same Login again, one check later. The peer stays until
                // the pin has taken the answer: one that leaves at once, with
                // the pin's keep-alive unread, resets the connection, and the
                // pin may hear of the reset before it reads the answer.
                std::unique_ptr<RawConnection> again = logIn(peer);
                EXPECT_TRUE(again);
                ASSERT_TRUE(pumpUntil([&] { return host.events.count(kShellConnected) == 1; }));
              }),
              0)
        << c.answer;
    EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, c.warning)) << c.answer;
  }
}

TEST(OutboundPin, AnOwnerMayDeleteThePinFromInsideItsEvents) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              RawListener peer;
              PinHost host;
              host.events.react = [&](QcfShellEvent& e) {
                if (e.type() == kShellLoginRejected) host.pin.reset();
                return false;
              };
              host.bind(peer.port());
              // The rejection and an element after it arrive in one piece.
              std::unique_ptr<RawConnection> conn =
                  logIn(peer, "<LoginResult Status='401' Message='no'/><Echo Message='after'/>");
              ASSERT_TRUE(pumpUntil([&] { return !host.pin; }));
              EXPECT_TRUE(conn->waitClosed());
              EXPECT_TRUE(host.echoes.messages.empty()) << "nothing is parsed for a pin that is gone";
            }),
            0);
}

TEST(OutboundPin, ReconnectsAfterSilenceButNotBeforeItsFirstByteOrWhenDisabled) {
  const struct {
    const char* name;
    std::int64_t keepAlive;
    bool logIn;
    bool reconnects;
  } cases[] = {
      {"silent after the login", 300 * kMs, true, true},
      {"never a byte received", 300 * kMs, false, false},
      {"silence check disabled", 0, true, false},
  };
  for (const auto& c : cases) {
    test::LogCapture logs;
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl&) {
                RawListener peer;
                PinHost host;
                host.config->KeepAliveInterval = c.keepAlive;
                host.bind(peer.port());
                std::unique_ptr<RawConnection> conn = c.logIn ? logIn(peer) : peer.accept();
                ASSERT_TRUE(conn);
                if (c.logIn) {
                  ASSERT_TRUE(pumpUntil([&] { return host.events.count(kShellConnected) == 1; }));
                }
                const std::size_t before = host.events.types.size();
                // The peer stays silent: the client's keep-alives go unanswered.
                const bool closed = conn->waitClosed(1000);
                EXPECT_EQ(closed, c.reconnects);
                if (!c.reconnects) return;
                EXPECT_EQ(host.events.joined().substr(2 * before), "1,1") << "the shell's, then the pin's";
                EXPECT_TRUE(logIn(peer)) << "connects again one check later";
              }),
              0)
        << c.name;
    EXPECT_EQ(logs.contains(log4cplus::INFO_LOG_LEVEL, "Ldr_SocketConnection: Keep alive check failed: diff: "),
              c.reconnects)
        << c.name;
  }
}

TEST(OutboundPin, AnOutageLongerThanTheSilenceLimitDoesNotKillTheAttemptsToReconnect) {
  test::LogCapture logs;
  int silentBefore = 0;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl&) {
              PinHost host;
              // The port stays the test's while the server is away, so every
              // attempt meets a refusal and no other program's server.
              const test::RefusingPort held;
              auto peer = std::make_unique<RawListener>(held);
              ASSERT_GT(peer->port(), 0);
              host.bind(peer->port());
              std::unique_ptr<RawConnection> conn = logIn(*peer);
              ASSERT_TRUE(pumpUntil([&] { return host.events.count(kShellConnected) == 1; }));
              // The logged-in connection itself may go silent on a loaded
              // machine (the peer says nothing after its answer); only the
              // outage counts here.
              silentBefore = logs.count(log4cplus::INFO_LOG_LEVEL, "Keep alive check failed");
              // The server goes away for three silence limits: every attempt is
              // refused, and twenty at the check period take that long.
              const int refusedBefore = host.events.count(kShellSocketClosed);
              conn->close();
              peer.reset();
              EXPECT_TRUE(pumpUntil([&] { return host.events.count(kShellSocketClosed) >= refusedBefore + 20; }))
                  << host.events.joined();
            }),
            0);
  EXPECT_EQ(logs.count(log4cplus::INFO_LOG_LEVEL, "Keep alive check failed"), silentBefore)
      << "a connect attempt the check has just started cannot have been silent";
}

TEST(OutboundPin, AConnectStillInProgressIsNotDroppedForTheSilenceOfTheConnectionBefore) {
  // A listener whose queue is full holds the pin's next connect in
  // progress (the system tries again after a second), longer than the
  // silence limit counted from the last answer of the connection before.
  test::LogCapture logs;
  int silentBefore = -1;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl&) {
              const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
              sockaddr_in sa{};
              sa.sin_family = AF_INET;
              sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
              ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
              ASSERT_EQ(::listen(lfd, 0), 0);
              socklen_t len = sizeof sa;
              ::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
              auto connectNow = [&] {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
                return fd;
              };
              PinHost host;
              host.bind(ntohs(sa.sin_port));
              int a = -1;
              ASSERT_TRUE(pumpUntil([&] { return (a = ::accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0; }));
              std::string got;
              ASSERT_TRUE(pumpUntil([&] {
                char buf[256];
                const ssize_t n = ::recv(a, buf, sizeof buf, 0);
                if (n > 0) got.append(buf, static_cast<std::size_t>(n));
                return got.find("/>") != std::string::npos;
              }));
              ASSERT_EQ(::send(a, kAccepted, sizeof kAccepted - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof kAccepted - 1));
              ASSERT_TRUE(pumpUntil([&] { return host.events.count(kShellConnected) == 1; }));
              // The connection ends; before the pin tries again the queue fills.
              ::close(a);
              const int queued = connectNow();
              const int waiting = connectNow();
              silentBefore = logs.count(log4cplus::INFO_LOG_LEVEL, "Keep alive check failed");
              pumpFor(900);
              EXPECT_EQ(logs.count(log4cplus::INFO_LOG_LEVEL, "Keep alive check failed"), silentBefore)
                  << "the connect in progress was dropped as silent";
              ::close(queued);
              ::close(waiting);
              ::close(lfd);
            }),
            0);
}

TEST(OutboundPin, DropsTheConnectionOnInputItCannotTakeAndReconnects) {
  ::setenv("ZUR_BINARY_BYTES", "16384", 1);
  const std::string inputs[] = {
      "<Login UserName='peer'/>",                // a Login sent to a client
      "<LoginResult Status='200' Message='OK'<",  // malformed XML
      "~Z",                                       // an escape the stream does not define
      "<Echo Message='&undefined;'/>",            // an entity XML does not define
      "<Echo Message='m'>~B" + std::string(20000, 'b') + "~X</Echo>",  // a body past its limit
  };
  for (const std::string& input : inputs) {
    test::LogCapture logs;
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl&) {
                RawListener peer;
                PinHost host;
                host.bind(peer.port());
                std::unique_ptr<RawConnection> conn = logIn(peer);
                ASSERT_TRUE(pumpUntil([&] { return host.events.count(kShellConnected) == 1; }));
                conn->send(input);
                EXPECT_TRUE(conn->waitClosed());
                // Held until the pin has taken the answer (see above).
                std::unique_ptr<RawConnection> again = logIn(peer);
                EXPECT_TRUE(again) << "the next check connects again";
                ASSERT_TRUE(pumpUntil([&] { return host.events.count(kShellConnected) == 2; }));
              }),
              0)
        << input.substr(0, 64);
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "onRead: ")) << input.substr(0, 64);
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, " peer: 127.0.0.1:")) << "the peer is named";
    if (input.find("~B") != std::string::npos) {
      EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "binary body of more than 16384 bytes (BinaryBytes)"));
    }
  }
  ::unsetenv("ZUR_BINARY_BYTES");
}

// What a connection holds of a record being read is judged as it grows,
// well under the settings' caps: a record that the judge refuses closes the
// connection with its reason at WARN, the next connection is judged afresh,
// and a record that went whole is no longer held.
TEST(OutboundPin, ARecordItsOwnerWillNotHoldClosesTheConnectionWithTheReason) {
  constexpr std::size_t kMost = 64 * 1024;
  std::vector<std::size_t> held;
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl&) {
              RawListener peer;
              PinHost host;
              host.holdCheck = [&](std::size_t bytes) {
                held.push_back(bytes);
                return bytes > kMost ? "a record of " + std::to_string(bytes) + " bytes is too much (TestBytes)."
                                     : std::string();
              };
              // Only the judge closes the connection here: a busy machine
              // may space the record's pieces further apart than the short
              // silence the other tests allow.
              host.config->KeepAliveInterval = 60000 * kMs;
              host.bind(peer.port());
              std::unique_ptr<RawConnection> conn = logIn(peer);
              ASSERT_TRUE(pumpUntil([&] { return host.events.count(kShellConnected) == 1; }));
              // Well within ElementBytes, and never ended.
              conn->send("<Echo Message='" + std::string(4 * kMost, 'm'));
              EXPECT_TRUE(conn->waitClosed());
              std::unique_ptr<RawConnection> again = logIn(peer);
              ASSERT_TRUE(again) << "the next check connects again";
              ASSERT_TRUE(pumpUntil([&] { return host.events.count(kShellConnected) == 2; }));
              held.clear();
              // What it holds is counted as allocated, in each of its
              // copies: a few times its text.
              again->send("<Echo Message='" + std::string(kMost / 8, 'm') + "'/>");
              ASSERT_TRUE(pumpUntil([&] { return host.echoes.messages.size() == 1; }));
              EXPECT_EQ(host.echoes.messages[0].size(), kMost / 8);
              ASSERT_FALSE(held.empty());
              // What stays is what the reader keeps allocated for the next
              // record, within the judge's bound.
              EXPECT_LE(held.back(), kMost) << "the record that went is still held";
            }),
            0);
  std::string warned;
  for (const test::CapturedEvent& e : logs.events())
    if (e.level == log4cplus::WARN_LOG_LEVEL) warned += e.message.substr(0, 300) + "\n";
  EXPECT_NE(warned.find("is too much (TestBytes). peer: 127.0.0.1:"), std::string::npos) << warned;
}

TEST(OutboundPin, ReconnectsAfterEveryOneOfAHundredKillsAndLosesNoEchoSentAfterwards) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              RawListener peer;
              PinHost host;
              host.config->CheckInterval = 10 * kMs;
              int session = 0;
              // The application greets the server every time it is logged in.
              host.events.react = [&](QcfShellEvent& e) {
                if (e.type() == kShellConnected) host.send("hello " + std::to_string(++session));
                return false;
              };
              host.bind(peer.port());
              for (int i = 1; i <= 100; ++i) {
                std::unique_ptr<RawConnection> conn = logIn(peer);
                ASSERT_TRUE(conn) << "kill " << i;
                const std::string greeting = "<Echo Message='hello " + std::to_string(i) + "'/>";
                ASSERT_NE(conn->readUntil(greeting, 5000), "") << "kill " << i;
                // Killed mid-element: the next connection starts a fresh stream.
                conn->send("<Echo Message='cut off");
                conn->reset();
              }
              EXPECT_EQ(session, 100);
              EXPECT_TRUE(host.echoes.messages.empty());
            }),
            0);
  EXPECT_EQ(logs.count(log4cplus::ERROR_LOG_LEVEL, "onRead: "), 0);
}

TEST(OutboundPin, AHandlerRunningANestedLoopKeepsTheRestOfItsChunkIntact) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              RawListener peerA, peerB;
              PinHost a, b;
              a.bind(peerA.port());
              b.bind(peerB.port());
              std::unique_ptr<RawConnection> connA = logIn(peerA);
              std::unique_ptr<RawConnection> connB = logIn(peerB);
              ASSERT_TRUE(pumpUntil([&] { return a.events.count(kShellConnected) + b.events.count(kShellConnected) == 2; }));
              const std::string fromA(5000, 'a'), fromB(5000, 'b');
              // While the first element of A's chunk is handled, B's bytes arrive on the same thread.
              a.echoes.onEcho = [&](const std::string& m) {
                if (m != "nest") return;
                connB->send("<Echo Message='" + fromB + "'/>");
                pumpUntil([&] { return b.echoes.messages.size() == 1; });
              };
              connA->send("<Echo Message='nest'/><Echo Message='" + fromA + "'/>");
              ASSERT_TRUE(pumpUntil([&] { return a.echoes.messages.size() == 2; }));
              EXPECT_TRUE(a.echoes.messages[1] == fromA);
              ASSERT_EQ(b.echoes.messages.size(), 1u);
              EXPECT_TRUE(b.echoes.messages[0] == fromB);
            }),
            0);
}

TEST(OutboundPin, TimingsComeFromTheConnectionConfigUnlessASettingOverridesThem) {
  struct Site final : SocketConnectionSite {
    void onRead(SocketConnection&, const char*, int) override {}
    void onConnected(SocketConnection&) override {}
    void onDisconnected(SocketConnection&, bool) override {}
  } site;
  auto config = [] {
    auto c = newSS_ConnectionConfigRec();
    c->RemoteHost.reset(newSS_RemoteHostRec());
    return c;
  };
  {
    Ldr_SocketConnection defaults(config(), site);
    EXPECT_EQ(defaults.checkPeriodMs(), 8000u);
    EXPECT_EQ(defaults.silenceLimit(), 200000000);
  }
  ::setenv("ZUR_KEEPALIVE_MS", "40", 1);
  ::setenv("ZUR_SILENCE_MS", "120", 1);
  Ldr_SocketConnection shortened(config(), site);
  ::unsetenv("ZUR_KEEPALIVE_MS");
  ::unsetenv("ZUR_SILENCE_MS");
  EXPECT_EQ(shortened.checkPeriodMs(), 40u);
  EXPECT_EQ(shortened.silenceLimit(), 120 * kMs);

  auto noHost = newSS_ConnectionConfigRec();
  Ldr_SocketConnection missing(std::move(noHost), site);
  EXPECT_EQ(test::raisedText([&] { missing.start(); }), "config->RemoteHost.get()");
}

TEST(OutboundPin, RetriesAFailedConnectAtTheReconnectPeriod) {
  ::setenv("ZUR_RECONNECT_MS", "30", 1);
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              PinHost host;
              host.config->CheckInterval = 10000 * kMs;
              const test::RefusingPort nobody;
              host.bind(nobody.port());
              EXPECT_TRUE(pumpUntil([&] { return host.events.count(kShellSocketClosed) >= 3; }, 5000))
                  << host.events.joined();
              // Each attempt: the shell's 1, connecting, the failure.
              EXPECT_EQ(host.events.joined().substr(0, 13), "1,4,1,3,1,4,1");
            }),
            0);
  ::unsetenv("ZUR_RECONNECT_MS");
}

}  // namespace
}  // namespace ks
