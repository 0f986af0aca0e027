// Sockets over POSIX calls, and their event selection over the owning
// thread's epoll wait (WatchFd).
//
// Selection keeps, per socket, which notifications are armed, and watches
// the descriptor only for what can produce one: read readiness while FD_READ
// is enabled, write readiness while a connect runs or after a send would
// block, accept readiness while FD_ACCEPT is enabled. The wait is
// level-triggered, so each posted notification disarms its cause until the
// re-enabling call (recv, send, accept) comes. Hang-up and error readiness
// cannot be masked out of epoll: when they arrive with nothing to post, the
// watch is suspended until the next call on the socket, so a dead connection
// never spins the thread.
#include "platform/net/Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace ks::win {
namespace {

constexpr SOCKET kLastHandle = 0x7FFFFFFF;
constexpr long kAllEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

enum class Stage { Fresh, Connecting, Connected, Listening, Failed };

// What WSAAsyncSelect chose and what is armed. Touched only on the owning
// thread; `owner` is 0 while nothing is selected.
struct Selection {
  std::atomic<DWORD> owner{0};
  HWND hwnd = 0;
  UINT message = 0;
  long events = 0;
  int watchId = 0;
  std::uint32_t watchMask = 0;
  bool readEnabled = true;
  bool acceptEnabled = true;
  bool writeArmed = false;
  bool closeReported = false;
  bool suspended = false;
};

struct Socket {
  Socket(int f, SOCKET h) : fd(f), handle(h) {}
  ~Socket() { ::close(fd); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  const int fd;
  const SOCKET handle;
  Stage stage = Stage::Fresh;
  // A connect that failed inside the call itself; reported as its FD_CONNECT.
  int deferredConnectErrno = 0;
  std::atomic<bool> sendShut{false};
  bool closed = false;
  Selection sel;
};

struct SocketTable {
  std::mutex mutex;
  std::unordered_map<SOCKET, std::shared_ptr<Socket>> sockets;
  SOCKET last = 0;
};

SocketTable& table() {
  // Never destroyed: sockets may still be closed while static destructors run.
  static SocketTable* t = new SocketTable;
  return *t;
}

int wsaFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN:
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return err;
  }
}

int fail(int code) {
  WSASetLastError(code);
  return SOCKET_ERROR;
}

int failErrno(int err) { return fail(wsaFromErrno(err)); }

int succeed(int result = 0) {
  WSASetLastError(0);
  return result;
}

std::shared_ptr<Socket> find(SOCKET s) {
  SocketTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.sockets.find(s);
  if (it == t.sockets.end()) {
    WSASetLastError(WSAENOTSOCK);
    return nullptr;
  }
  return it->second;
}

SOCKET registerSocket(int fd, Stage stage) {
  SocketTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Counting up rather than reusing numbers keeps a stale handle from naming
  // a newer socket.
  do {
    t.last = t.last >= kLastHandle ? 1 : t.last + 1;
  } while (t.sockets.count(t.last));
  auto sp = std::make_shared<Socket>(fd, t.last);
  sp->stage = stage;
  t.sockets.emplace(t.last, std::move(sp));
  return t.last;
}

// Descriptors a process keeps for its own files (settings, logs, the
// sanitizers' runtime, which needs one to look at memory): peers may not
// take them.
constexpr rlim_t kReservedDescriptors = 16;

// Whether accepting a connection leaves the reserve free. Descriptors are
// handed out lowest first, so the lowest free one tells how many are left.
bool descriptorsToSpare(int anyFd) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  const int lowest = ::fcntl(anyFd, F_DUPFD_CLOEXEC, 0);
  if (lowest < 0) return false;
  ::close(lowest);
  return static_cast<rlim_t>(lowest) + kReservedDescriptors < limit.rlim_cur;
}

bool prepareFd(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on) == 0;
}

sockaddr_in toSockaddr(const InetAddress& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = a.addr;
  sa.sin_port = htons(a.port);
  return sa;
}

InetAddress fromSockaddr(const sockaddr_in& sa) {
  return InetAddress{sa.sin_addr.s_addr, ntohs(sa.sin_port)};
}

