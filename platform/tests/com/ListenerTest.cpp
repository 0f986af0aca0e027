// A local server's listener: at its descriptor limit accepting pauses and
// says why, at most once a pause, instead of spinning on a connection it
// cannot take, and once descriptors are free the waiting client is served;
// so is a client with room for its socket but not for its connection's
// timer; connections that hold nothing and have no call under way make
// room for a waiting client at once, the oldest first, whatever they sent
// or locked, and one whose request is being served keeps its place, while
// connections whose clients went go before any of them; a client that
// connects and closes in a loop holds no other client's call; a connection it
// accepts holds an idle server up until its first call; a client that
// holds nothing of the server and stays silent for the activation time
// loses its connection, one that holds an object never does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/com/ClientSite.h"
#include "platform/com/remoting/Connection.h"
#include "platform/com/remoting/LocalServer.h"
#include "platform/com/remoting/RemotingLog.h"
#include "platform/com/remoting/SocketDirectory.h"
#include "platform/com/remoting/Wire.h"
#include "platform/msg/Msg.h"
#include "platform/tests/TestWaits.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

namespace ks::com::remoting {
namespace {

constexpr CLSID kListenedClass = guid("2f6c8e14-9a3b-4d57-b0e2-7c1d5a93f468");

// Runs, once, while the next object is being made.
std::function<void()> gWhileMade;

class ListenedObject final : public PlainDispatch {
 public:
  explicit ListenedObject(ModuleLock& module) : module_(module) {
    module_.lock();
    if (auto whileMade = std::exchange(gWhileMade, nullptr)) whileMade();
  }
  ~ListenedObject() override { module_.unlock(); }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  ModuleLock& module_;
};

double threadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The lowest descriptor number not in use: with the limit there, no new
// descriptor can be had.
int lowestFreeDescriptor() {
  int fd = 0;
  while (::fcntl(fd, F_GETFD) != -1) ++fd;
  return fd;
}

// A listener of the test's class in a runtime folder of the test's own;
// `module` counts what its class object holds.
class RemotingListener : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("ZUR_ACCEPT_BACKOFF_MS");
    ::unsetenv("ZUR_COM_ACTIVATION_TIMEOUT_MS");
  }

  void startListening() {
    const std::string run = temp_.path("run");
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ASSERT_EQ(ClassListener::start(kListenedClass, makeObject<IClassFactory, ClassFactoryOf<ListenedObject>>(module),
                                   &listener),
              S_OK);
    ASSERT_EQ(classSocketPath(kListenedClass, &path), S_OK);
  }

  // A listener that pauses 200 ms after a failed accept, a client socket
  // not yet connected, and the open connections counted. The sanitizers
  // check an object's type the first time they meet it with a pipe of
  // their own, which a descriptor limit would refuse: what runs under it (a
  // watch's callback, a connection taken, an object made, a line of the
  // log) runs once here.
  void prepareForTheLimit() {
    ::setenv("ZUR_ACCEPT_BACKOFF_MS", "200", 1);
    ASSERT_NO_FATAL_FAILURE(startListening());
    client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    before = Connection::liveCount();

    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
    bool watched = false;
    const int watch = win::WatchFd(pipeFds[0], EPOLLIN, [&](std::uint32_t) { watched = true; });
    ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    EXPECT_TRUE(win::WaitServing([&] { return watched; }, test::kLongWait));
    win::UnwatchFd(watch);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    const int warm = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(warm, 0);
    ASSERT_TRUE(connectClient(warm)) << std::strerror(errno);
    EXPECT_TRUE(win::WaitServing([&] { return Connection::liveCount() > before; }, test::kLongWait));
    ASSERT_NO_FATAL_FAILURE(sends(warm, createRequest()));
    EXPECT_TRUE(answered(warm));
    ::close(warm);
    EXPECT_TRUE(win::WaitServing([&] { return Connection::liveCount() == before; }, test::kLongWait));
    LOG4CPLUS_ERROR(remotingLogger(), "before the limit " << path << std::strerror(EMFILE) << std::int64_t{1} << 1u);
    log.clear();
  }

