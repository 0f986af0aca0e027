/*
 * One thread polls a wake pipe, the listener and both sockets of every pair, forwards what it
 * reads with blocking sends, and counts the text in the server's direction. The constructor opens
 * the pipe and the listener and starts that thread last; if a step before it fails, no thread runs
 * and port_ stays 0. The destructor writes to the pipe, joins the thread, then closes the
 * descriptors. Of the members, only the atomic counters change while both threads run.
 */
#include "testsupport/LoopbackRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "testsupport/ChildProgram.h"

namespace ks::test {
namespace {

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in sa = loopbackAddress(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end the
    // test program. After a short send the loop goes on with the rest.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct Pair {
  int client;
  int server;
  std::string tail;  // the end of what the server sent, where `counted` may have begun
};

}  // namespace

LoopbackRelay::LoopbackRelay(int serverPort, std::string counted, const RefusingPort* held)
    : serverPort_(serverPort), text_(std::move(counted)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  if (held) {
    listener_ = held->listen(16, SOCK_CLOEXEC);
    if (listener_ < 0) return;
    port_ = held->port();
  } else {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system choose; getsockname() then writes the choice into `sa`, in network
    // byte order.
    sockaddr_in sa = loopbackAddress(0);
    socklen_t len = sizeof sa;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      return;
    port_ = ntohs(sa.sin_port);
  }
  thread_ = std::thread([this] { run(); });
}

LoopbackRelay::~LoopbackRelay() {
  if (thread_.joinable()) {
    const char stop = 0;
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

void LoopbackRelay::run() {
  std::vector<Pair> pairs;
  std::vector<char> buffer(65536);
  for (;;) {
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Pair& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    const std::size_t polled = pairs.size();
    // The sockets of pair i sit at fds[2 + 2 * i] and the entry after it, so a closed pair is only
    // marked with -1 here and erased after the loop, which keeps the later indices matching.
    for (std::size_t i = 0; i < polled; ++i) {
      Pair& p = pairs[i];
      bool open = true;
      for (const bool fromServer : {false, true}) {
        const pollfd& f = fds[2 + 2 * i + (fromServer ? 1 : 0)];
        if (!open || f.revents == 0) continue;
        const ssize_t n = ::recv(f.fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        open = n > 0 && sendAll(fromServer ? p.client : p.server, buffer.data(), static_cast<std::size_t>(n));
        if (!open || !fromServer || text_.empty()) continue;
        // Carried over from the last read, so a text split between two reads counts once.
        std::string seen = p.tail + std::string(buffer.data(), static_cast<std::size_t>(n));
        for (auto at = seen.find(text_); at != std::string::npos; at = seen.find(text_, at + text_.size()))
          ++counted_;
        // Keeps one character less than the text, so a match already counted cannot fit in the
        // tail. For "pong", a read of "xxpo" leaves "xpo"; with "ng" next, "xpong" counts one.
        p.tail = seen.size() < text_.size() ? seen : seen.substr(seen.size() - (text_.size() - 1));
      }
      if (open) continue;
      ::close(p.client);
      ::close(p.server);
      p.client = p.server = -1;
    }
    std::erase_if(pairs, [](const Pair& p) { return p.client < 0; });
    if (fds[1].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Counted before the server is tried, so a client turned away for want of a server counts
      // too.
      ++connections_;
      const int server = connectTo(serverPort_);
      // No server: the client hears of it as a closed connection, as it would without the relay.
      if (server < 0)
        ::close(client);
      else
        pairs.push_back({client, server, {}});
    }
  }
  for (const Pair& p : pairs) {
    ::close(p.client);
    ::close(p.server);
  }
}

}  // namespace ks::test
