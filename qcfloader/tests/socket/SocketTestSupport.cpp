/*
 * Provides raw TCP clients and listeners for the socket tests, along with a recorder for shell
 * events. The sockets are non-blocking and the waits pump the current apartment's messages,
 * because the loader under test may run on the same thread and could not answer a blocked one.
 * Received bytes gather in a buffer from which the read methods take their share, and a closed
 * peer is remembered beside it.
 */
#include "qcfloader/tests/socket/SocketTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "kscore/execution/Apartment.h"
#include "qcfloader/settings/LoaderSettings.h"
#include "testsupport/ChildProgram.h"

namespace ks::stest {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// The short sleep keeps waiting loops from using a full core.
void pumpOnce() {
  currentApartment().pumpMessages();
  std::this_thread::sleep_for(std::chrono::microseconds(500));
}

}  // namespace

RawConnection::~RawConnection() { close(); }

std::unique_ptr<RawConnection> RawConnection::connectTo(int port, int timeoutMs) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Takes ownership of the descriptor at once, so the early returns below close it.
  auto conn = std::make_unique<RawConnection>(fd);
  const sockaddr_in sa = test::loopbackAddress(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) return nullptr;
  // The other end may live on this thread too: it gets its turn to accept.
  pumpOnce();
  // The poll has a zero timeout and never blocks the thread. It also reports a failed connect as
  // ready, so only SO_ERROR below tells success from refusal.
  const bool up = pumpUntil(
      [&] {
        pollfd p{fd, POLLOUT, 0};
        return ::poll(&p, 1, 0) > 0;
      },
      timeoutMs);
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  return up && err == 0 ? std::move(conn) : nullptr;
}

void RawConnection::send(const std::string& bytes) {
  std::size_t off = 0;
  const auto end = deadline(10000);
  while (off < bytes.size() && Clock::now() < end) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a signal that
    // would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The send buffer is full. The peer may need this thread to empty it, so it gets a turn
      // before the next try.
      pumpOnce();
    } else {
      return;
    }
  }
}

void RawConnection::readAvailable() {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      received_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // An error such as a reset counts as closed, just like an orderly end. Only "nothing there
    // yet" leaves the connection open.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) peerClosed_ = true;
    return;
  }
}

// Returns everything up to and including the needle and keeps the rest: from "<a/><b/>" the needle
// "/>" takes "<a/>" and leaves "<b/>". On timeout or close without a match it returns an empty
// text and leaves the buffer as it is.
std::string RawConnection::readUntil(const std::string& needle, int timeoutMs) {
  std::size_t at = std::string::npos;
  pumpUntil(
      [&] {
        readAvailable();
        at = received_.find(needle);
        return at != std::string::npos || peerClosed_;
      },
      timeoutMs);
  if (at == std::string::npos) return {};
  std::string got = received_.substr(0, at + needle.size());
  received_.erase(0, at + needle.size());
  return got;
}

// Does not pump, so the caller has to give the server its turn first.
std::string RawConnection::takeReceived() {
  readAvailable();
  return std::exchange(received_, std::string());
}

bool RawConnection::waitClosed(int timeoutMs) {
  return pumpUntil(
      [&] {
        readAvailable();
        return peerClosed_;
      },
      timeoutMs);
}

void RawConnection::reset() {
  if (fd_ < 0) return;
  // Lingering with a time of zero makes close() abort the connection with a reset instead of
  // ending it in order.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a later close(), such as the destructor's, do nothing instead of closing a reused
  // descriptor number.
  fd_ = -1;
}

RawListener::RawListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const sockaddr_in sa = test::loopbackAddress(0);
  ::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  ::listen(fd_, 64);
  // Port 0 lets the system choose, so the real port has to be read back.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.sin_port);
}

// The port is derived from fd_, so fd_ must stay declared before port_ in the class.
RawListener::RawListener(const test::RefusingPort& held)
    : fd_(held.listen(64, SOCK_NONBLOCK | SOCK_CLOEXEC)), port_(fd_ < 0 ? 0 : held.port()) {}

RawListener::~RawListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<RawConnection> RawListener::accept(int timeoutMs) {
  int fd = -1;
  pumpUntil(
      [&] {
        // Linux does not pass the listener's non-blocking mode on to accepted sockets, so it is
        // requested again here.
        fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return fd >= 0;
      },
      timeoutMs);
  return fd >= 0 ? std::make_unique<RawConnection>(fd) : nullptr;
}

std::string echoUser() { return Settings::value(settings::kEchoTestUser).value_or(""); }
std::string echoPassword() { return Settings::value(settings::kEchoTestPassword).value_or(""); }

bool EventRecorder::handleEvent(QcfShellEvent& event) {
  types.push_back(event.type());
  // Events without text add an empty entry, which keeps both lists at the same length and index.
  texts.push_back(event.hasText() ? event.text() : std::string());
  // The event is already recorded when the reaction runs. Without a reaction it counts as not
  // handled.
  return react ? react(event) : false;
}

std::string EventRecorder::joined() const {
  std::string s;
  for (std::int32_t t : types) s += (s.empty() ? "" : ",") + std::to_string(t);
  return s;
}

int EventRecorder::count(std::int32_t type) const {
  int n = 0;
  for (std::int32_t t : types) n += t == type;
  return n;
}

}  // namespace ks::stest
