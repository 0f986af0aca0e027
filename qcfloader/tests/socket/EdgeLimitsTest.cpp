// The limits a socket server puts on each connection, each shown with small
// values from the settings: the offending connection is closed with an ERROR
// line naming the peer and the setting, while a client that keeps to the
// rules on the same server keeps its login and its echoes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "qcfloader/interpreter/QcfLoaderSvc.h"
#include "qcfloader/settings/LoaderSettings.h"
#include "qcfloader/tests/LoaderTestSupport.h"
#include "qcfloader/tests/socket/SocketTestSupport.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using ltest::exec;
using stest::pumpFor;
using stest::pumpUntil;
using stest::echoPassword;
using stest::echoUser;
using stest::kOk;
using stest::RawConnection;

// Sets ZUR_<NAME> for the test's lifetime; the server reads its limits when
// a connection is accepted.
class ScopedSetting {
 public:
  ScopedSetting(const char* environment, const std::string& value) : name_(environment) {
    ::setenv(environment, value.c_str(), 1);
  }
  ~ScopedSetting() { ::unsetenv(name_); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  const char* name_;
};

std::string echoLogin(const std::string& password = echoPassword()) {
  return "<Login UserName='" + echoUser() + "' Password='" + password + "' Pin='Echo'/>";
}
const char kWrong[] = "<LoginResult Status='401' Message='Incorrect user name or password'/>";

// The echo test's server on two shells that both serve the pin "Echo", so
// a good client and an offender can both be logged in.
int openEchoServer(QcfLoaderCtrl& c) {
  exec(c, R"(<CreateService Class="BasicTest" Name="BT1"/><CreateService Class="BasicTest" Name="BT2"/>
             <OpenShell Name="One"/><OpenShell Name="Two"/>
             <ShellConnect Shell="One"><Endpoint Service="BT1" Endpoint="SvrCtrl"/></ShellConnect>
             <ShellConnect Shell="Two"><Endpoint Service="BT2" Endpoint="SvrCtrl"/></ShellConnect>
             <OpenSocketServer Name="S">
               <ListenTo Port="0" Name="L"/>
               <BindInbound Shell="One" Pin="Echo"/>
               <BindInbound Shell="Two" Pin="Echo"/>
             </OpenSocketServer>)");
  return c.loaderSvc().socketServerPort("S", "L");
}

std::unique_ptr<RawConnection> loggedIn(int port) {
  auto raw = RawConnection::connectTo(port);
  if (!raw) return nullptr;
  raw->send(echoLogin());
  EXPECT_EQ(raw->readUntil("/>"), kOk);
  return raw;
}

bool echoes(RawConnection& raw, const std::string& text) {
  raw.send("<Echo Message='" + text + "'/>");
  return !raw.readUntil("<Echo Message='" + text + "==process by server=='/>").empty();
}

// "127.0.0.1:<port>" of the client end, as the server names its peer.
std::string peerOf(const RawConnection& raw) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(raw.fd(), reinterpret_cast<sockaddr*>(&sa), &len);
  return "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
}

bool loggedError(const test::LogCapture& logs, const std::string& peer, const std::string& setting) {
  for (const auto& e : logs.events())
    if (e.level == log4cplus::ERROR_LOG_LEVEL && e.message.find(peer) != std::string::npos &&
        e.message.find(setting) != std::string::npos)
      return true;
  return false;
}

TEST(NetworkEdge, ARecordPastTheElementLimitClosesOnlyItsConnection) {
  ScopedSetting before("ZUR_ELEMENT_BYTES_BEFORE_LOGIN", "1024");
  ScopedSetting after("ZUR_ELEMENT_BYTES", "8192");
  ScopedSetting binary("ZUR_BINARY_BYTES", "16384");
  test::LogCapture logs;
  const std::string big(20000, 'a');
  struct Case {
    const char* what;
    bool login;
    std::string bytes;
    const char* setting;
  };
  const Case cases[] = {
      {"attribute before login", false, "<Login Pin='Echo' UserName='" + big + "'/>", "ElementBytesBeforeLogin"},
      {"attribute that never ends", false, "<Login Pin='" + big, "ElementBytesBeforeLogin"},
      {"text before login", false, "<Unknown>" + big, "ElementBytesBeforeLogin"},
      {"record after login", true, "<Echo Message='" + big + "'/>", "ElementBytes"},
      {"binary body before login", false, "<Login Pin='Echo'>~B" + big + "~X</Login>", "ElementBytesBeforeLogin"},
      {"binary body after login", true, "<Echo Message='m'>~B" + big + "~X</Echo>", "BinaryBytes"},
      {"binary block that never ends", true, "<Echo Message='m'>~B" + big + big, "BinaryBytes"},
  };
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              const int port = openEchoServer(c);
              auto good = loggedIn(port);
              ASSERT_TRUE(good);
              // Past the limit before login, within the one after it.
              ASSERT_TRUE(echoes(*good, std::string(2000, 'g')));
              for (const Case& k : cases) {
                auto bad = k.login ? loggedIn(port) : RawConnection::connectTo(port);
                ASSERT_TRUE(bad);
                bad->send(k.bytes);
                EXPECT_TRUE(bad->waitClosed()) << k.what;
                EXPECT_TRUE(loggedError(logs, peerOf(*bad), k.setting)) << k.what;
                EXPECT_TRUE(echoes(*good, k.what)) << k.what;
              }
            }),
            0);
}