  // Connects `client` and runs `whileLimited` with no more than `room`
  // descriptors left to the process, then lifts the limit; whether it
  // connected.
  template <typename Fn>
  bool connectWithDescriptorsLeft(rlim_t room, Fn whileLimited) {
    rlimit old{};
    if (::getrlimit(RLIMIT_NOFILE, &old) != 0) return false;
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor()) + room;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return false;
    const bool connected = connectClient(client);
    whileLimited();
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    return connected;
  }

  // Connects `client` to the listener's socket; false with errno set when
  // the socket refused.
  bool connectClient(int client) const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  // Listens with the client's activation time `activationMs` and connects
  // `client`, which the listener has taken on return.
  void listenAndConnect(const char* activationMs) {
    ::setenv("ZUR_COM_ACTIVATION_TIMEOUT_MS", activationMs, 1);
    ASSERT_NO_FATAL_FAILURE(startListening());
    before = Connection::liveCount();
    client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(connectClient(client)) << std::strerror(errno);
    ASSERT_TRUE(win::WaitServing([&] { return Connection::liveCount() > before; }, test::kLongWait));
  }

  // A client connected now, once the listener has taken it.
  int connected() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_TRUE(fd >= 0 && connectClient(fd)) << std::strerror(errno);
    const std::size_t live = Connection::liveCount();
    EXPECT_TRUE(win::WaitServing([&] { return Connection::liveCount() > live; }, test::kLongWait));
    return fd;
  }
  // A client connected now that holds an object of the server.
  int connectedHoldingAnObject() {
    const int fd = connected();
    std::string frame;
    encodeMessage(createRequest(), frame);
    EXPECT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    EXPECT_TRUE(answered(fd));
    return fd;
  }
  // Whether the server answered the client on `fd`, serving the thread.
  static bool answered(int fd) {
    pollfd p{fd, POLLIN, 0};
    return win::WaitServing([&] { return ::poll(&p, 1, 0) > 0; }, test::kLongWait);
  }
  // Whether the server hung up on the client on `fd` (what it sent before
  // is skipped).
  static bool hungUp(int fd) {
    char byte[256];
    while (::recv(fd, byte, sizeof byte, MSG_DONTWAIT) > 0) {
    }
    return ::recv(fd, byte, 1, MSG_DONTWAIT) == 0;
  }

  // The client on `fd` sends `m` as one frame.
  static void sends(int fd, const WireMessage& m) {
    std::string frame;
    encodeMessage(m, frame);
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  }
  void clientSends(const WireMessage& m) { sends(client, m); }
  // A client's creating an object of the listened class: the first its
  // connection lends, id 1.
  static WireMessage createRequest() {
    WireMessage create;
    create.kind = FrameKind::Request;
    create.verb = Verb::CreateInstance;
    create.callId = 1;
    create.clsid = kListenedClass;
    create.iid = IUnknown::kIid;
    return create;
  }
  void clientCreates() { clientSends(createRequest()); }

  void hangUp() {
    ::close(client);
    EXPECT_TRUE(win::WaitServing([&] { return Connection::liveCount() == before; }, test::kLongWait));
    listener.reset();
  }

  test::TempDir temp_{"ks-listener"};
  ModuleLock module;
  std::unique_ptr<ClassListener> listener;
  std::string path;
  test::LogCapture log;
  int client = -1;
  std::size_t before = 0;
};

