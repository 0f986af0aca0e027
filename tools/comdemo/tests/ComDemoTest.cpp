// The demo pair as separate processes: activation by ProgID starts the
// server, calls with every argument kind cross, an event handler calls back
// into the server from inside the event, a page function behind the client
// site is called from the server, two clients share one server, a client
// stopped inside an event stalls no other client, and a client killed with
// SIGKILL leaves the server's lock count at zero so it ends after its idle
// time. Each test has its own runtime folder and registry, so tests never
// meet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/com/Guid.h"
#include "platform/com/remoting/Wire.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"

namespace ks::test {
namespace {

class ComDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string run = temp_.path("run");
    ::mkdir(run.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("ZUR_REGISTRY_DIR", temp_.path("registry").c_str(), 1);
    ::setenv("ZUR_IDLE_SHUTDOWN_MS", "300", 1);
    ::setenv("ZUR_COM_ACTIVATION_TIMEOUT_MS", "20000", 1);
    ChildProgram reg(besideTestProgram("com-demo-server"), {"-RegServer", "--log", serverLog()}, temp_.path("reg.out"));
    ASSERT_EQ(reg.waitExit(20000), 0) << reg.output();
  }

  std::string serverLog() const { return temp_.path("server.log"); }
  std::string serverOutput() const { return temp_.get("server.log"); }
  int serverCount(const std::string& text) const {
    const std::string out = serverOutput();
    int n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
  std::optional<int> serverPid() const {
    const std::string out = serverOutput();
    const auto at = out.find("started pid ");
    if (at == std::string::npos) return std::nullopt;
    return std::stoi(out.substr(at + 12));
  }

  std::unique_ptr<ChildProgram> client(const std::string& mode, const std::string& name) {
    return std::make_unique<ChildProgram>(besideTestProgram("com-demo-client"), std::vector<std::string>{mode},
                                          temp_.path(name));
  }

  // Every test ends with the server gone, so none outlives its test.
  void expectServerEndsAlone() {
    EXPECT_TRUE(eventually([&] { return serverCount("idle exit") == 1; })) << serverOutput();
    if (auto pid = serverPid()) {
      EXPECT_TRUE(eventually([&] { return ::kill(*pid, 0) != 0; })) << "the server process is still there";
    }
  }

  void TearDown() override {
    if (auto pid = serverPid(); pid && serverCount("idle exit") == 0) ::kill(*pid, SIGKILL);
  }

  TempDir temp_{"ks-comdemo"};
};

TEST_F(ComDemo, ActivationByProgIdStartsTheServerAndCallsCarryEveryArgumentKind) {
  auto c = client("calls", "calls.out");
  ASSERT_EQ(c->waitExit(30000), 0) << c->output() << serverOutput();
  const std::string out = c->output();
  for (const char* line : {"echo EMPTY -> EMPTY ok", "echo NULL -> NULL ok", "echo I4 42 -> I4 42 ok",
                           "echo R8 2.500000 -> R8 2.500000 ok", "echo BSTR h\xC3\xA9llo -> BSTR h\xC3\xA9llo ok",
                           "echo BOOL true -> BOOL true ok", "echo DISPATCH -> DISPATCH ok",
                           "describe BSTR text|-3|0.5|true|note from the client ref I4 6 S_OK",
                           "coerced BSTR t|7|1.25|true|null S_OK", "mismatch DISP_E_TYPEMISMATCH at 4",
                           "fail E_INVALIDARG ComDemo: failed on purpose", "server locks I4 1"})
    EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\n" << out;
  EXPECT_EQ(serverCount("serving"), 1);
  expectServerEndsAlone();
}

TEST_F(ComDemo, AnEventHandlerCallsBackIntoTheServerFromInsideTheEvent) {
  auto c = client("events", "events.out");
  ASSERT_EQ(c->waitExit(30000), 0) << c->output() << serverOutput();
  const std::string out = c->output();
  for (const char* line : {"advise S_OK cookie 1", "event I4 1 BSTR first touch I4 1 S_OK", "fired I4 0 S_OK",
                           "event I4 2 BSTR second touch I4 2 S_OK", "same event object yes", "unadvise S_OK"})
    EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\n" << out;
  expectServerEndsAlone();
}

// One sink advised again and again: past the bound of the server's
// connection point Advise fails, the client is told why across the
// connection, the server says so once, and what was advised still gets
// its event.
TEST_F(ComDemo, AdvisePastTheConnectionPointsBoundIsRefusedAndTheClientToldWhy) {
  ::setenv("ZUR_COM_SINKS", "3", 1);
  auto c = client("sinks", "sinks.out");
  ::unsetenv("ZUR_COM_SINKS");
  ASSERT_EQ(c->waitExit(30000), 0) << c->output() << serverOutput();
  const std::string out = c->output();
  for (const char* line : {"advised 3 then CONNECT_E_ADVISELIMIT: This connection point holds 3 sinks, the most it "
                           "may (ComSinks); unadvise one before advising another.",
                           "event I4 1 BSTR to all touch I4 3 S_OK", "unadvised 3"})
    EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\n" << out;
  EXPECT_EQ(serverCount("gets CONNECT_E_ADVISELIMIT: the connection point holds 3 sinks, the limit (ComSinks)"), 1)
      << serverOutput();
  expectServerEndsAlone();
}

TEST_F(ComDemo, TheServerCallsThePageFunctionBehindTheClientSite) {
  auto c = client("page", "page.out");
  ASSERT_EQ(c->waitExit(30000), 0) << c->output() << serverOutput();
  const std::string out = c->output();
  for (const char* line : {"site S_OK", "page function onEvent called with hi", "page result BSTR page says hi S_OK",
                           "same site yes"})
    EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\n" << out;
  expectServerEndsAlone();
}

TEST_F(ComDemo, ClientsAtOnceShareOneServer) {
  // The holder keeps the server up however slowly the others start.
  auto holder = client("hold", "hold.out");
  ASSERT_TRUE(holder->waitFor("holding", 30000)) << holder->output() << serverOutput();
  auto a = client("events", "a.out");
  auto b = client("calls", "b.out");
  EXPECT_EQ(a->waitExit(30000), 0) << a->output();
  EXPECT_EQ(b->waitExit(30000), 0) << b->output();
  EXPECT_TRUE(a->has("same event object yes")) << a->output();
  EXPECT_TRUE(b->has("calls done")) << b->output();
  EXPECT_EQ(serverCount("serving"), 1) << serverOutput();
  holder.reset();
  expectServerEndsAlone();
}

// What the watching client said last: calls made, its slowest answer,
// events taken.
struct Watched {
  long touches = 0;
  long worstMs = 0;
  long events = 0;
};

Watched watched(const ChildProgram& watcher) {
  const std::string out = watcher.output();
  Watched w;
  const auto at = out.rfind("watch touches ");
  if (at != std::string::npos)
    std::sscanf(out.c_str() + at, "watch touches %ld worst %ld ms events %ld", &w.touches, &w.worstMs, &w.events);
  return w;
}

TEST_F(ComDemo, AClientStoppedInsideAnEventStallsNoOtherClientAndIsServedOnceContinued) {
  auto watcher = client("watch", "watch.out");
  ASSERT_TRUE(watcher->waitFor("watching", 30000)) << watcher->output() << serverOutput();
  auto stalled = client("stall", "stall.out");
  ASSERT_TRUE(stalled->waitFor("stopping", 30000)) << stalled->output() << serverOutput();
  // The server's event call now waits on the stopped client for the whole
  // stop; the watcher's calls and its own events go on meanwhile.
  ASSERT_TRUE(eventually([&] { return watched(*watcher).touches > 0; }));
  const Watched before = watched(*watcher);
  const auto start = std::chrono::steady_clock::now();
  Watched during;
  eventually([&] {
    during = watched(*watcher);
    return during.touches - before.touches >= 10 && during.events - before.events >= 10;
  });
  const auto stopMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(during.touches - before.touches, 10) << watcher->output() << serverOutput();
  EXPECT_GE(during.events - before.events, 10) << "the pulses, 20 a second, stopped";
  EXPECT_LT(during.worstMs, 2500) << "an answer waited for much of the stop";
  std::printf("watcher: %ld calls and %ld events in %lld ms of the stop, slowest answer %ld ms\n",
              during.touches - before.touches, during.events - before.events, static_cast<long long>(stopMs),
              during.worstMs);
  RecordProperty("watcherSlowestAnswerMs", static_cast<int>(during.worstMs));

  ASSERT_TRUE(stalled->signal(SIGCONT));
  EXPECT_EQ(stalled->waitExit(30000), 0) << stalled->output() << serverOutput();
  EXPECT_TRUE(stalled->has("continued")) << stalled->output();
  EXPECT_TRUE(stalled->has("fired I4 0 S_OK")) << "its event call was answered: " << stalled->output();
  EXPECT_EQ(serverCount("WARN"), 0) << serverOutput();
  watcher.reset();
  expectServerEndsAlone();
}

TEST_F(ComDemo, AKilledClientsReferencesAreReleasedAndTheServerIdlesOut) {
  auto other = client("hold", "other.out");
  ASSERT_TRUE(other->waitFor("holding", 30000)) << other->output() << serverOutput();
  auto c = client("hold", "hold.out");
  ASSERT_TRUE(c->waitFor("holding, server locks I4 2", 30000)) << c->output() << serverOutput();
  c.reset();  // SIGKILL
  ASSERT_TRUE(eventually([&] { return serverCount("locks 1") >= 2; })) << serverOutput();
  // The server says which client went, and what of it was let go.
  EXPECT_EQ(serverCount("INFO  com: the client "), 1) << serverOutput();
  EXPECT_EQ(serverCount(" (com-demo-client) "), 1) << serverOutput();
  EXPECT_EQ(serverCount("; objects it held, now released: 1"), 1) << serverOutput();
  // One client left: the server keeps serving it past its idle time.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(serverCount("idle exit"), 0);
  other.reset();
  EXPECT_TRUE(eventually([&] { return serverCount("locks 0") == 1; })) << serverOutput();
  expectServerEndsAlone();
}

TEST_F(ComDemo, AServerThatDiesFailsTheClientsCallsAndNotTheClient) {
  auto c = client("outlive", "outlive.out");
  ASSERT_TRUE(c->waitFor("ready", 30000)) << c->output() << serverOutput();
  const auto pid = serverPid();
  ASSERT_TRUE(pid);
  ::kill(*pid, SIGKILL);
  EXPECT_EQ(c->waitExit(20000), 0) << c->output();
  EXPECT_TRUE(c->has("call failed RPC_E_DISCONNECTED")) << c->output();
  EXPECT_TRUE(c->has("server locks EMPTY")) << c->output();
}

// A raw connection to the demo server's socket, to send what no proxy would.
class RawPeer {
 public:
  explicit RawPeer(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawPeer() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool trySend(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  void sendBytes(const std::string& bytes) { ASSERT_TRUE(trySend(bytes)); }
  bool trySendMessage(const com::remoting::WireMessage& m) {
    std::string frame;
    com::remoting::encodeMessage(m, frame);
    return trySend(frame);
  }
  void sendMessage(const com::remoting::WireMessage& m) { ASSERT_TRUE(trySendMessage(m)); }
  // The next frame, or nothing when the server closed the connection or
  // said nothing within the time.
  std::optional<com::remoting::WireMessage> receive(int timeoutMs = 10000) {
    std::vector<std::uint8_t> body;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (reader_.next(body) != com::remoting::FrameReader::Status::Frame) {
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) <= 0) return std::nullopt;
      std::uint8_t buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        return std::nullopt;
      }
      reader_.append(buf, static_cast<std::size_t>(n));
    }
    com::remoting::WireMessage m;
    if (com::remoting::decodeMessage(body, m) != com::remoting::DecodeResult::Ok) return std::nullopt;
    return m;
  }
  bool closedByPeer() {
    receive(5000);
    return closed_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  com::remoting::FrameReader reader_{1 << 24};
};

com::remoting::WireMessage request(com::remoting::Verb verb, std::uint32_t callId, std::uint64_t target = 0) {
  com::remoting::WireMessage m;
  m.kind = com::remoting::FrameKind::Request;
  m.verb = verb;
  m.callId = callId;
  m.target = target;
  return m;
}

std::string socketPath(const std::string& runtimeDir) {
  return runtimeDir + "/vantorel-com/" + com::guidText(com::guid("3c9a61f2-58d4-4b0e-9e77-2a41c6d0b8e5")) + ".sock";
}

TEST_F(ComDemo, BadInputFailsTheCallOrDropsThatConnectionAndTheServerServesOn) {
  using namespace com::remoting;
  auto holder = client("hold", "hold.out");
  ASSERT_TRUE(holder->waitFor("holding", 30000)) << holder->output() << serverOutput();
  const std::string path = socketPath(temp_.path("run"));

  RawPeer peer(path);
  ASSERT_TRUE(peer.connected());
  WireMessage create = request(Verb::CreateInstance, 1);
  create.clsid = com::guid("3c9a61f2-58d4-4b0e-9e77-2a41c6d0b8e5");
  create.iid = com::guid("00020400-0000-0000-C000-000000000046");
  peer.sendMessage(create);
  auto created = peer.receive();
  ASSERT_TRUE(created);
  ASSERT_EQ(created->hr, 0);
  const std::uint64_t object = created->object.id;

  WireMessage unknownObject = request(Verb::Invoke, 2, 999);
  unknownObject.dispid = 4;
  peer.sendMessage(unknownObject);
  auto reply = peer.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(com::hresultName(reply->hr), "CO_E_OBJNOTCONNECTED");

  // An argument of a kind the wire does not know: the request is refused.
  WireMessage badKind = request(Verb::Invoke, 3, object);
  badKind.dispid = 1;
  badKind.args.resize(1);
  badKind.args[0].vt = com::VT_I4;
  badKind.wantResult = true;
  std::string frame;
  encodeMessage(badKind, frame);
  frame[28] = 0x77;  // the argument's kind: after length, kind, call, verb, target, dispid, flags, count
  peer.sendBytes(frame);
  reply = peer.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(com::hresultName(reply->hr), "RPC_E_INVALID_DATAPACKET");

  // The wrong count for the method, through the object's own checks.
  WireMessage wrongCount = request(Verb::Invoke, 4, object);
  wrongCount.dispid = 1;
  peer.sendMessage(wrongCount);
  reply = peer.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(com::hresultName(reply->hr), "DISP_E_BADPARAMCOUNT");

  // The same connection still works.
  WireMessage touch = request(Verb::Invoke, 5, object);
  touch.dispid = 4;
  touch.wantResult = true;
  peer.sendMessage(touch);
  reply = peer.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->hr, 0);
  EXPECT_EQ(reply->result.i4, 1);

