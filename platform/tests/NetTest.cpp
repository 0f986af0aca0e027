/*
 * Exercises the Winsock-style socket calls over real loopback TCP connections and checks which
 * notifications arrive, in what order and with what error. Socket calls are mostly made on a loop
 * thread through run(); the socket layer posts its notifications to that thread's window, where
 * windowProc records them under a mutex and then calls the test's handler. The test thread waits
 * on the recorded list and compares it. A note is visible before its handler has finished, so
 * tests call flushPosted() or run() before they look at state a handler changes. To show that a
 * notification does not come, they let a later event on the same thread arrive first.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/msg/Msg.h"
#include "platform/net/Net.h"
#include "platform/tests/TestWaits.h"

namespace ks::win {
namespace {

using test::kLongWait;
// windowProc tells the three messages apart by number alone, so these values must stay distinct.
constexpr UINT kSocketMessage = WM_USER + 11;
constexpr UINT kRun = WM_USER + 50;
constexpr UINT kMark = WM_USER + 51;

// One recorded notification. Equality covers all three fields, so searching for {c, FD_CONNECT, 0}
// does not find a connect that failed.
struct Note {
  SOCKET socket;
  long event;
  int error;
  bool operator==(const Note&) const = default;
};

// Lets gtest print readable notes when a comparison of two lists fails.
std::ostream& operator<<(std::ostream& os, const Note& n) {
  return os << "{socket " << n.socket << ", event " << n.event << ", error " << n.error << "}";
}

// Port 0 asks the system for a free port; callers that need the number read it back with
// getsockname after bind.
InetAddress loopback(std::uint16_t port = 0) { return InetAddress{inet_addr("127.0.0.1"), port}; }

// A thread with a message-only window and a GetMessage loop. Socket
// notifications for the window are recorded, then handed to the handler on
// that thread; run() executes code there and returns when it is done.
class LoopThread : public WindowProc {
 public:
  using Handler = std::function<void(SOCKET, long event, int error)>;

  // Returns after the window exists, so hwnd() and run() can be used at once. The thread is
  // started in the body, when the members its window procedure uses are already constructed.
  LoopThread() {
    Event ready(true, false);
    threadId_ = StartThread(
        [this, &ready] {
          // A window's messages go to the thread that created it, so it has to be created here and
          // not by the constructor's caller.
          hwnd_ = CreateWindowEx(HWND_MESSAGE, this);
          ready.set();
          MSG m;
          while (GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
          // Only the owning thread may destroy a window, hence here, after the loop has ended.
          DestroyWindow(hwnd_);
        },
        &thread_);
    ready.wait(kLongWait);
  }
  // The quit queues behind messages already posted, so handlers may still run during this
  // destructor. The wait keeps the members alive until the thread has stopped using them.
  ~LoopThread() override {
    PostThreadMessage(threadId_, WM_QUIT, 0, 0);
    WaitForSingleObject(thread_, kLongWait);
  }

  HWND hwnd() const { return hwnd_; }

  // SendMessage returns after windowProc has run the body, so passing the address of a parameter
  // works and callers may capture their locals by reference.
  void run(std::function<void()> body) {
    SendMessage(hwnd_, kRun, 0, reinterpret_cast<LPARAM>(&body));
  }
  // The swap happens on the loop thread, between two messages, so handler_ needs no lock and a
  // notification never meets a half-replaced handler.
  void setHandler(Handler handler) {
    run([&] { handler_ = std::move(handler); });
  }

  // Waits until the recorded notifications satisfy `done`.
  bool waitFor(const std::function<bool(const std::vector<Note>&)>& done) {
    // The predicate runs with mutex_ held: it must work on the list it is given, since calling
    // notes() or countOf() from it would lock the same mutex twice. Notes recorded earlier count
    // too, so the wait can end at once; false means the time ran out.
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return done(notes_); });
  }
  bool waitForNote(const Note& n) {
    return waitFor(
        [&](const std::vector<Note>& v) { return std::find(v.begin(), v.end(), n) != v.end(); });
  }
  // Returns a copy, so the caller can examine it while the loop thread goes on recording.
  std::vector<Note> notes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
  }
  // Keeps the order of arrival, which the tests compare exactly.
  std::vector<Note> notesFor(SOCKET s) {
    std::vector<Note> v = notes();
    std::erase_if(v, [&](const Note& n) { return n.socket != s; });
    return v;
  }
  // Returns once every message posted to the window before the call is handled.
  void flushPosted() {
    // The mark queues behind what was already posted, so seeing it handled means the earlier
    // messages were handled too. With two marks posted before, the target is 3 and the wait ends
    // when marksSeen_ reaches 3. On the loop thread itself the mark could not be handled during
    // the wait. Readiness not yet turned into a message is not covered; Marker is for that.
    int target;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      target = ++marksPosted_;
    }
    PostMessage(hwnd_, kMark, 0, 0);
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return marksSeen_ >= target; });
  }

  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == kRun) {
      (*reinterpret_cast<std::function<void()>*>(lParam))();
      return 0;
    }
    if (msg == kSocketMessage) {
      const Note n{static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam),
                   WSAGETSELECTERROR(lParam)};
      {
        // The lock ends before the handler is called, so a handler may itself use notes(). It also
        // means a waiter can wake while the handler is still running.
        std::lock_guard<std::mutex> lock(mutex_);
        notes_.push_back(n);
      }
      cv_.notify_all();
      if (handler_) handler_(n.socket, n.event, n.error);
      return 0;
    }
    if (msg == kMark) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++marksSeen_;
      }
      cv_.notify_all();
      return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }

 private:
  HWND hwnd_ = 0;
  DWORD threadId_ = 0;
  HTHREAD thread_;
  // Read and replaced on the loop thread only.
  Handler handler_;
  // Guards notes_ and the two mark counters.
  std::mutex mutex_;
  std::condition_variable cv_;
  // Never cleared, so tests that look for a new notification compare counts before and after.
  std::vector<Note> notes_;
  int marksPosted_ = 0;
  int marksSeen_ = 0;
};

// A listening socket on its own loop thread that accepts every connection
// offered to it, one accept per FD_ACCEPT.
class Server {
 public:
  // A buffer size of 0 leaves the system's sizes. The handler is installed before the listener is
  // created, so no FD_ACCEPT can come while nobody accepts.
  explicit Server(int bufferSize = 0) {
    loop.setHandler([this](SOCKET s, long event, int error) {
      // The listener is assigned on this same thread, so it is compared without a lock.
      if (s != listener) {
        if (onOther) onOther(s, event, error);
        return;
      }
      if (event != FD_ACCEPT) return;
      InetAddress peer;
      const SOCKET a = accept(s, &peer);
      std::lock_guard<std::mutex> lock(mutex_);
      // A failed accept is dropped, so accepted_ and peers stay in step, entry for entry.
      if (a == INVALID_SOCKET) return;
      accepted_.push_back(a);
      peers.push_back(peer);
      cv_.notify_all();
    });
    loop.run([&] {
      listener = socket(kAfInet, kSockStream, kIpProtoTcp);
      // Selected before bind and listen, in the order the socket layer uses.
      EXPECT_EQ(WSAAsyncSelect(listener, loop.hwnd(), kSocketMessage, FD_ACCEPT), 0);
      // Set before listen, because accepted connections inherit the listener's buffer sizes and
      // TCP settles its window scaling during the handshake.
      if (bufferSize) {
        EXPECT_EQ(setsockopt(listener, kSolSocket, kSoSndBuf, &bufferSize, sizeof bufferSize), 0);
        EXPECT_EQ(setsockopt(listener, kSolSocket, kSoRcvBuf, &bufferSize, sizeof bufferSize), 0);
      }
      EXPECT_EQ(bind(listener, loopback()), 0);
      EXPECT_EQ(listen(listener, 5), 0);
      // Replaces the requested port 0 with the port the system chose, which clients then connect
      // to.
      EXPECT_EQ(getsockname(listener, &address), 0);
    });
  }
  ~Server() {
    // accepted_ is changed on this thread only, so it is walked without the lock. A test may
    // already have closed one of these sockets; handles are not given out again, so a second close
    // cannot hit another socket.
    loop.run([&] {
      closesocket(listener);
      for (SOCKET s : accepted_) closesocket(s);
    });
    // Notifications posted before the closes may still be queued.
    loop.setHandler(nullptr);
  }

  // The next accepted socket that no test has taken yet.
  SOCKET takeAccepted() {
    // Sockets are handed out in the order they were accepted. The server still owns them and
    // closes them in its destructor; INVALID_SOCKET means none came in time.
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(kLongWait),
                      [&] { return taken_ < accepted_.size(); }))
      return INVALID_SOCKET;
    return accepted_[taken_++];
  }
  std::size_t acceptedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_.size();
  }

  // Declared first and so destroyed last: its thread outlives the other members, which is why the
  // destructor removes the handler that uses them.
  LoopThread loop;
  SOCKET listener = INVALID_SOCKET;
  // Notifications of other sockets of the server's thread; set and run there.
  LoopThread::Handler onOther;
  InetAddress address;
  // peers[i] belongs to the i-th accepted socket. It is filled on the loop thread, so read it only
  // after takeAccepted() has returned that socket.
  std::vector<InetAddress> peers;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<SOCKET> accepted_;
  // Index of the next socket to hand out; the entries before it have been taken.
  std::size_t taken_ = 0;
};

// Starts a connect on `loop` with `events` selected; the handle is returned
// once FD_CONNECT has arrived.
SOCKET connectFrom(LoopThread& loop, const InetAddress& to, long events, int bufferSize = 0) {
  // The events must include FD_CONNECT, or the wait below runs out.
  SOCKET s = INVALID_SOCKET;
  loop.run([&] {
    s = socket(kAfInet, kSockStream, kIpProtoTcp);
    if (bufferSize) {
      setsockopt(s, kSolSocket, kSoSndBuf, &bufferSize, sizeof bufferSize);
      setsockopt(s, kSolSocket, kSoRcvBuf, &bufferSize, sizeof bufferSize);
    }
    // Selecting comes before connect so that its outcome cannot be missed, and it makes the socket
    // non-blocking: connect then reports WSAEWOULDBLOCK instead of waiting.
    EXPECT_EQ(WSAAsyncSelect(s, loop.hwnd(), kSocketMessage, events), 0);
    EXPECT_EQ(connect(s, to), SOCKET_ERROR);
    // The last error belongs to the calling thread, so it is read inside the same run() as the
    // call that failed.
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  });
  // The error field is ignored, so a refused connect ends the wait as well and the caller judges
  // the result.
  EXPECT_TRUE(loop.waitFor([&](const std::vector<Note>& v) {
    return std::any_of(v.begin(), v.end(),
                       [&](const Note& n) { return n.socket == s && n.event == FD_CONNECT; });
  }));
  return s;
}

TEST(NetConnect, InProgressConnectEndsInFdConnectThenFdWriteAndTheServerAcceptsIt) {
  Server server;
  LoopThread client;
  const SOCKET c = connectFrom(client, server.address, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
  // The wait ended at FD_CONNECT; this lets notifications queued behind it be recorded before the
  // exact list is compared.
  client.flushPosted();
  EXPECT_EQ(client.notesFor(c), (std::vector<Note>{{c, FD_CONNECT, 0}, {c, FD_WRITE, 0}}));

  const SOCKET a = server.takeAccepted();
  ASSERT_NE(a, INVALID_SOCKET);
  EXPECT_NE(a, server.listener);
  InetAddress local, peer;
  client.run([&] { EXPECT_EQ(getsockname(c, &local), 0); });
  server.loop.run([&] { EXPECT_EQ(getpeername(a, &peer), 0); });
  EXPECT_EQ(formatIpv4(peer.addr), "127.0.0.1");
  // The port the server sees for its peer must be the client's own local port, both from
  // getpeername and from the address accept filled in.
  EXPECT_EQ(peer.port, local.port);
  EXPECT_EQ(server.peers.at(0).port, local.port);
  client.run([&] { closesocket(c); });
}

TEST(NetConnect, RefusedConnectArrivesAsFdConnectWithTheErrorAndNothingElse) {
  // A port that is bound but not listening refuses connections, and stays ours meanwhile.
  const SOCKET holder = socket(kAfInet, kSockStream, kIpProtoTcp);
  ASSERT_EQ(bind(holder, loopback()), 0);
  InetAddress closedPort;
  ASSERT_EQ(getsockname(holder, &closedPort), 0);

  LoopThread client;
  const SOCKET c = connectFrom(client, closedPort, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
  client.flushPosted();
  EXPECT_EQ(client.notesFor(c), (std::vector<Note>{{c, FD_CONNECT, WSAECONNREFUSED}}));
  client.run([&] { closesocket(c); });
  closesocket(holder);
}

// Counts whatever the error was. It takes a list, so it can be used inside a waitFor predicate,
// where countOf would lock the mutex again.
long countIn(const std::vector<Note>& v, SOCKET s, long event) {
  return static_cast<long>(std::count_if(
      v.begin(), v.end(), [&](const Note& n) { return n.socket == s && n.event == event; }));
}
long countOf(LoopThread& loop, SOCKET s, long event) { return countIn(loop.notes(), s, event); }

// A listener on a loop thread whose settle() returns once a connection made
// to it has been announced and handled. Whatever any socket of that thread
// was ready for before the connection has been posted and handled by then.
class Marker {
 public:
  explicit Marker(LoopThread& loop) : loop_(loop) {
    loop.run([&] {
      listener_ = socket(kAfInet, kSockStream, kIpProtoTcp);
      EXPECT_EQ(WSAAsyncSelect(listener_, loop.hwnd(), kSocketMessage, FD_ACCEPT), 0);
      EXPECT_EQ(bind(listener_, loopback()), 0);
      EXPECT_EQ(listen(listener_, 5), 0);
      EXPECT_EQ(getsockname(listener_, &address_), 0);
    });
  }
  ~Marker() {
    loop_.run([&] { closesocket(listener_); });
  }
  // Returns void because ASSERT_TRUE can only leave a void function.
  void settle() {
    // Taken before the connect, so an FD_ACCEPT left from an earlier settle() is not mistaken for
    // this one.
    const long before = countOf(loop_, listener_, FD_ACCEPT);
    const SOCKET s = socket(kAfInet, kSockStream, kIpProtoTcp);
    connect(s, address_);
    ASSERT_TRUE(loop_.waitFor(
        [&](const std::vector<Note>& v) { return countIn(v, listener_, FD_ACCEPT) > before; }));
    // Accepting empties the listener's queue. While a connection waited there, the next settle()
    // would get no FD_ACCEPT of its own.
    loop_.run([&] { closesocket(accept(listener_, nullptr)); });
    loop_.flushPosted();
    closesocket(s);
  }

 private:
  // Borrowed: the destructor runs code on this loop, so a marker must be declared after it.
  LoopThread& loop_;
  SOCKET listener_ = INVALID_SOCKET;
  InetAddress address_;
};

TEST(NetSelect, FdAcceptComesOncePerAcceptWhileConnectionsWait) {
  LoopThread loop;
  Marker marker(loop);
  SOCKET l = INVALID_SOCKET;
  InetAddress address;
  loop.run([&] {
    l = socket(kAfInet, kSockStream, kIpProtoTcp);
    EXPECT_EQ(WSAAsyncSelect(l, loop.hwnd(), kSocketMessage, FD_ACCEPT), 0);
    EXPECT_EQ(bind(l, loopback()), 0);
    EXPECT_EQ(listen(l, 5), 0);
    EXPECT_EQ(getsockname(l, &address), 0);
  });
  // Both connections are made before any accept, so the count must go 1, then 2 after the first
  // accept leaves one waiting, and stay at 2 after the second leaves none.
  const SOCKET c1 = socket(kAfInet, kSockStream, kIpProtoTcp);
  const SOCKET c2 = socket(kAfInet, kSockStream, kIpProtoTcp);
  connect(c1, address);
  connect(c2, address);
  ASSERT_TRUE(loop.waitForNote({l, FD_ACCEPT, 0}));
  marker.settle();
  EXPECT_EQ(countOf(loop, l, FD_ACCEPT), 1) << "a second FD_ACCEPT before any accept";

  std::vector<SOCKET> accepted;
  loop.run([&] { accepted.push_back(accept(l, nullptr)); });
  marker.settle();
  EXPECT_EQ(countOf(loop, l, FD_ACCEPT), 2) << "a connection still waited";

  loop.run([&] { accepted.push_back(accept(l, nullptr)); });
  marker.settle();
  EXPECT_EQ(countOf(loop, l, FD_ACCEPT), 2) << "FD_ACCEPT with nothing waiting";
  EXPECT_NE(accepted[0], INVALID_SOCKET);
  EXPECT_NE(accepted[1], INVALID_SOCKET);
  loop.run([&] {
    for (SOCKET s : accepted) closesocket(s);
    closesocket(l);
  });
  closesocket(c1);
  closesocket(c2);
}

TEST(NetSelect, FdReadComesOncePerRecvWhileDataRemains) {
  Server server;
  LoopThread client;
  Marker marker(client);
  const SOCKET c = connectFrom(client, server.address, FD_READ | FD_CONNECT | FD_CLOSE);
  const SOCKET a = server.takeAccepted();
  ASSERT_NE(a, INVALID_SOCKET);
  char buf[64];

  // Ten bytes: the recv of 4 leaves 6 and brings a second FD_READ, the recv of those 6 leaves
  // nothing and brings none.
  server.loop.run([&] { EXPECT_EQ(send(a, "0123456789", 10, 0), 10); });
  ASSERT_TRUE(client.waitForNote({c, FD_READ, 0}));
  marker.settle();
  EXPECT_EQ(countOf(client, c, FD_READ), 1) << "a second FD_READ before any recv";

  client.run([&] { EXPECT_EQ(recv(c, buf, 4, 0), 4); });
  marker.settle();
  EXPECT_EQ(countOf(client, c, FD_READ), 2) << "data remained after the recv";

  client.run([&] { EXPECT_EQ(recv(c, buf, sizeof buf, 0), 6); });
  marker.settle();
  EXPECT_EQ(countOf(client, c, FD_READ), 2) << "FD_READ with nothing left to read";

  // Ending only the sending side is an orderly close, so FD_CLOSE carries error 0.
  server.loop.run([&] { EXPECT_EQ(shutdown(a, SD_SEND), 0); });
  ASSERT_TRUE(client.waitForNote({c, FD_CLOSE, 0}));
  marker.settle();
  EXPECT_EQ(
      client.notesFor(c),
      (std::vector<Note>{{c, FD_CONNECT, 0}, {c, FD_READ, 0}, {c, FD_READ, 0}, {c, FD_CLOSE, 0}}));
  client.run([&] { closesocket(c); });
}

// The accepted side sends 1 MB as fast as it may; the client reads 4096
// bytes per FD_READ. Small socket buffers make the sender block many times.
TEST(NetTransfer, MegabyteArrivesWholeAndFdCloseComesAfterTheLastByte) {
  // The megabyte is 16 times this size, so the sender cannot hand it all over while the client is
  // not reading.
  constexpr int kBuffer = 65536;
  constexpr std::size_t kTotal = 1 << 20;
  std::string data(kTotal, '\0');
  // Neighbouring bytes differ in a pattern, so swapped or shifted data shows up in the comparison.
  // For i = 1, 7919 >> 3 is 989, of which the low byte, 221, is kept.
  for (std::size_t i = 0; i < kTotal; ++i) data[i] = static_cast<char>((i * 7919) >> 3);

  // Declared before the threads, which may still run handlers while they end.
  // Receiver state: touched only on the client's thread.
  std::string received;
  int emptyReads = 0, closeNotes = 0;
  std::size_t bytesAtClose = 0;
  // Sender state: touched only on the server's thread.
  SOCKET a = INVALID_SOCKET;
  std::size_t sent = 0;
  int wouldBlocks = 0, fdWrites = 0, sendErrors = 0;
  // Sends until everything is out or a send would block. It keeps no state but `sent`, so the
  // FD_WRITE handler resumes it by simply calling it again.
  std::function<void()> pump = [&] {
    while (sent < kTotal) {
      const int chunk = static_cast<int>(std::min<std::size_t>(kTotal - sent, 65536));
      const int n = send(a, data.data() + sent, chunk, 0);
      if (n > 0) {
        // A send may take only part of the chunk; the next one starts after what was taken.
        sent += static_cast<std::size_t>(n);
      } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
        ++wouldBlocks;
        return;
      } else {
        ++sendErrors;
        return;
      }
    }
    // Reached once the last byte has been handed over; this is what brings FD_CLOSE to the client.
    shutdown(a, SD_SEND);
  };

  Server server(kBuffer);
  LoopThread client;
  // The client holds back its first read until the sender has blocked, so
  // the sender blocks whatever the scheduler does.
  bool receiving = false, held = false;
  auto readOnce = [&](SOCKET s) {
    char buf[4096];
    const int n = recv(s, buf, sizeof buf, 0);
    if (n > 0)
      received.append(buf, static_cast<std::size_t>(n));
    else
      ++emptyReads;
  };
  // Without a recv no further FD_READ comes, so one that arrives too early is remembered in `held`
  // and its read is made up for later.
  client.setHandler([&](SOCKET s, long event, int) {
    if (event == FD_READ) {
      if (receiving)
        readOnce(s);
      else
        held = true;
    } else if (event == FD_CLOSE) {
      ++closeNotes;
      bytesAtClose = received.size();
    }
  });
  const SOCKET c = connectFrom(client, server.address, FD_READ | FD_CONNECT | FD_CLOSE, kBuffer);
  a = server.takeAccepted();
  ASSERT_NE(a, INVALID_SOCKET);

  server.loop.run([&] {
    // Installed before the socket is selected, so no FD_WRITE goes by unheard.
    server.onOther = [&](SOCKET s, long event, int) {
      if (s == a && event == FD_WRITE) {
        ++fdWrites;
        pump();
      }
    };
    const int on = 1;
    EXPECT_EQ(setsockopt(a, kIpProtoTcp, kTcpNoDelay, &on, sizeof on), 0);
    EXPECT_EQ(WSAAsyncSelect(a, server.loop.hwnd(), kSocketMessage, FD_READ | FD_WRITE | FD_CLOSE),
              0);
    // Posted notifications wait until this run() returns, so no FD_WRITE can restart the pump in
    // between and exactly one blocked send is expected here.
    pump();
    EXPECT_EQ(wouldBlocks, 1) << "the buffers took the whole megabyte";
  });
  client.run([&] {
    receiving = true;
    if (held) readOnce(c);
  });

  ASSERT_TRUE(client.waitForNote({c, FD_CLOSE, 0}));
  client.flushPosted();
  // FD_CLOSE is recorded before its handler runs; the flush lets the handler finish, and the
  // checks run on the thread that owns these variables.
  client.run([&] {
    EXPECT_EQ(received.size(), kTotal);
    EXPECT_TRUE(received == data) << "the bytes differ";
    EXPECT_EQ(emptyReads, 0) << "an FD_READ came with nothing to read";
    EXPECT_EQ(closeNotes, 1);
    EXPECT_EQ(bytesAtClose, kTotal) << "FD_CLOSE overtook data";
  });
  EXPECT_EQ(client.notesFor(c).back(), (Note{c, FD_CLOSE, 0}));
  server.loop.run([&] {
    EXPECT_EQ(sendErrors, 0);
    EXPECT_GT(wouldBlocks, 1);
    // Each blocked send is answered by one FD_WRITE, whose pump either blocks again or finishes.
    // If the first pump blocks and two later ones do, both counts are 3, and the third FD_WRITE
    // finishes the transfer.
    EXPECT_EQ(fdWrites, wouldBlocks) << "FD_WRITE without a send that would block";
  });
  client.run([&] { closesocket(c); });
}

TEST(NetClose, ResetByThePeerArrivesAsFdCloseAfterTheBytesThatCameBeforeIt) {
  // The peer sends (or not) and resets before the socket is selected, so the
  // bytes and the reset are there at the same wait.
  for (const std::string& sent : {std::string(), std::string("last answer")}) {
    SCOPED_TRACE(sent.empty() ? "nothing sent" : "bytes before the reset");
    Server server;
    // The peer is a plain system socket, so it can abort with a zero linger.
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // InetAddress keeps the address in network byte order but the port in host order, so only the
    // port is converted.
    sa.sin_addr.s_addr = server.address.addr;
    sa.sin_port = htons(server.address.port);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    const SOCKET a = server.takeAccepted();
    ASSERT_NE(a, INVALID_SOCKET);
    if (!sent.empty()) {
      ASSERT_EQ(::send(peer, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    }
    // Linger switched on with zero seconds makes close send a reset instead of an orderly end; it
    // has to be set before the close.
    const linger abort{1, 0};
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ::close(peer);
    ::usleep(50000);

    std::string received;  // on the server's thread
    server.loop.run([&] {
      server.onOther = [&](SOCKET s, long event, int) {
        char buf[64];
        if (s == a && event == FD_READ) {
          const int n = recv(s, buf, sizeof buf, 0);
          if (n > 0) received.append(buf, static_cast<std::size_t>(n));
        }
      };
      EXPECT_EQ(WSAAsyncSelect(a, server.loop.hwnd(), kSocketMessage, FD_READ | FD_WRITE | FD_CLOSE), 0);
    });
    ASSERT_TRUE(server.loop.waitFor([&](const std::vector<Note>& v) {
      return std::any_of(v.begin(), v.end(), [&](const Note& n) { return n.socket == a && n.event == FD_CLOSE; });
    }));
    server.loop.flushPosted();
    const std::vector<Note> notes = server.loop.notesFor(a);
    ASSERT_FALSE(notes.empty());
    // With bytes sent, only the close's place at the end is checked, not its error. With nothing
    // sent, the whole list is fixed below.
    EXPECT_EQ(notes.back().event, FD_CLOSE);
    server.loop.run([&] { EXPECT_EQ(received, sent) << "the bytes are read before the close is told"; });
    if (sent.empty()) {
      EXPECT_EQ(notes, (std::vector<Note>{{a, FD_CLOSE, WSAECONNRESET}}));
    }
    // The handler refers to `received` and `a`, which are destroyed before the server, whose
    // thread is still running then.
    server.loop.run([&] { server.onOther = nullptr; });
  }
}

// The silenced connection gets data first, the marker connection after it;
// once the marker's FD_READ is in, the silenced one would have been heard.
TEST(NetSelect, CancelledOrClosedSocketsAreNotHeardFromAgain) {
  for (const bool closeIt : {false, true}) {
    SCOPED_TRACE(closeIt ? "closed" : "cancelled");
    Server server;
    LoopThread client;
    const long events = FD_READ | FD_CONNECT | FD_CLOSE;
    const SOCKET silenced = connectFrom(client, server.address, events);
    const SOCKET peerOfSilenced = server.takeAccepted();
    const SOCKET marker = connectFrom(client, server.address, events);
    const SOCKET peerOfMarker = server.takeAccepted();
    ASSERT_NE(peerOfMarker, INVALID_SOCKET);

    client.run([&] {
      if (closeIt)
        EXPECT_EQ(closesocket(silenced), 0);
      else
        EXPECT_EQ(WSAAsyncSelect(silenced, client.hwnd(), 0, 0), 0);
    });
    // Taken after the silencing, so the FD_CONNECT already recorded is allowed for and only later
    // notes would change the size.
    const std::size_t before = client.notesFor(silenced).size();
    // The silenced connection gets both data and a close, so neither FD_READ nor FD_CLOSE may be
    // heard from it.
    server.loop.run([&] {
      EXPECT_EQ(send(peerOfSilenced, "x", 1, 0), 1);
      EXPECT_EQ(send(peerOfMarker, "y", 1, 0), 1);
      closesocket(peerOfSilenced);
    });
    ASSERT_TRUE(client.waitForNote({marker, FD_READ, 0}));
    client.flushPosted();
    EXPECT_EQ(client.notesFor(silenced).size(), before);

    if (closeIt) {
      client.run([&] {
        // A new socket never gets the old handle, and the old one is dead.
        const SOCKET fresh = socket(kAfInet, kSockStream, kIpProtoTcp);
        EXPECT_NE(fresh, silenced);
        char b;
        EXPECT_EQ(recv(silenced, &b, 1, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
        closesocket(fresh);
      });
    } else {
      // Cancelling the selection leaves the socket open, so it still has to be closed.
      client.run([&] { closesocket(silenced); });
    }
    client.run([&] { closesocket(marker); });
  }
}

TEST(NetErrors, CallsFailWithTheNumbersCallersBranchOn) {
  Server server;
  LoopThread client;
  const SOCKET c = connectFrom(client, server.address, FD_CONNECT);
  client.run([&] {
    ASSERT_EQ(shutdown(c, SD_SEND), 0);
    EXPECT_EQ(send(c, "x", 1, 0), SOCKET_ERROR);
    // Read straight after the failing call, before another socket call can replace the value.
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);

    const SOCKET unconnected = socket(kAfInet, kSockStream, kIpProtoTcp);
    char b;
    EXPECT_EQ(recv(unconnected, &b, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    closesocket(unconnected);
    EXPECT_EQ(send(unconnected, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    closesocket(c);
  });
  EXPECT_EQ(socketErrorText(WSAECONNRESET), "10054(Connection reset by peer)");
  EXPECT_EQ(socketErrorText(WSAEWOULDBLOCK), "10035(Operation would block)");
  // An unknown number still appears in the text, so a log keeps the code.
  EXPECT_EQ(socketErrorText(12345), "12345(Unknown error)");
}

// Address reuse only lets a listener take a port left in TIME_WAIT; a port
// that another socket listens on stays taken whatever either side asked for.
TEST(NetBind, PortSomeoneListensOnIsInUseWithOrWithoutAddressReuse) {
  struct Case {
    bool firstReuses;
    bool secondReuses;
  };
  for (const Case& k :
       {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(k.firstReuses) + "/" + std::to_string(k.secondReuses));
    const int on = 1;
    const SOCKET first = socket(kAfInet, kSockStream, kIpProtoTcp);
    if (k.firstReuses) {
      ASSERT_EQ(setsockopt(first, kSolSocket, kSoReuseAddr, &on, sizeof on), 0);
    }
    ASSERT_EQ(bind(first, loopback()), 0);
    ASSERT_EQ(listen(first, 5), 0);
    InetAddress taken;
    // The first socket gets a port chosen by the system and the second asks for that very port, so
    // the clash does not depend on which ports are free.
    ASSERT_EQ(getsockname(first, &taken), 0);

    const SOCKET second = socket(kAfInet, kSockStream, kIpProtoTcp);
    if (k.secondReuses) {
      ASSERT_EQ(setsockopt(second, kSolSocket, kSoReuseAddr, &on, sizeof on), 0);
    }
    EXPECT_EQ(bind(second, taken), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    closesocket(second);
    closesocket(first);
  }
}

TEST(NetAddress, OnlyStrictDottedAddressesParse) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Names, too few or too many parts, a part above 255, surrounding spaces, hexadecimal, a port
  // suffix and over-long text are all refused.
  for (const Case& k :
       {Case{"127.0.0.1", true}, Case{"0.0.0.0", true}, Case{"255.255.255.255", true},
        Case{"192.168.1.20", true}, Case{"localhost", false}, Case{"", false}, Case{"1.2.3", false},
        Case{"1.2.3.4.5", false}, Case{"256.1.1.1", false}, Case{" 1.2.3.4", false},
        Case{"1.2.3.4 ", false}, Case{"0x7f.0.0.1", false}, Case{"1.2.3.4:80", false},
        Case{"1111111111111111.1", false}}) {
    SCOPED_TRACE(k.text);
    std::uint32_t a = 0;
    EXPECT_EQ(parseIpv4(k.text, &a), k.ok);
    if (k.ok) {
      // Formatting a parsed address must give back the same text, which would expose swapped
      // bytes.
      EXPECT_EQ(formatIpv4(a), k.text);
    }
  }
  // The result is in network byte order, ready to be stored in a socket address unchanged.
  EXPECT_EQ(inet_addr("127.0.0.1"), htonl(0x7F000001));
  EXPECT_EQ(inet_addr("host.example"), kInaddrNone);
}

TEST(NetInterfaces, ListHoldsTheLoopbackAsUpAndLoopback) {
  std::vector<InterfaceAddress> list;
  ASSERT_TRUE(GetInterfaceList(&list));
  auto it = std::find_if(list.begin(), list.end(),
                         [](const InterfaceAddress& a) { return a.address == "127.0.0.1"; });
  // Stops the test here if there is no such entry, because the checks below dereference the
  // iterator.
  ASSERT_NE(it, list.end());
  // Comparing with the whole mask requires both flags; a plain non-zero test would pass with just
  // one of them.
  EXPECT_EQ(it->flags & (IffUp | IffLoopback), IffUp | IffLoopback);
  EXPECT_EQ(it->flags & (IffBroadcast | IffPointToPoint), 0u);
  EXPECT_EQ(it->netmask, "255.0.0.0");
  // The loopback has no broadcast address, which the list reports as all zeros and not as an empty
  // text.
  EXPECT_EQ(it->broadcastAddress, "0.0.0.0");
}

}  // namespace
}  // namespace ks::win