TEST_F(RemotingListener, AtTheDescriptorLimitAcceptingPausesAndIsLoggedInsteadOfSpinning) {
  ASSERT_NO_FATAL_FAILURE(prepareForTheLimit());
  double cpuSpent = 0;
  const bool connected = connectWithDescriptorsLeft(0, [&] {
    // A listener that retries at once has the thread to itself for this second.
    const double cpuBefore = threadCpuSeconds();
    win::WaitServing([] { return false; }, 1000);
    cpuSpent = threadCpuSeconds() - cpuBefore;
  });

  ASSERT_TRUE(connected) << std::strerror(errno);
  EXPECT_LT(cpuSpent, 0.25);
  const int lines = log.count(test::kError, "(AcceptBackoffMs)");
  EXPECT_GE(lines, 1) << "the failure is said";
  EXPECT_LE(lines, 6) << "at most once a pause";
  EXPECT_TRUE(log.contains(test::kError, "Too many open files"));
  EXPECT_TRUE(win::WaitServing([&] { return Connection::liveCount() > before; }, test::kLongWait))
      << "the waiting client is taken once descriptors are free";

  ::close(client);
  EXPECT_TRUE(win::WaitServing([&] { return Connection::liveCount() == before; }, test::kLongWait));
  listener.reset();
}

// Room for a client's socket but not for its connection's timer and wake:
// taken, it could only be closed again (served without its timer, a stuck
// peer would hold the server for ever), so it waits until there is room.
TEST_F(RemotingListener, AClientWithNoRoomForItsConnectionWaitsAndIsServedOnceThereIs) {
  ASSERT_NO_FATAL_FAILURE(prepareForTheLimit());
  bool looked = false;
  const bool connected = connectWithDescriptorsLeft(1, [&] {
    looked = win::WaitServing(
        [&] { return Connection::liveCount() > before || log.count(test::kError, "(AcceptBackoffMs)") > 0; },
        test::kLongWait);
  });

  ASSERT_TRUE(connected) << std::strerror(errno);
  ASSERT_TRUE(looked) << "the listener never looked at the client";
  EXPECT_TRUE(log.contains(test::kError, "Too many open files"));
  pollfd turnedAway{client, POLLIN, 0};
  EXPECT_EQ(::poll(&turnedAway, 1, 0), 0) << "the client was turned away";
  EXPECT_TRUE(win::WaitServing([&] { return Connection::liveCount() > before; }, test::kLongWait))
      << "the waiting client was never taken once descriptors were free";
  hangUp();
}

