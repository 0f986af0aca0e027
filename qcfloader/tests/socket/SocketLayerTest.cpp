#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kscore/base/ProcessContext.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "platform/msg/NextRound.h"
#include "qcfloader/socket/Ldr_InternalSocket.h"
#include "qcfloader/socket/Ldr_Socket.h"
#include "qcfloader/socket/Ldr_SocketInterfaces.h"
#include "qcfloader/socket/Ldr_ThreadBuffers.h"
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

// Records what a socket tells its owner; keeps the connections it accepts.
struct Site final : Ldr_SocketSite {
  std::vector<std::string> calls;
  std::string data;
  std::vector<int> readSizes;
  std::vector<std::unique_ptr<Ldr_Socket>> accepted;
  std::unique_ptr<Ldr_Socket>* owned = nullptr;  // deleted when it reports its close
  std::function<void()> whenClosed;

  void onConnected(Ldr_Socket&) override { calls.push_back("connected"); }
  void onAccept(Ldr_Socket&, std::unique_ptr<Ldr_Socket> s) override {
    calls.push_back("accept");
    accepted.push_back(std::move(s));
  }
  void onRead(Ldr_Socket&, const char* d, int n) override {
    data.append(d, static_cast<std::size_t>(n));
    readSizes.push_back(n);
  }
  void onClosed(Ldr_Socket&, bool failed) override {
    calls.push_back(failed ? "closed:failed" : "closed");
    if (whenClosed) whenClosed();
    if (owned) owned->reset();
  }
  void onWritten(Ldr_Socket&, int) override {}
  int count(const std::string& c) const { return static_cast<int>(std::count(calls.begin(), calls.end(), c)); }
};

std::unique_ptr<SS_RemoteHostRec> host(int port) {
  auto r = newSS_RemoteHostRec();
  r->Address = "127.0.0.1";
  r->Port = port;
  return r;
}

std::unique_ptr<SS_ListenToRec> listenAt(int port, bool automatic) {
  auto r = newSS_ListenToRec();
  r->Port = port;
  r->Automatic = automatic;
  return r;
}

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return s;
}

void sendRaw(QcfTransport& t, const std::string& bytes) {
  t.enqueue(std::make_unique<OutboundPacket>(bytes, SharedRef<sharedobj>()));
  t.sendNow();
}

TEST(SocketLayer, AFailingAcceptPausesAcceptingAndIsLoggedOncePerPause) {
  // Long enough for a loaded machine to make every attempt below in one
  // pause, which the test then waits out.
  ::setenv("ZUR_ACCEPT_BACKOFF_MS", "3000", 1);
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl&) {
              Site site;
              Ldr_Socket listening(&site, nullptr);
              listening.listen(listenAt(0, false));
              // As a listener out of descriptors meets it, attempt after attempt.
              for (int i = 0; i < 1000; ++i) listening.internalSocket()->acceptFailed(win::WSAEMFILE);
              EXPECT_EQ(logs.count(log4cplus::ERROR_LOG_LEVEL, "accept() failed: 10024"), 1);
              auto client = RawConnection::connectTo(listening.listenRecord()->Port);
              ASSERT_TRUE(client);
              EXPECT_TRUE(pumpUntil([&] { return site.count("accept") == 1; })) << "accepting resumes after the pause";
              listening.internalSocket()->acceptFailed(win::WSAEMFILE);
              EXPECT_EQ(logs.count(log4cplus::ERROR_LOG_LEVEL, "accept() failed: 10024"), 2)
                  << "a failure after the pause is logged again, with the count of those left out";
              EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "failures not logged since the last line: 999"));
            }),
            0);
  ::unsetenv("ZUR_ACCEPT_BACKOFF_MS");
}

