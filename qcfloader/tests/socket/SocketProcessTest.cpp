// Two programs over loopback: the script runner serving the echo test's
// socket server in one process and its client pins in others.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/Process.h"
#include "qcfloader/settings/LoaderSettings.h"
#include "testsupport/AlikeLines.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/Eventually.h"
#include "testsupport/LoopbackRelay.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

std::string dirOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The test program sits in the build root; sources are named relative to it
// when the compiler was given relative paths.
std::string buildRoot() { return dirOf(win::GetModuleFileName()); }
std::string samples() {
  const std::string here = __FILE__;
  const std::string tests = here[0] == '/' ? dirOf(here) : buildRoot() + "/" + dirOf(here);
  return tests + "/../../../tools/samples/tests";
}

// The echo server's line naming the port the system gave its listener.
constexpr char kListening[] = "listener Main listens on 127.0.0.1:";

// A running script runner whose output goes to a file; killed on destruction.
// `shellPrefix` runs in the shell that starts it (a resource limit, say).
class Runner {
 public:
  Runner(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
         const std::string& shellPrefix = "")
      : log_(dir + "/" + name + ".log") {
    std::vector<std::string> argv = {"/bin/sh", "-c", shellPrefix + "exec \"$0\" \"$@\" >\"$LOGFILE\" 2>&1",
                                     buildRoot() + "/tools/qcfmain"};
    argv.insert(argv.end(), args.begin(), args.end());
    ::setenv("LOGFILE", log_.c_str(), 1);
    process_ = win::CreateProcess(argv, 0);
    ::unsetenv("LOGFILE");
  }
  ~Runner() {
    if (!process_) return;
    win::TerminateProcess(*process_, 1);
    win::WaitForSingleObject(*process_, 10000);
  }
  bool started() const { return process_ != nullptr; }
  bool running() const { return process_ && win::WaitForSingleObject(*process_, 0) == win::WAIT_TIMEOUT; }
  std::string output() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int count(const std::string& text) const {
    const std::string out = output();
    int n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
  // How many lines holding `text` the runner logged, those its console
  // thinned out and counted among them: a line repeated fast is kept a few
  // times a second, the rest told by a count that may come a second later.
  std::uint64_t logged(const std::string& text) const { return test::alikeLines(output(), text).total(); }
  // The port this server said it listens on, or 0 when it has not within
  // the time a sanitized start on a loaded machine may take.
  int listeningPort() const {
    int port = 0;
    test::eventually([&] { return (port = test::portSaid(output(), kListening)) > 0; }, std::chrono::seconds(60));
    return port;
  }
  bool waitFor(const std::string& text, int timeoutMs = 20000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (count(text) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string log_;
  std::unique_ptr<win::Process> process_;
};

constexpr int kSilenceMs = 3000;

class SocketProcesses : public test::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access((buildRoot() + "/tools/qcfmain").c_str(), X_OK), 0) << "the script runner is built";
    ASSERT_EQ(::access((samples() + "/echo-server.xml").c_str(), R_OK), 0) << samples();
    // Shortened timings for every program started from here on: keep-alives
    // ten a second, and a silence limit far past any stall of a loaded,
    // sanitized run, which would reconnect as a silent peer would.
    ::setenv("ZUR_KEEPALIVE_MS", "100", 1);
    ::setenv("ZUR_SILENCE_MS", std::to_string(kSilenceMs).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZUR_KEEPALIVE_MS");
    ::unsetenv("ZUR_SILENCE_MS");
  }

  // The server binds port 0 and says which port it got (listeningPort()).
  std::unique_ptr<Runner> server(const std::string& name = "server", const std::string& shellPrefix = "",
                                 const std::string& script = samples() + "/echo-server.xml") {
    return std::make_unique<Runner>(dir_.string(), name,
                                    std::vector<std::string>{"-d", "port=0", "-p", script, "-m", "echo.server"},
                                    shellPrefix);
  }
  std::unique_ptr<Runner> client(const std::string& name, int port, const std::string& pin,
                                 const std::string& password) {
    const std::string user = Settings::value(settings::kEchoTestUser).value_or("");
    return std::make_unique<Runner>(
        dir_.string(), name,
        std::vector<std::string>{"-d", "port=" + std::to_string(port), "-d", "pin=" + pin, "-d", "user=" + user, "-d",
                                 "loginPassword=" + password, "-p", samples() + "/echo-client.xml", "-m",
                                 "echo.client"});
  }

};

TEST_F(SocketProcesses, ClientAndServerLogInEchoAndStayConnectedPastManyKeepAlives) {
  const std::string password = Settings::value(settings::kEchoTestPassword).value_or("");
  auto srv = server();
  ASSERT_TRUE(srv->started());
  const int port = srv->listeningPort();
  ASSERT_GT(port, 0) << srv->output();

  // Through a relay that counts the server's answers to the client's keep-alives.
  test::LoopbackRelay relay(port, "<Sx0Ack/>");
  ASSERT_GT(relay.port(), 0);
  auto cli = client("client", relay.port(), "Echo", password);
  ASSERT_TRUE(cli->waitFor("Client: received: <Echo Message='First message==process by server=='/>"))
      << cli->output() << srv->output();
  EXPECT_TRUE(srv->waitFor("Server: <Echo Message='First message'/>")) << srv->output();

  // Forty keep-alives answered: the client sends one a tenth of a second at
  // most, so the link has carried nothing else for longer than a silence
  // limit. One login, no reconnect.
  const std::uint64_t answered = relay.counted();
  EXPECT_TRUE(test::eventually([&] { return relay.counted() >= answered + 40; }, std::chrono::seconds(120)))
      << relay.counted() - answered << " keep-alives answered\n" << cli->output();
  EXPECT_EQ(relay.connections(), 1);
  EXPECT_EQ(cli->count("handleEvent: CONNECTED"), 1) << cli->output();
  EXPECT_EQ(cli->count("Keep alive check failed"), 0) << cli->output();
  EXPECT_EQ(srv->count("Server.handleEvent(): CONNECTED"), 1) << srv->output();
  EXPECT_EQ(cli->count(password), 0) << "the password never shows in a log";

  // The pin is taken: another client is told so, and keeps trying.
  auto busy = client("busy", port, "Echo", password);
  EXPECT_TRUE(busy->waitFor("Login rejected: status: 501, reason: Specified pin is busy")) << busy->output();
  // A wrong password gets the endpoint's reason.
  auto wrong = client("wrong", port, "Spare", "not the password");
  EXPECT_TRUE(wrong->waitFor("Login rejected: status: 401, reason: Incorrect user name or password"))
      << wrong->output();
  EXPECT_EQ(cli->count("Keep alive check failed"), 0) << cli->output();
}

// A plain system connection to the port, still connecting: past the
// listener's backlog the system goes on trying in the background.
int connectRaw(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 || errno == EINPROGRESS) return fd;
  ::close(fd);
  return -1;
}