  // A reply nobody asked for cannot be trusted: that connection is dropped.
  WireMessage stray;
  stray.kind = FrameKind::Reply;
  stray.callId = 77;
  stray.verb = Verb::Invoke;
  peer.sendMessage(stray);
  EXPECT_TRUE(peer.closedByPeer());

  // A frame longer than the limit is dropped before it is read.
  RawPeer huge(path);
  huge.sendBytes(std::string("\xF0\xFF\xFF\x7F", 4));
  EXPECT_TRUE(huge.closedByPeer());

  // A frame cut short by a vanishing peer.
  {
    RawPeer cut(path);
    std::string partial;
    encodeMessage(touch, partial);
    cut.sendBytes(partial.substr(0, partial.size() / 2));
  }

  auto other = client("calls", "calls.out");
  EXPECT_EQ(other->waitExit(30000), 0) << other->output();
  EXPECT_TRUE(other->has("calls done")) << other->output();
  EXPECT_TRUE(other->has("server locks I4 2")) << "the dropped connection's object is gone: " << other->output();
  holder.reset();
  expectServerEndsAlone();
}

TEST_F(ComDemo, AConnectionFromAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs to start a server as another user";
  const std::string shared = temp_.path("shared");
  ::mkdir(shared.c_str(), 0777);
  ::chmod(shared.c_str(), 0777);
  ::chmod(temp_.dir().c_str(), 0755);
  const std::string server = besideTestProgram("com-demo-server");
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
    ::execl(server.c_str(), server.c_str(), "-Embedding", static_cast<char*>(nullptr));
    ::_exit(4);
  }
  const std::string path = socketPath(shared);
  const bool up = eventually([&] { return RawPeer(path).connected(); }, std::chrono::seconds(10));
  if (!up) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    GTEST_SKIP() << "the server could not run as another user here";
  }
  RawPeer peer(path);
  EXPECT_TRUE(peer.connected());
  com::remoting::WireMessage create = request(com::remoting::Verb::CreateInstance, 1);
  create.clsid = com::guid("3c9a61f2-58d4-4b0e-9e77-2a41c6d0b8e5");
  create.iid = com::guid("00020400-0000-0000-C000-000000000046");
  // The server may have closed it before the request even goes.
  const bool sent = peer.trySendMessage(create);
  EXPECT_TRUE(!sent || peer.closedByPeer()) << "the server answered a connection of another user";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
  auto c = client("calls", "refused.out");
  EXPECT_EQ(c->waitExit(30000), 1);
  EXPECT_TRUE(c->has("E_ACCESSDENIED")) << c->output();
}

// The server's log is its user's alone: a link or a fifo planted at its
// name is said and left alone, and the server serves on without a log
// until its idle time ends it. The fifo has a reader, so a write would not
// wait.
TEST_F(ComDemo, ItsLogIsNeverWrittenThroughALinkOrIntoAFifo) {
  temp_.put("victim", "a file of the victim's");
  ASSERT_EQ(::symlink(temp_.path("victim").c_str(), temp_.path("link.log").c_str()), 0);
  ASSERT_EQ(::mkfifo(temp_.path("fifo.log").c_str(), 0666), 0);
  const int reader = ::open(temp_.path("fifo.log").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const std::string name : {"link.log", "fifo.log"}) {
    ChildProgram server(besideTestProgram("com-demo-server"), {"--log", temp_.path(name)}, temp_.path(name + ".out"));
    EXPECT_EQ(server.waitExit(30000), 0) << server.output();
    EXPECT_TRUE(server.has("com-demo-server: cannot open the log " + temp_.path(name) + ": it is ")) << server.output();
  }
  EXPECT_EQ(temp_.get("victim"), "a file of the victim's");
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "written into the fifo";
  ::close(reader);
}

}  // namespace
}  // namespace ks::test