TEST(SocketLayer, ListensOnTheNextFreePortAndCarriesAMegabyteEachWay) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              RawListener taken;
              Site server;
              Site client;
              auto listening = std::make_unique<Ldr_Socket>(&server, nullptr);
              listening->listen(listenAt(taken.port(), true));
              const int port = listening->listenRecord()->Port;
              EXPECT_GT(port, taken.port());
              EXPECT_LT(port, taken.port() + 10000);

              auto connecting = std::make_unique<Ldr_Socket>(&client, nullptr);
              connecting->connect(host(port));
              EXPECT_EQ(connecting->activeConnectivity()->peerName(), "(uncon)") << "before the connect completes";
              ASSERT_TRUE(pumpUntil([&] { return client.count("connected") == 1 && server.accepted.size() == 1; }));
              EXPECT_EQ(connecting->activeConnectivity()->peerName(), "127.0.0.1:" + std::to_string(port));

              const std::string up = pattern(1 << 20, 1);
              const std::string down = pattern(1 << 20, 7);
              sendRaw(*connecting->activeConnectivity(), up);
              sendRaw(*server.accepted[0]->activeConnectivity(), down);
              ASSERT_TRUE(pumpUntil([&] { return server.data.size() >= up.size() && client.data.size() >= down.size(); }));
              EXPECT_TRUE(server.data == up);
              EXPECT_TRUE(client.data == down);
              // A receive that fills the buffer is followed by another in the same notification.
              EXPECT_NE(std::find(server.readSizes.begin(), server.readSizes.end(), Ldr_InternalSocket::kBufferSize),
                        server.readSizes.end());
              EXPECT_EQ(connecting->activeConnectivity()->pendingBytes(), 0u);
            }),
            0);
}

// A peer on the loopback that sends without pause until it goes.
class FloodingPeer {
 public:
  explicit FloodingPeer(int port) : thread_([this, port] { run(port); }) {}
  ~FloodingPeer() {
    stop_ = true;
    thread_.join();
  }
  FloodingPeer(const FloodingPeer&) = delete;
  FloodingPeer& operator=(const FloodingPeer&) = delete;

 private:
  void run(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A send that blocks gives up now and then to see whether it should
    // stop, whether or not the reader still reads.
    const timeval pause{0, 50000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &pause, sizeof pause);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string chunk(1 << 20, 'x');
      while (!stop_ && (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0 || errno == EAGAIN ||
                        errno == EWOULDBLOCK || errno == EINTR)) {
      }
    }
    ::close(fd);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A peer that sends without pause keeps its socket readable: each read
// notification reads a round's share and the thread's loop runs between
// them, so the thread's other work (another peer, a timer) has its turn.
TEST(SocketLayer, APeerThatSendsWithoutPauseIsReadARoundsShareAtATime) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              // Counts the reads made with no turn of the loop between them.
              struct Flooded final : Ldr_SocketSite {
                std::vector<std::unique_ptr<Ldr_Socket>> accepted;
                std::size_t bytes = 0;
                int fullReads = 0, inARow = 0, mostInARow = 0;
                bool loopRan = true;
                win::NextRound turn{[this] { loopRan = true; }};
                void onConnected(Ldr_Socket&) override {}
                void onAccept(Ldr_Socket&, std::unique_ptr<Ldr_Socket> s) override { accepted.push_back(std::move(s)); }
                void onRead(Ldr_Socket&, const char*, int n) override {
                  // Slower than its peer, the reader finds a full buffer
                  // waiting at every read.
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
                  bytes += static_cast<std::size_t>(n);
                  fullReads += n == Ldr_InternalSocket::kBufferSize;
                  if (loopRan) {
                    loopRan = false;
                    inARow = 0;
                    turn.ask();
                  }
                  mostInARow = std::max(mostInARow, ++inARow);
                }
                void onClosed(Ldr_Socket&, bool) override {}
                void onWritten(Ldr_Socket&, int) override {}
              } server;
              RawListener taken;
              auto listening = std::make_unique<Ldr_Socket>(&server, nullptr);
              listening->listen(listenAt(taken.port(), true));
              const int port = listening->listenRecord()->Port;

              std::optional<FloodingPeer> peer(std::in_place, port);
              constexpr std::size_t kFlood = 64u << 20;
              const bool read = pumpUntil([&] { return server.bytes >= kFlood; }, 60000);
              peer.reset();
              ASSERT_TRUE(read) << server.bytes << " bytes read";
              EXPECT_GT(server.fullReads, 2 * Ldr_InternalSocket::kReadsPerRound) << "the peer never filled a read";
              EXPECT_LE(server.mostInARow, Ldr_InternalSocket::kReadsPerRound)
                  << "reads went on with no turn of the thread's loop between them";
            }),
            0);
}