// Whether the peer ended the connection before `end`.
bool endedByPeer(int fd, std::chrono::steady_clock::time_point end) {
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
  }
  return false;
}

TEST_F(SocketProcesses, AServerOutOfDescriptorsClosesConnectionsThatNeverLogInAndGoesOnServing) {
  // More connections than the server has descriptors, none logging in: it
  // accepts while it keeps a reserve for its own files, pauses accepting
  // meanwhile, and closes each for its login time-out as it comes. A process
  // left without a descriptor cannot read its settings, and under the
  // sanitizers cannot even check a virtual call (their memory probe needs
  // one): it reported a live socket as freed and died.
  // Long enough for the connections to pile up however slowly they are taken.
  ::setenv("ZUR_LOGIN_TIMEOUT_MS", "2000", 1);
  ::setenv("ZUR_ACCEPT_BACKOFF_MS", "50", 1);
  // A backlog that holds every connection, so each is connected at once and
  // waits only for the server to take it.
  std::ifstream in(samples() + "/echo-server.xml");
  std::stringstream text;
  text << in.rdbuf();
  std::string script = text.str();
  const std::string listen = "Name=\"Main\"/>";
  ASSERT_NE(script.find(listen), std::string::npos);
  script.replace(script.find(listen), listen.size(), "Name=\"Main\" Backlog=\"200\"/>");
  const std::string scriptFile = dir_.string() + "/echo-server-backlog.xml";
  std::ofstream(scriptFile) << script;
  auto srv = server("server", "ulimit -n 64 && ", scriptFile);
  ::unsetenv("ZUR_LOGIN_TIMEOUT_MS");
  ::unsetenv("ZUR_ACCEPT_BACKOFF_MS");
  ASSERT_TRUE(srv->started());
  const int port = srv->listeningPort();
  ASSERT_GT(port, 0) << srv->output();
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) {
    const int fd = connectRaw(port);
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_TRUE(srv->waitFor("accept() failed: 10024")) << "the server ran out of descriptors\n" << srv->output();
  // Every one is closed in time, however many the server could take at once.
  int closedCount = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int fd : idle) {
    if (srv->running() && endedByPeer(fd, end)) ++closedCount;
    ::close(fd);
  }
  EXPECT_TRUE(srv->running()) << srv->output();
  EXPECT_EQ(closedCount, static_cast<int>(idle.size()));
  EXPECT_GE(srv->count("no login within the limit (LoginTimeoutMs)"), 1) << srv->output();
  EXPECT_EQ(srv->count("runtime error"), 0) << srv->output();
  EXPECT_EQ(srv->count("AddressSanitizer"), 0) << srv->output();
  // And a client that logs in is served.
  const std::string password = Settings::value(settings::kEchoTestPassword).value_or("");
  auto cli = client("client", port, "Echo", password);
  EXPECT_TRUE(cli->waitFor("Client: received: <Echo Message='First message==process by server=='/>"))
      << cli->output() << srv->output();
}