// Connections whose clients hold nothing and have no call under way make
// room for a waiting client at once, the oldest first, whatever they sent
// before: a whole request long answered, part of a frame, or nothing at
// all. One that holds an object keeps its place though it is older.
TEST_F(RemotingListener, AtTheDescriptorLimitTheOldestConnectionThatHoldsNothingMakesRoomWhateverItSent) {
  ::setenv("ZUR_COM_ACTIVATION_TIMEOUT_MS", "600000", 1);
  ASSERT_NO_FATAL_FAILURE(prepareForTheLimit());
  const int holding = connectedHoldingAnObject();
  const int spoke = connected();
  WireMessage query;
  query.kind = FrameKind::Request;
  query.verb = Verb::QueryInterface;
  query.callId = 1;
  query.target = 12345;  // no such object: the answer says so, and nothing is held
  query.iid = IUnknown::kIid;
  ASSERT_NO_FATAL_FAILURE(sends(spoke, query));
  ASSERT_TRUE(answered(spoke));
  const int partial = connected();
  std::string frame;
  encodeMessage(query, frame);
  ASSERT_EQ(::send(partial, frame.data(), 5, MSG_NOSIGNAL), 5);
  const int silent = connected(), newer = connected();

  // Two clients wait in turn, each while no descriptor is left.
  const int firstClient = client;
  bool served[2] = {false, false};
  double seconds[2] = {0, 0};
  for (int turn = 0; turn < 2; ++turn) {
    if (turn > 0) {
      client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(client, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    const bool waited = connectWithDescriptorsLeft(0, [&] {
      ASSERT_NO_FATAL_FAILURE(clientCreates());
      served[turn] = answered(client);
    });
    seconds[turn] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(waited) << std::strerror(errno);
  }

  for (int turn = 0; turn < 2; ++turn) {
    EXPECT_TRUE(served[turn]) << "waiting client " << turn << " was not served while idle connections held the "
                              << "descriptors";
    EXPECT_LT(seconds[turn], 5.0) << "waiting client " << turn;
  }
  EXPECT_TRUE(hungUp(spoke)) << "the oldest connection holding nothing, which had spoken, stayed";
  EXPECT_TRUE(hungUp(partial)) << "the next oldest, with part of a frame in, stayed";
  for (const int kept : {holding, silent, newer}) EXPECT_FALSE(hungUp(kept)) << "connection " << kept << " was dropped";
  EXPECT_EQ(log.count(test::kWarn, "com: dropped the client"), 2);
  EXPECT_EQ(log.count(test::kWarn, "held nothing of the server and had no call under way"), 2);
  EXPECT_TRUE(log.contains(test::kWarn, "Too many open files"));
  for (const int fd : {holding, spoke, partial, silent, newer, firstClient}) ::close(fd);
  hangUp();
}

// A server lock costs the server nothing, and one sent once would keep a
// connection for good: at the descriptor limit, a connection whose client
// holds only locks, no object and no call under way, makes room for a
// waiting client, the oldest first, and its locks go with it, counted
// beside the drop. Another client, holding an object, keeps its place and
// is served as before.
TEST_F(RemotingListener, AtTheDescriptorLimitConnectionsThatHoldOnlyServerLocksMakeRoom) {
  ::setenv("ZUR_COM_ACTIVATION_TIMEOUT_MS", "600000", 1);
  ASSERT_NO_FATAL_FAILURE(prepareForTheLimit());
  const int other = connectedHoldingAnObject();
  std::vector<int> lockers;
  for (int i = 0; i < 4; ++i) {
    lockers.push_back(connected());
    WireMessage lock;
    lock.kind = FrameKind::Request;
    lock.verb = Verb::LockServer;
    lock.callId = 1;
    lock.lock = true;
    ASSERT_NO_FATAL_FAILURE(sends(lockers.back(), lock));
    ASSERT_TRUE(answered(lockers.back()));
  }
  ASSERT_EQ(module.count(), 1 + 4) << "the other client's object and the four locks";

  bool served = false;
  const auto start = std::chrono::steady_clock::now();
  const bool waited = connectWithDescriptorsLeft(0, [&] {
    ASSERT_NO_FATAL_FAILURE(clientCreates());
    served = answered(client);
  });
  const double newClientSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(waited) << std::strerror(errno);
  EXPECT_TRUE(served) << "the waiting client was not served while connections holding only locks held the "
                         "descriptors";

  EXPECT_TRUE(hungUp(lockers[0])) << "the oldest connection holding only a lock stayed";
  for (std::size_t i = 1; i < lockers.size(); ++i) EXPECT_FALSE(hungUp(lockers[i])) << "locker " << i << " was dropped";
  EXPECT_EQ(log.count(test::kWarn, "com: dropped the client"), 1);
  EXPECT_TRUE(log.contains(test::kWarn, "held no object of the server, only 1 server lock and had no call under way"));
  EXPECT_TRUE(log.contains(test::kWarn, "objects it held, now released: 0, server locks, now released: 1"));
  EXPECT_EQ(module.count(), 1 + 3 + 1) << "the dropped client's lock did not go with it";

  // The other client lost nothing: it holds its object and is answered.
  EXPECT_FALSE(hungUp(other)) << "the client holding an object was dropped";
  WireMessage again = createRequest();
  again.callId = 2;
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(sends(other, again));
  EXPECT_TRUE(answered(other)) << "the other client was not answered";
  const double otherSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_EQ(module.count(), 2 + 3 + 1);
  std::printf("at the descriptor limit beside connections holding only locks: the new client waited %.3f s, "
              "the other client's next call %.3f s\n",
              newClientSeconds, otherSeconds);
  for (const int fd : lockers) ::close(fd);
  ::close(other);
  hangUp();
}

// Connections whose clients went make room before any live one: a client
// that holds nothing and stays is dropped only when nothing else can go.
// The clients hang up after the waiting one came, so the listener meets the
// limit before the thread has served their ends.
TEST_F(RemotingListener, AtTheDescriptorLimitConnectionsWhoseClientsWentGoBeforeALiveOne) {
  ::setenv("ZUR_COM_ACTIVATION_TIMEOUT_MS", "600000", 1);
  ASSERT_NO_FATAL_FAILURE(prepareForTheLimit());
  const int idle = connected();
  std::vector<int> gone;
  for (int i = 0; i < 3; ++i) gone.push_back(connected());
  const std::size_t live = Connection::liveCount();

  bool served = false;
  const bool waited = connectWithDescriptorsLeft(0, [&] {
    // Shut down rather than closed: their descriptors stay taken.
    for (const int fd : gone) ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);
    ASSERT_NO_FATAL_FAILURE(clientCreates());
    served = answered(client);
  });
  ASSERT_TRUE(waited) << std::strerror(errno);
  EXPECT_TRUE(served) << "the waiting client was not served";
  EXPECT_FALSE(hungUp(idle)) << "a live connection was dropped while those whose clients went held the descriptors";
  EXPECT_EQ(log.count(test::kWarn, "com: dropped the client"), 0);
  EXPECT_TRUE(win::WaitServing([&] { return Connection::liveCount() == live - gone.size() + 1; }, test::kLongWait));
  for (const int fd : gone) ::close(fd);
  ::close(idle);
  hangUp();
}

// A client that connects and closes as fast as it can keeps the listening
// socket ready without end; another client's call is answered all the same,
// long before the loop ends, and the connections the loop left are ended as
// it goes.
TEST_F(RemotingListener, AClientThatConnectsAndClosesInALoopHoldsNoOtherClientsCall) {
  ::setenv("ZUR_COM_ACTIVATION_TIMEOUT_MS", "600000", 1);
  ASSERT_NO_FATAL_FAILURE(startListening());
  before = Connection::liveCount();
  const int other = connectedHoldingAnObject();

  constexpr int kMostConnections = 20000;
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::thread loop([&] {
    while (!stop && made < kMostConnections) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) continue;
      if (connectClient(fd)) ++made;
      ::close(fd);
    }
  });
  ASSERT_TRUE(win::WaitServing([&] { return made >= 64; }, test::kLongWait)) << "the loop never got going";
  WireMessage again = createRequest();
  again.callId = 2;
  const int madeWhenAsked = made;
  ASSERT_NO_FATAL_FAILURE(sends(other, again));
  const bool gotAnswer = answered(other);
  const int madeWhenAnswered = made;
  std::size_t mostLive = 0;
  win::WaitServing([&] {
    mostLive = std::max(mostLive, Connection::liveCount());
    return made >= madeWhenAnswered + 2000 || made >= kMostConnections;
  }, test::kLongWait);
  stop = true;
  loop.join();

  EXPECT_TRUE(gotAnswer) << "the other client was not answered";
  EXPECT_LT(madeWhenAnswered, kMostConnections) << "the other client was answered only once the loop had ended";
  EXPECT_LT(madeWhenAnswered - madeWhenAsked, 1000) << "the other client waited while the loop connected";
  EXPECT_LT(mostLive, before + 1000u) << "the connections the loop closed were not ended as it went";
  EXPECT_FALSE(hungUp(other));
  ::close(other);
  EXPECT_TRUE(win::WaitServing([&] { return Connection::liveCount() == before; }, test::kLongWait));
  listener.reset();
}