int pendingErrno(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

bool selectedHere(const Socket& s) {
  const DWORD owner = s.sel.owner.load(std::memory_order_relaxed);
  return owner != 0 && owner == GetCurrentThreadId();
}

// Whether the descriptor should be in the wait, and for which events.
bool desiredWatch(const Socket& s, std::uint32_t* mask) {
  const Selection& sel = s.sel;
  *mask = 0;
  if (s.closed || sel.events == 0 || sel.suspended) return false;
  switch (s.stage) {
    case Stage::Connecting:
      *mask = EPOLLOUT;
      return true;
    case Stage::Listening:
      if ((sel.events & FD_ACCEPT) && sel.acceptEnabled) *mask = EPOLLIN;
      return true;
    case Stage::Connected:
      if (!sel.closeReported) {
        if (sel.events & FD_READ) {
          if (sel.readEnabled) *mask |= EPOLLIN | EPOLLRDHUP;
        } else if (sel.events & FD_CLOSE) {
          *mask |= EPOLLRDHUP;
        }
      }
      if ((sel.events & FD_WRITE) && sel.writeArmed) *mask |= EPOLLOUT;
      // Even with nothing armed the watch stays, so a reset is reported at once.
      return true;
    default:
      return false;
  }
}

void onReady(const std::shared_ptr<Socket>& sp, std::uint32_t ev);

// On the owning thread: brings the watch in line with the selection.
void updateWatch(const std::shared_ptr<Socket>& sp) {
  Selection& sel = sp->sel;
  std::uint32_t mask;
  if (!desiredWatch(*sp, &mask)) {
    if (sel.watchId) UnwatchFd(sel.watchId);
    sel.watchId = 0;
    return;
  }
  if (!sel.watchId) {
    std::weak_ptr<Socket> weak = sp;
    sel.watchId = WatchFd(sp->fd, mask, [weak](std::uint32_t events) {
      if (std::shared_ptr<Socket> s = weak.lock()) onReady(s, events);
    });
    sel.watchMask = mask;
  } else if (mask != sel.watchMask) {
    if (ModifyFdWatch(sel.watchId, mask)) sel.watchMask = mask;
  }
}

void cancelSelection(Selection& sel) {
  sel.events = 0;
  sel.hwnd = 0;
  sel.owner.store(0, std::memory_order_relaxed);
}

// A re-enabling call was made on the owning thread.
template <typename Change>
void rearm(const std::shared_ptr<Socket>& sp, Change change) {
  if (!selectedHere(*sp)) return;
  change(sp->sel);
  sp->sel.suspended = false;
  updateWatch(sp);
}

void onReady(const std::shared_ptr<Socket>& sp, std::uint32_t ev) {
  Socket& s = *sp;
  Selection& sel = s.sel;
  if (s.closed || sel.events == 0) return;
  bool progressed = false;
  bool windowGone = false;
  auto post = [&](long event, int error) {
    progressed = true;
    if (!(sel.events & event) || windowGone) return;
    if (!PostMessage(sel.hwnd, sel.message, static_cast<WPARAM>(s.handle),
                     WSAMAKESELECTREPLY(event, error)))
      windowGone = true;
  };

  switch (s.stage) {
    case Stage::Connecting:
      if (ev & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
        const int err = s.deferredConnectErrno ? s.deferredConnectErrno : pendingErrno(s.fd);
        s.deferredConnectErrno = 0;
        s.stage = err ? Stage::Failed : Stage::Connected;
        post(FD_CONNECT, wsaFromErrno(err));
        if (!err) {
          sel.writeArmed = false;
          post(FD_WRITE, 0);
        }
      }
      break;
    case Stage::Listening:
      if ((ev & EPOLLIN) && sel.acceptEnabled) {
        sel.acceptEnabled = false;
        post(FD_ACCEPT, 0);
      }
      break;
    case Stage::Connected: {
      // Bytes that came before a reset can still be read: they are announced
      // first, and the error once they are taken (a peer that closes with
      // unread input resets the connection right after its last answer).
      bool dataFirst = false;
      int peekErr = 0;
      if ((ev & EPOLLERR) && (sel.events & FD_READ) && sel.readEnabled) {
        char first;
        const ssize_t n = ::recv(s.fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        // A peek that finds no byte takes the error with it.
        dataFirst = n > 0;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) peekErr = errno;
      }
      if ((ev & EPOLLERR) && !sel.closeReported && !dataFirst) {
        if (const int err = peekErr ? peekErr : pendingErrno(s.fd)) {
          sel.closeReported = true;
          sel.writeArmed = false;
          post(FD_CLOSE, wsaFromErrno(err));
          break;
        }
      }
      if ((ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) && !sel.closeReported) {
        if (sel.events & FD_READ) {
          if (sel.readEnabled) {
            // A peek tells data from the end of the stream; every byte sent
            // before the close is announced before FD_CLOSE is.
            char byte;
            const ssize_t n = ::recv(s.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) {
              sel.readEnabled = false;
              post(FD_READ, 0);
            } else if (n == 0) {
              sel.closeReported = true;
              post(FD_CLOSE, 0);
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
              sel.closeReported = true;
              post(FD_CLOSE, wsaFromErrno(errno));
            }
          }
        } else if (ev & (EPOLLRDHUP | EPOLLHUP)) {
          sel.closeReported = true;
          post(FD_CLOSE, 0);
        }
      }
      if ((ev & (EPOLLOUT | EPOLLERR | EPOLLHUP)) && sel.writeArmed) {
        // After a hang-up the send that follows reports the error.
        sel.writeArmed = false;
        post(FD_WRITE, 0);
      }
      break;
    }
    default:
      break;
  }
  if (windowGone) cancelSelection(sel);
  if (!progressed && (ev & (EPOLLERR | EPOLLHUP))) sel.suspended = true;
  updateWatch(sp);
}

const char* messageOf(int code) {
  switch (code) {
    case 0: return "The operation completed successfully";
    case WSAEINTR: return "Interrupted function call";
    case WSAEACCES: return "Permission denied";
    case WSAEFAULT: return "Bad address";
    case WSAEINVAL: return "Invalid argument";
    case WSAEMFILE: return "Too many open files";
    case WSAEWOULDBLOCK: return "Operation would block";
    case WSAEINPROGRESS: return "Operation now in progress";
    case WSAEALREADY: return "Operation already in progress";
    case WSAENOTSOCK: return "Not a socket";
    case WSAEDESTADDRREQ: return "Destination address required";
    case WSAEMSGSIZE: return "Message too long";
    case WSAEPROTOTYPE: return "Protocol wrong type for socket";
    case WSAENOPROTOOPT: return "Bad protocol option";
    case WSAEPROTONOSUPPORT: return "Protocol not supported";
    case WSAESOCKTNOSUPPORT: return "Socket type not supported";
    case WSAEOPNOTSUPP: return "Operation not supported";
    case WSAEPFNOSUPPORT: return "Protocol family not supported";
    case WSAEAFNOSUPPORT: return "Address family not supported";
    case WSAEADDRINUSE: return "Address already in use";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
    case WSAENETDOWN: return "Network is down";
    case WSAENETUNREACH: return "Network is unreachable";
    case WSAENETRESET: return "Network dropped connection on reset";
    case WSAECONNABORTED: return "Software caused connection abort";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAENOBUFS: return "No buffer space available";
    case WSAEISCONN: return "Socket is already connected";
    case WSAENOTCONN: return "Socket is not connected";
    case WSAESHUTDOWN: return "Cannot send after socket shutdown";
    case WSAETIMEDOUT: return "Connection timed out";
    case WSAECONNREFUSED: return "Connection refused";
    case WSAEHOSTDOWN: return "Host is down";
    case WSAEHOSTUNREACH: return "No route to host";
    default: return nullptr;
  }
}

}  // namespace