// Each restart is a new server the client must find again and greet; a few
// show that as well as many would, and each costs a sanitized process's
// start.
TEST_F(SocketProcesses, AClientReconnectsToAServerKilledTenTimesAndEveryGreetingIsAnswered) {
  constexpr int kKills = 10;
  const std::string password = Settings::value(settings::kEchoTestPassword).value_or("");
  // Each server takes a port of its own. The client keeps one, which the
  // test holds: a relay there stands for the server of the moment, and while
  // there is none the client is refused. A port a killed server let go could
  // be taken by another program's server, which the client would then greet.
  const test::RefusingPort held;
  ASSERT_GT(held.port(), 0);
  ::setenv("ZUR_RECONNECT_MS", "20", 1);
  auto cli = client("client", held.port(), "Echo", password);
  ::unsetenv("ZUR_RECONNECT_MS");
  const std::string answer = "Client: received: <Echo Message='First message==process by server=='/>";
  for (int i = 1; i <= kKills; ++i) {
    auto srv = server("server" + std::to_string(i));
    ASSERT_TRUE(srv->started());
    const int port = srv->listeningPort();
    ASSERT_GT(port, 0) << srv->output();
    test::LoopbackRelay relay(port, "", &held);
    // The greeting the client sends after each reconnect gets its answer,
    // then the server goes while the client keeps talking. A sanitized
    // server's start on a machine loaded past its cores has taken over 20 s.
    test::eventually([&] { return cli->logged(answer) >= static_cast<std::uint64_t>(i); }, std::chrono::seconds(60));
    ASSERT_EQ(cli->logged(answer), static_cast<std::uint64_t>(i)) << "kill " << i << "\n" << srv->output();
  }
  // The client's output says why, should a connection have been made twice.
  EXPECT_TRUE(
      test::eventually([&] { return cli->logged("handleEvent: CONNECTED") >= kKills; }, std::chrono::seconds(20)));
  EXPECT_EQ(cli->logged("handleEvent: CONNECTED"), static_cast<std::uint64_t>(kKills)) << cli->output();
}

}  // namespace
}  // namespace ks