TEST(NetworkEdge, ConnectionsWithoutLoginOrGoneSilentAreClosed) {
  ScopedSetting timeout("ZUR_LOGIN_TIMEOUT_MS", "300");
  ScopedSetting silence("ZUR_SILENCE_MS", "600");
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              const int port = openEchoServer(c);
              auto good = loggedIn(port);
              auto idle = RawConnection::connectTo(port);
              auto silent = loggedIn(port);
              ASSERT_TRUE(good && idle && silent);
              int n = 0;
              auto closed = [&](RawConnection& raw) {
                return pumpUntil([&] {
                  // The good client speaks well within the silence limit.
                  EXPECT_TRUE(echoes(*good, "still here " + std::to_string(++n)));
                  return raw.waitClosed(50);
                });
              };
              EXPECT_TRUE(closed(*idle));
              EXPECT_TRUE(loggedError(logs, peerOf(*idle), "LoginTimeoutMs"));
              EXPECT_TRUE(closed(*silent));
              EXPECT_TRUE(loggedError(logs, peerOf(*silent), "SilenceMs"));
              // The pin the silent peer held is free again.
              auto next = loggedIn(port);
              EXPECT_TRUE(next && echoes(*next, "rightful client"));
              EXPECT_TRUE(echoes(*good, "last"));
            }),
            0);
}

TEST(NetworkEdge, FailedLoginsAreWarnedThrottledAndEndTheConnection) {
  ScopedSetting failures("ZUR_LOGIN_FAILURES", "2");
  ScopedSetting backoff("ZUR_LOGIN_BACKOFF_MS", "20");
  // A long ceiling: the server forgets an address's failures after twice
  // it, and they must still be there when the next connection comes, however
  // late a loaded machine runs the test.
  ScopedSetting backoffMax("ZUR_LOGIN_BACKOFF_MAX_MS", "5000");
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              const int port = openEchoServer(c);
              auto good = loggedIn(port);
              ASSERT_TRUE(good);
              auto guesser = RawConnection::connectTo(port);
              ASSERT_TRUE(guesser);
              // Pipelined: the second waits for the address's back-off,
              // the third is never looked at.
              guesser->send(echoLogin("guess1") + echoLogin("guess2") + echoLogin());
              EXPECT_EQ(guesser->readUntil("/>"), kWrong);
              EXPECT_EQ(guesser->readUntil("/>"), kWrong);
              EXPECT_TRUE(guesser->waitClosed());
              EXPECT_EQ(guesser->takeReceived(), "");
              EXPECT_EQ(logs.count(log4cplus::WARN_LOG_LEVEL, "Login rejected: pin: Echo, shell: Two, peer: " +
                                                                  peerOf(*guesser)),
                        2);
              EXPECT_TRUE(loggedError(logs, peerOf(*guesser), "LoginFailures"));
              EXPECT_TRUE(echoes(*good, "undisturbed"));

              // An address that keeps failing waits longer for each answer.
              ScopedSetting longBackoff("ZUR_LOGIN_BACKOFF_MS", "60000");
              ScopedSetting longMax("ZUR_LOGIN_BACKOFF_MAX_MS", "60000");
              auto next = RawConnection::connectTo(port);
              ASSERT_TRUE(next);
              next->send(echoLogin());
              EXPECT_EQ(next->readUntil("/>", 300), "") << "held back";
              EXPECT_TRUE(echoes(*good, "still undisturbed"));
            }),
            0);
}