int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int code) { SetLastError(static_cast<DWORD>(code)); }

std::string socketErrorMessage(int code) {
  if (const char* m = messageOf(code)) return m;
  // Numbers below the socket range are system error numbers passed through.
  if (code > 0 && code < WSAEINTR) return std::strerror(code);
  return "Unknown error";
}

std::string socketErrorText(int code) {
  return std::to_string(code) + "(" + socketErrorMessage(code) + ")";
}

bool parseIpv4(std::string_view text, std::uint32_t* addr) {
  // "255.255.255.255" is the longest form; anything longer is not an address.
  if (text.empty() || text.size() > 15) return false;
  char buf[16];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  in_addr a{};
  if (::inet_pton(AF_INET, buf, &a) != 1) return false;
  *addr = a.s_addr;
  return true;
}

std::uint32_t inet_addr(std::string_view text) {
  std::uint32_t a;
  return parseIpv4(text, &a) ? a : kInaddrNone;
}

std::string formatIpv4(std::uint32_t addr) {
  in_addr a{};
  a.s_addr = addr;
  char buf[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

bool resolveIpv4(const std::string& host, std::string* address, std::string* error) {
  if (std::uint32_t a = 0; parseIpv4(host, &a)) {
    *address = formatIpv4(a);
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = host.empty() ? EAI_NONAME : ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    if (error) *error = ::gai_strerror(rc != 0 ? rc : EAI_NONAME);
    if (found) ::freeaddrinfo(found);
    return false;
  }
  *address = formatIpv4(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(found);
  return true;
}

namespace {
struct FailingSockets {
  int count = 0;
  int code = 0;
};
thread_local FailingSockets tFailingSockets;
}  // namespace

void FailSocketsForTests(int count, int code) { tFailingSockets = {count, code}; }

struct Ipv4Lookup::State {
  ~State() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::mutex mutex;
  bool found = false;
  std::string answer;
  Done done;
};

Ipv4Lookup::Ipv4Lookup(const std::string& host, Done done, std::shared_ptr<void> held, Resolver resolver)
    : state_(std::make_shared<State>()) {
  state_->done = std::move(done);
  state_->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd for a host lookup");
  // The watch holds the state only weakly: the lookup going ends it.
  std::weak_ptr<State> weak = state_;
  watch_ = WatchFd(state_->fd, EPOLLIN, [weak](std::uint32_t) {
    const std::shared_ptr<State> state = weak.lock();
    if (!state || !state->done) return;
    std::uint64_t n = 0;
    if (::read(state->fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return;
    bool found = false;
    std::string answer;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      found = state->found;
      answer = std::move(state->answer);
    }
    // `done` may let the lookup go: nothing of it is touched after.
    const Done done = std::move(state->done);
    done(found, answer);
  });
  if (watch_ == 0) throw std::system_error(EMFILE, std::generic_category(), "watching a host lookup");
  try {
    startLookupThread(host, std::move(held), std::move(resolver));
  } catch (...) {
    UnwatchFd(watch_);
    throw;
  }
}

void Ipv4Lookup::startLookupThread(const std::string& host, std::shared_ptr<void> held, Resolver resolver) {
  std::thread([state = state_, host, held = std::move(held), resolver = std::move(resolver)]() mutable {
    std::string address, error;
    const bool found = resolver(host, &address, &error);
    held.reset();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->found = found;
    state->answer = found ? address : error;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state->fd, &one, sizeof one);
  }).detach();
}

Ipv4Lookup::~Ipv4Lookup() {
  if (watch_) UnwatchFd(watch_);
}

SOCKET socket(int af, int type, int protocol) {
  if (tFailingSockets.count > 0) {
    --tFailingSockets.count;
    return fail(tFailingSockets.code);
  }
  if (af != kAfInet) return fail(WSAEAFNOSUPPORT);
  if (type != kSockStream) return fail(WSAESOCKTNOSUPPORT);
  if (protocol != 0 && protocol != kIpProtoTcp) return fail(WSAEPROTONOSUPPORT);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return failErrno(errno);
  if (!prepareFd(fd)) {
    const int err = errno;
    ::close(fd);
    return failErrno(err);
  }
  return succeed(registerSocket(fd, Stage::Fresh));
}

int closesocket(SOCKET s) {
  std::shared_ptr<Socket> sp;
  {
    SocketTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.sockets.find(s);
    if (it == t.sockets.end()) return fail(WSAENOTSOCK);
    sp = std::move(it->second);
    t.sockets.erase(it);
  }
  sp->closed = true;
  // The watch must leave the wait before the descriptor number can be reused.
  if (selectedHere(*sp)) {
    cancelSelection(sp->sel);
    updateWatch(sp);
  }
  // The descriptor closes with the last reference: at once, or when a call
  // still running on another thread returns.
  return succeed();
}

int setsockopt(SOCKET s, int level, int optname, const void* value, int length) {
  std::shared_ptr<Socket> sp = find(s);
  if (!sp) return SOCKET_ERROR;
  if (!value || length < static_cast<int>(sizeof(int))) return fail(WSAEFAULT);
  int sysLevel;
  int sysName;
  if (level == kSolSocket && optname == kSoReuseAddr) {
    sysLevel = SOL_SOCKET;
    sysName = SO_REUSEADDR;
  } else if (level == kSolSocket && optname == kSoKeepAlive) {
    sysLevel = SOL_SOCKET;
    sysName = SO_KEEPALIVE;
  } else if (level == kSolSocket && optname == kSoSndBuf) {
    sysLevel = SOL_SOCKET;
    sysName = SO_SNDBUF;
  } else if (level == kSolSocket && optname == kSoRcvBuf) {
    sysLevel = SOL_SOCKET;
    sysName = SO_RCVBUF;
  } else if (level == kIpProtoTcp && optname == kTcpNoDelay) {
    sysLevel = IPPROTO_TCP;
    sysName = TCP_NODELAY;
  } else {
    return fail(WSAENOPROTOOPT);
  }
  int v;
  std::memcpy(&v, value, sizeof v);
  if (::setsockopt(sp->fd, sysLevel, sysName, &v, sizeof v) != 0) return failErrno(errno);
  return succeed();
}

int bind(SOCKET s, const InetAddress& local) {
  std::shared_ptr<Socket> sp = find(s);
  if (!sp) return SOCKET_ERROR;
  const sockaddr_in sa = toSockaddr(local);
  if (::bind(sp->fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    return failErrno(errno);
  return succeed();
}

int listen(SOCKET s, int backlog) {
  std::shared_ptr<Socket> sp = find(s);
  if (!sp) return SOCKET_ERROR;
  if (sp->stage != Stage::Fresh && sp->stage != Stage::Listening) return fail(WSAEISCONN);
  if (::listen(sp->fd, backlog) != 0) return failErrno(errno);
  sp->stage = Stage::Listening;
  rearm(sp, [](Selection& sel) { sel.acceptEnabled = true; });
  return succeed();
}

SOCKET accept(SOCKET s, InetAddress* peer) {
  std::shared_ptr<Socket> sp = find(s);
  if (!sp) return INVALID_SOCKET;
  if (!descriptorsToSpare(sp->fd)) {
    // The connection waits in the backlog, as it would at the limit.
    rearm(sp, [](Selection& sel) { sel.acceptEnabled = true; });
    return fail(WSAEMFILE);
  }
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int fd;
  do {
    fd = ::accept4(sp->fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  const int err = errno;
  rearm(sp, [](Selection& sel) { sel.acceptEnabled = true; });
  if (fd < 0) return failErrno(err);
  if (!prepareFd(fd)) {
    const int e = errno;
    ::close(fd);
    return failErrno(e);
  }
  if (peer) *peer = fromSockaddr(sa);
  return succeed(registerSocket(fd, Stage::Connected));
}

int connect(SOCKET s, const InetAddress& remote) {
  std::shared_ptr<Socket> sp = find(s);
  if (!sp) return SOCKET_ERROR;
  switch (sp->stage) {
    case Stage::Connecting: return fail(WSAEALREADY);
    case Stage::Connected: return fail(WSAEISCONN);
    case Stage::Listening: return fail(WSAEINVAL);
    default: break;
  }
  const sockaddr_in sa = toSockaddr(remote);
  int err = 0;
  if (::connect(sp->fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) err = errno;
  switch (err) {
    case 0:
    case EINPROGRESS:
    case EINTR:
      sp->deferredConnectErrno = 0;
      break;
    // Outcomes of the network, not of the call: they arrive as FD_CONNECT,
    // as a connect that could not complete at once always does.
    case ECONNREFUSED:
    case ETIMEDOUT:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case ECONNRESET:
      sp->deferredConnectErrno = err;
      break;
    // Out of local ports: "would block" would wait for an FD_CONNECT that never comes.
    case EAGAIN: return fail(WSAEADDRNOTAVAIL);
    default: return failErrno(err);
  }
  sp->stage = Stage::Connecting;
  rearm(sp, [](Selection& sel) {
    sel.readEnabled = true;
    sel.writeArmed = false;
    sel.closeReported = false;
  });
  return fail(WSAEWOULDBLOCK);
}

int send(SOCKET s, const void* data, int length, int flags) {
  std::shared_ptr<Socket> sp = find(s);
  if (!sp) return SOCKET_ERROR;
  if (flags != 0) return fail(WSAEOPNOTSUPP);
  if (length < 0 || (length > 0 && !data)) return fail(WSAEFAULT);
  ssize_t n;
  do {
    n = ::send(sp->fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return succeed(static_cast<int>(n));
  const int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) {
    rearm(sp, [](Selection& sel) { sel.writeArmed = true; });
    return fail(WSAEWOULDBLOCK);
  }
  if (err == EPIPE && sp->sendShut.load(std::memory_order_relaxed)) return fail(WSAESHUTDOWN);
  return failErrno(err);
}

int recv(SOCKET s, void* buffer, int length, int flags) {
  std::shared_ptr<Socket> sp = find(s);
  if (!sp) return SOCKET_ERROR;
  if (flags != 0) return fail(WSAEOPNOTSUPP);
  if (length < 0 || (length > 0 && !buffer)) return fail(WSAEFAULT);
  ssize_t n;
  do {
    n = ::recv(sp->fd, buffer, static_cast<std::size_t>(length), 0);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  // Whatever this recv took, the next FD_READ may come when data waits.
  rearm(sp, [](Selection& sel) { sel.readEnabled = true; });
  if (n >= 0) return succeed(static_cast<int>(n));
  return failErrno(err);
}

int shutdown(SOCKET s, int how) {
  std::shared_ptr<Socket> sp = find(s);
  if (!sp) return SOCKET_ERROR;
  int sysHow;
  switch (how) {
    case SD_RECEIVE: sysHow = SHUT_RD; break;
    case SD_SEND: sysHow = SHUT_WR; break;
    case SD_BOTH: sysHow = SHUT_RDWR; break;
    default: return fail(WSAEINVAL);
  }
  if (::shutdown(sp->fd, sysHow) != 0) return failErrno(errno);
  if (how != SD_RECEIVE) sp->sendShut.store(true, std::memory_order_relaxed);
  return succeed();
}

int getsockname(SOCKET s, InetAddress* local) {
  std::shared_ptr<Socket> sp = find(s);
  if (!sp) return SOCKET_ERROR;
  if (!local) return fail(WSAEFAULT);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(sp->fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return failErrno(errno);
  *local = fromSockaddr(sa);
  return succeed();
}

int getpeername(SOCKET s, InetAddress* peer) {
  std::shared_ptr<Socket> sp = find(s);
  if (!sp) return SOCKET_ERROR;
  if (!peer) return fail(WSAEFAULT);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getpeername(sp->fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return failErrno(errno);
  *peer = fromSockaddr(sa);
  return succeed();
}

int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) {
  std::shared_ptr<Socket> sp = find(s);
  if (!sp) return SOCKET_ERROR;
  Selection& sel = sp->sel;
  const DWORD self = GetCurrentThreadId();
  const DWORD owner = sel.owner.load(std::memory_order_relaxed);
  // Only the thread whose wait holds the watch can take it out again.
  if (owner != 0 && owner != self) return fail(WSAEINVAL);
  if (events & ~kAllEvents) return fail(WSAEINVAL);
  if (events == 0) {
    if (owner != 0) {
      cancelSelection(sel);
      updateWatch(sp);
    }
    return succeed();
  }
  if (GetWindowThreadProcessId(hwnd) != self) return fail(WSAEINVAL);
  sel.hwnd = hwnd;
  sel.message = message;
  sel.events = events;
  sel.owner.store(self, std::memory_order_relaxed);
  // A new selection looks afresh at what is waiting, as the first one did.
  sel.readEnabled = true;
  sel.acceptEnabled = true;
  sel.suspended = false;
  updateWatch(sp);
  return succeed();
}

bool GetInterfaceList(std::vector<InterfaceAddress>* out) {
  out->clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    failErrno(errno);
    return false;
  }
  auto dotted = [](const sockaddr* sa) {
    if (!sa || sa->sa_family != AF_INET) return formatIpv4(0);
    return formatIpv4(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
  };
  for (const ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    const unsigned f = p->ifa_flags;
    InterfaceAddress a;
    a.address = dotted(p->ifa_addr);
    a.netmask = dotted(p->ifa_netmask);
    a.broadcastAddress = dotted((f & IFF_BROADCAST) ? p->ifa_broadaddr : nullptr);
    if (f & IFF_UP) a.flags |= IffUp;
    if (f & IFF_BROADCAST) a.flags |= IffBroadcast;
    if (f & IFF_LOOPBACK) a.flags |= IffLoopback;
    if (f & IFF_POINTOPOINT) a.flags |= IffPointToPoint;
    if (f & IFF_MULTICAST) a.flags |= IffMulticast;
    out->push_back(std::move(a));
  }
  ::freeifaddrs(list);
  succeed();
  return true;
}

}  // namespace ks::win
