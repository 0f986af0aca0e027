// One end of a remoting connection against a peer the test plays by hand on
// a socket pair, so frames arrive exactly as the test writes them: a call
// of the peer that comes in the same read as the reply the end waits for
// is still served once the call has returned.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/com/remoting/Connection.h"
#include "platform/msg/Msg.h"

namespace ks::com::remoting {
namespace {

using Clock = std::chrono::steady_clock;

constexpr CLSID kPeerClass = guid("5d1f3a72-8c4e-4b09-a6e3-2f7b91c0d845");

// The peer's side: whole frames read with a limit, frames written at once.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd), reader_(1 << 20) {}
  ~Peer() { ::close(fd_); }

  void write(const std::vector<WireMessage>& messages) {
    std::string frames;
    for (const WireMessage& m : messages) encodeMessage(m, frames);
    ASSERT_EQ(::send(fd_, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
  }
  // The next message, pumping the test thread's messages meanwhile so the
  // connection's end is served; nothing after `ms`.
  std::optional<WireMessage> read(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      std::vector<std::uint8_t> body;
      if (reader_.next(body) == FrameReader::Status::Frame) {
        WireMessage m;
        if (decodeMessage(body, m) != DecodeResult::Ok) return std::nullopt;
        return m;
      }
      if (Clock::now() > end) return std::nullopt;
      win::MSG msg;
      while (win::PeekMessage(&msg, 0, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) > 0) {
        std::uint8_t buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return std::nullopt;
        reader_.append(buf, static_cast<std::size_t>(n));
      }
    }
  }

 private:
  int fd_;
  FrameReader reader_;
};

TEST(RemotingConnection, ACallThatArrivesWithTheAwaitedReplyIsServedAfterTheCallReturns) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::shared_ptr<Connection> end = Connection::start(fds[0], Connection::Side::Client, kPeerClass, nullptr);
  Peer peer(fds[1]);

  // The peer answers the end's call and, in the same write, calls the end.
  std::thread answer([&] {
    std::optional<WireMessage> request = peer.read(10000);
    ASSERT_TRUE(request) << "the end's call never came";
    WireMessage reply;
    reply.kind = FrameKind::Reply;
    reply.callId = request->callId;
    reply.verb = request->verb;
    reply.hr = S_OK;
    WireMessage call;
    call.kind = FrameKind::Request;
    call.callId = 77;
    call.verb = Verb::QueryInterface;
    call.target = 12345;  // no such object: any answer shows it was served
    call.iid = IDispatch::kIid;
    peer.write({reply, call});
  });
  EXPECT_EQ(end->lockServer(true), S_OK);
  answer.join();

  // Nothing more arrives on the socket; the call must be served all the same.
  std::optional<WireMessage> served = peer.read(5000);
  ASSERT_TRUE(served) << "the peer's call was never answered";
  EXPECT_EQ(served->kind, FrameKind::Reply);
  EXPECT_EQ(served->callId, 77u);
  EXPECT_TRUE(FAILED(served->hr));
  end->close();
}

}  // namespace
}  // namespace ks::com::remoting