// Sends what the connection takes within `ms`, pumping meanwhile; the
// bytes taken.
std::size_t sendWhatFits(RawConnection& raw, const std::string& bytes, int ms) {
  std::size_t off = 0;
  pumpUntil(
      [&] {
        while (off < bytes.size()) {
          const ssize_t n = ::send(raw.fd(), bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
          if (n <= 0) return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
          off += static_cast<std::size_t>(n);
        }
        return true;
      },
      ms);
  return off;
}

TEST(NetworkEdge, UnsentOutputStopsReadingAndPastTheCapClosesTheConnection) {
  // A peer that asks for answers and reads none: whatever the system's
  // buffers do not hold piles up in the server's queue. The requests outgrow
  // the buffers a loopback connection starts with (a few MB), which stay
  // untouched.
  constexpr int kRequests = 60;
  const std::string request = "<Echo Message='" + std::string(200000, 'm') + "'/>";
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += request;
  const std::string answer = "==process by server=='/>";
  struct Case {
    const char* high;
    bool closed;
  };
  for (const Case k : {Case{"16384", false}, Case{"0", true}}) {
    ScopedSetting high("ZUR_SEND_QUEUE_HIGH_BYTES", k.high);
    ScopedSetting max("ZUR_SEND_QUEUE_MAX_BYTES", "300000");
    test::LogCapture logs;
    EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
                const int port = openEchoServer(c);
                auto good = loggedIn(port);
                auto slow = loggedIn(port);
                ASSERT_TRUE(good && slow);
                // The system's buffers are left as they are: a receive buffer
                // made tiny stays a tiny window on loopback, and the answers
                // then crawl out on the zero-window probe's timer.
                const std::size_t sent = sendWhatFits(*slow, requests, 2000);
                EXPECT_TRUE(echoes(*good, "meanwhile")) << k.high;
                if (k.closed) {
                  EXPECT_TRUE(slow->waitClosed()) << "without a high-water mark the queue passes the cap";
                  EXPECT_TRUE(loggedError(logs, peerOf(*slow), "SendQueueMaxBytes"));
                  return;
                }
                EXPECT_LT(sent, requests.size()) << "the server stopped reading";
                // Every whole request is answered once the peer reads.
                const std::size_t whole = sent / request.size();
                for (std::size_t i = 0; i < whole; ++i) ASSERT_NE(slow->readUntil(answer), "") << "answer " << i;
                EXPECT_FALSE(loggedError(logs, peerOf(*slow), "SendQueueMaxBytes"));
                slow->send(requests.substr(sent, request.size() - sent % request.size()));
                ASSERT_NE(slow->readUntil(answer), "") << "the request cut in two";
                EXPECT_TRUE(echoes(*slow, "drained"));
              }),
              0);
  }
}

TEST(NetworkEdge, APeerThatStopsReadingIsClosedForThatAndNotCalledSilent) {
  // It keeps sending, the server stops reading it at the high-water mark,
  // and no byte of it is read meanwhile: that is not silence.
  ScopedSetting high("ZUR_SEND_QUEUE_HIGH_BYTES", "16384");
  ScopedSetting max("ZUR_SEND_QUEUE_MAX_BYTES", "1000000000");
  // Long enough that the good client, busy on a loaded machine, is not
  // silent for it.
  ScopedSetting silence("ZUR_SILENCE_MS", "3000");
  const std::string request = "<Echo Message='" + std::string(200000, 'm') + "'/>";
  std::string requests;
  for (int i = 0; i < 60; ++i) requests += request;
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              const int port = openEchoServer(c);
              auto good = loggedIn(port);
              auto deaf = loggedIn(port);
              ASSERT_TRUE(good && deaf);
              std::size_t sent = sendWhatFits(*deaf, requests, 300);
              EXPECT_LT(sent, requests.size()) << "the server stopped reading";
              // Its close is seen in the server's log: a peer that reads
              // nothing cannot see its connection end.
              int n = 0;
              EXPECT_TRUE(pumpUntil([&] {
                EXPECT_TRUE(echoes(*good, "still here " + std::to_string(++n)));
                // It goes on sending whatever the server takes.
                const std::size_t at = sent % requests.size();
                const ssize_t more =
                    ::send(deaf->fd(), requests.data() + at, requests.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (more > 0) sent += static_cast<std::size_t>(more);
                return loggedError(logs, peerOf(*deaf), "closing the connection");
              }));
              EXPECT_TRUE(loggedError(logs, peerOf(*deaf), "the peer stopped reading"));
              EXPECT_TRUE(
                  loggedError(logs, peerOf(*deaf), "(SendQueueHighBytes) for the limit (SilenceMs) of 3000 ms"));
              EXPECT_FALSE(loggedError(logs, peerOf(*deaf), "silent past the limit"));
              EXPECT_TRUE(echoes(*good, "last"));
            }),
            0);
}

TEST(NetworkEdge, PeerTextIsLoggedWithControlCharactersEscaped) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl& c) {
              const int port = openEchoServer(c);
              auto raw = RawConnection::connectTo(port);
              ASSERT_TRUE(raw);
              raw->send("<Login Pin='x&#10;ERROR forged line&#13;&#127;' UserName='u' Password='p'/>");
              EXPECT_TRUE(raw->waitClosed()) << "an unknown pin ends the connection";
            }),
            0);
  EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "x\\nERROR forged line\\r\\x7f"));
  for (const auto& e : logs.events()) {
    EXPECT_EQ(e.message.find('\n'), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find('\x7f'), std::string::npos) << e.message;
  }
}

}  // namespace
}  // namespace ks