// A stop asked of the thread comes before what a flooding peer sent, which
// a thread slower than its peer would otherwise read and handle first, round
// after round: the round that finds a quit waiting reads no more, and the
// socket is read again once the thread's loop goes on.
TEST(SocketLayer, AQuitPostedToTheThreadEndsItsLoopBeforeTheNextRead) {
  EXPECT_EQ(ltest::runInLoader([](QcfLoaderCtrl&) {
              struct Reader final : Ldr_SocketSite {
                std::vector<std::unique_ptr<Ldr_Socket>> accepted;
                std::size_t bytes = 0;
                bool quitOnNextRound = false;
                int readsAfterQuit = -1;  // no quit posted yet
                bool loopRan = true;
                win::NextRound turn{[this] { loopRan = true; }};
                void onConnected(Ldr_Socket&) override {}
                void onAccept(Ldr_Socket&, std::unique_ptr<Ldr_Socket> s) override { accepted.push_back(std::move(s)); }
                void onRead(Ldr_Socket&, const char*, int n) override {
                  // Slower than its peer: every read finds a full buffer.
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
                  bytes += static_cast<std::size_t>(n);
                  if (readsAfterQuit >= 0) ++readsAfterQuit;
                  const bool firstOfRound = std::exchange(loopRan, false);
                  if (firstOfRound) turn.ask();
                  // The first read of a round, so that more would follow in it.
                  if (quitOnNextRound && firstOfRound && n == Ldr_InternalSocket::kBufferSize &&
                      readsAfterQuit < 0) {
                    readsAfterQuit = 0;
                    win::PostThreadMessage(win::GetCurrentThreadId(), win::WM_QUIT, 0, 0);
                  }
                }
                void onClosed(Ldr_Socket&, bool) override {}
                void onWritten(Ldr_Socket&, int) override {}
              } reader;
              RawListener taken;
              auto listening = std::make_unique<Ldr_Socket>(&reader, nullptr);
              listening->listen(listenAt(taken.port(), true));
              FloodingPeer peer(listening->listenRecord()->Port);
              ASSERT_TRUE(pumpUntil([&] { return reader.bytes >= (4u << 20); }, 60000)) << reader.bytes;

              reader.quitOnNextRound = true;
              win::MSG msg;
              while (win::GetMessage(&msg, 0, 0, 0)) win::DispatchMessage(&msg);
              EXPECT_EQ(reader.readsAfterQuit, 0) << "the round went on reading with a quit waiting";
              const std::size_t atQuit = reader.bytes;
              EXPECT_TRUE(pumpUntil([&] { return reader.bytes > atQuit + (4u << 20); }, 60000))
                  << "the socket was not read again after the quit";
              reader.accepted.clear();
            }),
            0);
}

TEST(SocketLayer, ReportsEachKindOfEndOnceAndNothingAfter) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl&) {
              RawListener peer;
              const std::size_t before = Ldr_ThreadSpecific::current().socketCount();

              // The peer closes gracefully after sending: the bytes come first, then one close.
              Site graceful;
              std::unique_ptr<Ldr_Socket> a = std::make_unique<Ldr_Socket>(&graceful, nullptr);
              graceful.owned = &a;
              a->connect(host(peer.port()));
              std::unique_ptr<RawConnection> ra = peer.accept();
              ASSERT_TRUE(ra);
              ra->send("abc");
              ra->close();
              ASSERT_TRUE(pumpUntil([&] { return !a; }));
              pumpFor(50);
              EXPECT_EQ(graceful.data, "abc");
              EXPECT_EQ(graceful.calls, (std::vector<std::string>{"connected", "closed"}));

              // A reset reaches the owner the same way.
              Site reset;
              std::unique_ptr<Ldr_Socket> b = std::make_unique<Ldr_Socket>(&reset, nullptr);
              reset.owned = &b;
              b->connect(host(peer.port()));
              std::unique_ptr<RawConnection> rb = peer.accept();
              ASSERT_TRUE(pumpUntil([&] { return reset.count("connected") == 1; }));
              rb->reset();
              ASSERT_TRUE(pumpUntil([&] { return !b; }));
              EXPECT_EQ(reset.calls, (std::vector<std::string>{"connected", "closed"}));

              // Nobody listens: the failed connect is logged and flagged.
              Site refused;
              std::unique_ptr<Ldr_Socket> c = std::make_unique<Ldr_Socket>(&refused, nullptr);
              refused.owned = &c;
              const test::RefusingPort vacant;
              const int nobody = vacant.port();
              c->connect(host(nobody));
              ASSERT_TRUE(pumpUntil([&] { return !c; }));
              EXPECT_EQ(refused.calls, (std::vector<std::string>{"closed:failed"}));
              // The line names the address, which a user needs to act on.
              EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL,
                                        ":" + std::to_string(nobody) + " failed: Connection refused"));

              // The owner lets go of a connected socket: the peer sees the
              // end of the stream, the owner hears nothing more, and queued
              // data is discarded.
              Site dropped;
              auto d = std::make_unique<Ldr_Socket>(&dropped, nullptr);
              d->connect(host(peer.port()));
              std::unique_ptr<RawConnection> rd = peer.accept();
              ASSERT_TRUE(pumpUntil([&] { return dropped.count("connected") == 1; }));
              d.reset();
              EXPECT_TRUE(rd->waitClosed());
              rd->send("late");
              pumpFor(50);
              EXPECT_EQ(dropped.calls, (std::vector<std::string>{"connected"}));
              EXPECT_EQ(dropped.data, "");

              // A listening socket closes without a shutdown; its port is free again.
              Site listenSite;
              auto l = std::make_unique<Ldr_Socket>(&listenSite, nullptr);
              l->listen(listenAt(0, false));
              const int port = l->listenRecord()->Port;
              EXPECT_GT(port, 0) << "port 0 leaves the choice to the system; the record tells which";
              // Told by its socket's inode: once the port is free, another
              // program may take it.
              const unsigned long socket = test::listeningSocketInode(port);
              EXPECT_NE(socket, 0u);
              l.reset();
              EXPECT_TRUE(pumpUntil([&] { return !test::tcpSocketExists(socket); }));
              EXPECT_EQ(listenSite.calls, std::vector<std::string>{});

              // Every system socket and window is gone once the messages ran.
              EXPECT_TRUE(pumpUntil([&] { return Ldr_ThreadSpecific::current().socketCount() == before; }));
            }),
            0);
}