// A client whose request is being served holds nothing yet (the object it
// asked for is still being made) and keeps its place all the same: a
// younger connection that holds nothing and asks nothing makes room.
TEST_F(RemotingListener, AtTheDescriptorLimitAConnectionWhoseRequestIsBeingServedKeepsItsPlace) {
  ::setenv("ZUR_COM_ACTIVATION_TIMEOUT_MS", "600000", 1);
  ASSERT_NO_FATAL_FAILURE(prepareForTheLimit());
  const int asking = connected(), idle = connected();
  bool waited = false, served = false;
  gWhileMade = [&] {
    waited = connectWithDescriptorsLeft(0, [&] {
      ASSERT_NO_FATAL_FAILURE(clientCreates());
      served = answered(client);
    });
  };
  ASSERT_NO_FATAL_FAILURE(sends(asking, createRequest()));
  EXPECT_TRUE(answered(asking)) << "the client whose request was being served got no answer";
  gWhileMade = nullptr;

  EXPECT_TRUE(waited) << std::strerror(errno);
  EXPECT_TRUE(served) << "the waiting client was not served";
  EXPECT_TRUE(hungUp(idle)) << "the idle connection stayed";
  EXPECT_FALSE(hungUp(asking)) << "the connection whose request was being served was dropped";
  for (const int fd : {asking, idle}) ::close(fd);
  hangUp();
}

// A server no client has reached yet ends after its idle time; a client that
// has just connected has created nothing yet, and its first call may come
// later than the idle time: its connection holds the server until that call
// is served, or it goes, or the activation time passes.
TEST_F(RemotingListener, AnAcceptedClientHoldsTheServerUntilItsFirstCallIsServed) {
  ASSERT_NO_FATAL_FAILURE(listenAndConnect("600000"));
  EXPECT_EQ(module.count(), 1) << "a connection not yet heard holds the server";

  // Its first call creates an object, which then holds the server alone.
  ASSERT_NO_FATAL_FAILURE(clientCreates());
  pollfd answered{client, POLLIN, 0};
  ASSERT_TRUE(win::WaitServing([&] { return ::poll(&answered, 1, 0) > 0; }, test::kLongWait)) << "no answer";
  EXPECT_EQ(module.count(), 1) << "the created object holds the server, the connection's hold is gone";

  hangUp();
  EXPECT_EQ(module.count(), 0);
}

// At the descriptor limit, connections that never call would keep every new
// client out for as long as they stay.
TEST_F(RemotingListener, AClientThatNeverCallsHoldsTheServerNoLongerThanTheActivationTimeAndIsClosed) {
  ASSERT_NO_FATAL_FAILURE(listenAndConnect("300"));
  EXPECT_TRUE(win::WaitServing([&] { return module.count() == 0; }, test::kLongWait))
      << "a silent connection held the server past the activation time";
  EXPECT_TRUE(win::WaitServing([&] { return Connection::liveCount() == before; }, test::kLongWait))
      << "the silent connection stayed open";
  EXPECT_TRUE(log.contains(test::kWarn, "holds no object and sent nothing for 300 ms (ActivationTimeoutMs)"));
  pollfd hungUp{client, POLLIN, 0};
  EXPECT_EQ(::poll(&hungUp, 1, test::kLongWait), 1);
  char byte;
  EXPECT_EQ(::recv(client, &byte, 1, MSG_DONTWAIT), 0) << "the client was not told";
  hangUp();
}

TEST_F(RemotingListener, ASilentClientIsClosedOnlyOnceItHoldsNothingOfTheServer) {
  ASSERT_NO_FATAL_FAILURE(listenAndConnect("300"));
  ASSERT_NO_FATAL_FAILURE(clientCreates());
  // Five times the activation time, with the object held and nothing sent.
  win::WaitServing([] { return false; }, 1500);
  EXPECT_EQ(Connection::liveCount(), before + 1) << "a client holding an object lost its connection";
  EXPECT_EQ(module.count(), 1);

  WireMessage release;
  release.kind = FrameKind::Release;
  release.target = 1;
  release.count = 1;
  ASSERT_NO_FATAL_FAILURE(clientSends(release));
  EXPECT_TRUE(win::WaitServing([&] { return Connection::liveCount() == before; }, test::kLongWait))
      << "the silent client holding nothing stayed";
  EXPECT_EQ(module.count(), 0);
  hangUp();
}

}  // namespace
}  // namespace ks::com::remoting