// A page may name any host; a client pin retries it for ever, and a name of
// megabytes written in full at each retry would push every other line out
// of the log's rotation.
TEST(SocketLayer, AFailedConnectToAHugeHostNameLogsItCut) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl&) {
              Site failed;
              std::unique_ptr<Ldr_Socket> s = std::make_unique<Ldr_Socket>(&failed, nullptr);
              failed.owned = &s;
              const test::RefusingPort vacant;
              auto remote = host(vacant.port());
              remote->Address = std::string(1536 * 1024, 'h');
              s->connect(std::move(remote));
              ASSERT_TRUE(pumpUntil([&] { return !s; }));
              EXPECT_EQ(failed.calls, (std::vector<std::string>{"closed:failed"}));
            }),
            0);
  int lines = 0;
  for (const auto& e : logs.events()) {
    if (e.message.rfind("connect to hhh", 0) != 0) continue;
    ++lines;
    EXPECT_LT(e.message.size(), 1024u);
    EXPECT_NE(e.message.find(" more bytes]"), std::string::npos) << e.message.substr(0, 400);
  }
  EXPECT_EQ(lines, 1);
}

// Names are not resolved: a connect to one fails as any failed connect is
// told, but with that reason, where the system would only say that the
// network is unreachable.
TEST(SocketLayer, AConnectToANameFailsSayingNamesAreNotResolved) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl&) {
              for (const char* name : {"localhost", "recorder.example", "127.0.0.1.5", ""}) {
                Site failed;
                std::unique_ptr<Ldr_Socket> s = std::make_unique<Ldr_Socket>(&failed, nullptr);
                std::string error;
                failed.whenClosed = [&] { error = s->connectError(); };
                failed.owned = &s;
                const test::RefusingPort vacant;
                auto remote = host(vacant.port());
                remote->Address = name;
                s->connect(std::move(remote));
                ASSERT_TRUE(pumpUntil([&] { return !s; })) << name;
                EXPECT_EQ(failed.calls, (std::vector<std::string>{"closed:failed"}));
                EXPECT_EQ(error, "not a dotted IPv4 address, and names are not resolved") << name;
              }
            }),
            0);
  EXPECT_EQ(logs.count(log4cplus::INFO_LOG_LEVEL, "failed: not a dotted IPv4 address, and names are not resolved"), 4);
}

// Holds a reference count test's marker.
struct Marker final : sharedobj {};

TEST(SocketLayer, OneRecordIsOnePacketAndAnEmptyFlushAddsNone) {
  test::LogCapture logs;
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl&) {
              RawListener peer;
              Site site;
              auto s = std::make_unique<Ldr_Socket>(&site, nullptr);
              s->connect(host(peer.port()));
              std::unique_ptr<RawConnection> raw = peer.accept();
              ASSERT_TRUE(pumpUntil([&] { return site.count("connected") == 1; }));
              QcfTransport& t = *s->activeConnectivity();

              Marker* marker = new Marker;
              marker->addRef();
              t.setMarker(marker);
              EXPECT_EQ(marker->count(), 2);
              t.composer().flush();
              EXPECT_EQ(marker->count(), 2) << "a flush with nothing written makes no packet to carry the marker";

              auto rec = newSS_LoginResultRec();
              rec->setTag("LoginResult");
              rec->Status = 200;
              rec->Message = "OK";
              rec->compose(t.composer());
              t.composer().flush();
              EXPECT_EQ(raw->readUntil("/>"), "<LoginResult Status='200' Message='OK'/>");
              EXPECT_EQ(marker->count(), 1) << "the packet was sent and let its marker go";
              marker->release();

              // A socket that is closing takes no more packets, and says so
              // (without the text, which may hold a password).
              site.whenClosed = [&] {
                auto late = newSS_LoginRec();
                late->setTag("Login");
                late->SS_ConnectionCredsPart->Password = "secret";
                late->compose(t.composer());
                t.composer().flush();
              };
              raw->close();
              ASSERT_TRUE(pumpUntil([&] { return site.count("closed") == 1; }));
              EXPECT_EQ(s->activeConnectivity(), nullptr);
              EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "packet did not send: 26 bytes, peer: 127.0.0.1:"));
              for (const auto& e : logs.events()) EXPECT_EQ(e.message.find("secret"), std::string::npos);
            }),
            0);
}

TEST(SocketLayer, InterfaceListHasTheLoopbackAndWritesBackAsAddrChildren) {
  std::unique_ptr<SS_TcpIpInfoRec> info = listInterfaces();
  std::vector<win::InterfaceAddress> system;
  ASSERT_TRUE(win::GetInterfaceList(&system));
  ASSERT_EQ(info->AddrList.size(), system.size());
  bool loopback = false;
  for (std::size_t i = 0; i < system.size(); ++i) {
    const SS_TcpIpAddressRec& a = *info->AddrList[i];
    EXPECT_EQ(a.Address, system[i].address) << "in the order the system reports them";
    if (a.Address == "127.0.0.1") loopback = a.IffUp && a.IffLoopback && !a.IffBroadcast;
  }
  EXPECT_TRUE(loopback);
  const std::string text = XmlOutput(*info).text();
  EXPECT_EQ(text.rfind("<SS_TcpIpInfo><Addr Address='", 0), 0u) << text;
  EXPECT_NE(text.find("<Addr Address='127.0.0.1' BroadcastAddress='0.0.0.0' Netmask='255.0.0.0' IffUp='Y'"),
            std::string::npos)
      << text;
}

TEST(SocketLayer, ASocketStillOpenWhenItsThreadEndsIsClosedWithIt) {
  RawListener peer;
  win::HTHREAD thread;
  win::StartThread(
      [&] {
        Site site;
        auto s = std::make_unique<Ldr_Socket>(&site, nullptr);
        s->connect(host(peer.port()));
        // The owner lets go, and the thread ends before its messages ran.
        s.reset();
        dropCurrentThreadContext();
      },
      &thread);
  win::WaitForSingleObject(thread, win::INFINITE);
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl&) {
              std::unique_ptr<RawConnection> raw = peer.accept(2000);
              if (raw) {
                EXPECT_TRUE(raw->waitClosed());
              }
            }),
            0);
}

TEST(SocketLayer, CreationFailuresRaiseTheirTexts) {
  EXPECT_EQ(ltest::runInLoader([&](QcfLoaderCtrl&) {
              RawListener taken;
              Site site;
              Ldr_Socket s(&site, nullptr);
              EXPECT_EQ(test::raisedText([&] { s.listen(listenAt(taken.port(), false)); }),
                        "bind( sock, (SOCKADDR*) &service, sizeof(service)) != (-1)");
              auto bad = listenAt(0, false);
              bad->Address = "not-an-address";
              EXPECT_EQ(test::raisedText([&] { s.listen(std::move(bad)); }),
                        "bind( sock, (SOCKADDR*) &service, sizeof(service)) != (-1)");
              EXPECT_EQ(s.activeConnectivity(), nullptr);
              EXPECT_EQ(Ldr_ThreadSpecific::current().socketCount(), 0u) << "a socket that failed to open is gone";
            }),
            0);
}

}  // namespace
}  // namespace ks
