#include "platform/com/remoting/LocalServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/base/AcceptBackoff.h"
#include "platform/com/ComSettings.h"
#include "platform/com/Costs.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Registration.h"
#include "platform/com/remoting/Connection.h"
#include "platform/com/remoting/RemotingLog.h"
#include "platform/com/remoting/ServerLauncher.h"
#include "platform/com/remoting/SocketDirectory.h"
#include "platform/com/remoting/Verbs.h"
#include "platform/msg/Msg.h"
#include "platform/text/Utf.h"

namespace ks::com::remoting {
namespace {

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// A connected socket to `path`, or -1 with errno.
int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_un a = addressOf(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Whether the descriptors a connection needs (its socket, its timer and its
// wake: what it is charged) can be had now; errno says why not. Taken without them, a client
// could only be closed again, turned away; left waiting, it is taken once
// descriptors are free.
bool roomForAConnection(int listening) {
  std::array<int, cost::kConnection.descriptors> made;
  made.fill(-1);
  bool room = true;
  for (int& fd : made)
    if ((fd = ::fcntl(listening, F_DUPFD_CLOEXEC, 0)) < 0) {
      room = false;
      break;
    }
  const int error = errno;
  for (const int fd : made)
    if (fd >= 0) ::close(fd);
  errno = error;
  return room;
}

// Whether a client waits in the listening socket's queue: room is made for
// one only when there is one.
bool clientWaiting(int listening) {
  pollfd p{listening, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Clients taken in one round of the thread's loop: a few, so a crowd that
// arrives at once is taken quickly, and never so many that the others wait
// on it.
constexpr int kAcceptsPerRound = 16;

HRESULT setError(HRESULT hr, const std::string& why) {
  SetErrorInfo({u"com", win::utf8ToUtf16(why), {}, 0});
  return hr;
}

// The class object of a server on the client's side: each call crosses.
class RemoteClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit RemoteClassFactory(std::shared_ptr<Connection> c) : connection_(std::move(c)) { connection_->hold(); }
  ~RemoteClassFactory() override { connection_->unhold(); }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return connection_->call<verbs::CreateInstance>(0, connection_->clsid(), iid, out);
  }
  HRESULT LockServer(BOOL lock) override { return connection_->call<verbs::LockServer>(0, lock != FALSE); }

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace

HRESULT ClassListener::start(REFCLSID clsid, ComPtr<IClassFactory> classObject, std::unique_ptr<ClassListener>* out) {
  std::string path;
  if (const HRESULT hr = classSocketPath(clsid, &path); FAILED(hr)) return hr;
  // Two servers started at once must not both take the socket: the probe
  // for a live one and the bind happen under one lock.
  const std::string lockPath = path + ".lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return setError(E_ACCESSDENIED, "cannot open " + lockPath + ": " + std::strerror(errno));
  ::flock(lockFd, LOCK_EX);
  auto done = [&](HRESULT hr) {
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return hr;
  };
  if (const int probe = connectTo(path); probe >= 0) {
    ::close(probe);
    return done(setError(CO_E_OBJISREG, "a server already listens on " + path));
  }
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return done(setError(E_FAIL, std::string("socket: ") + std::strerror(errno)));
  const sockaddr_un a = addressOf(path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 64) != 0) {
    const int err = errno;
    ::close(fd);
    return done(setError(E_FAIL, "cannot listen on " + path + ": " + std::strerror(err)));
  }
  std::unique_ptr<ClassListener> l(new ClassListener(clsid, std::move(classObject), fd, path));
  ClassListener* self = l.get();
  l->watch_ = win::WatchFd(fd, EPOLLIN, [self](std::uint32_t) { self->onAcceptable(); });
  if (l->watch_ == 0) return done(setError(E_FAIL, "cannot watch " + path));
  // Made now: at the descriptor limit, when a pause is needed, no timer
  // could be made any more.
  l->pauseFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (l->pauseFd_ >= 0)
    l->pauseWatch_ = win::WatchFd(l->pauseFd_, EPOLLIN, [self](std::uint32_t) { self->resumeAccepting(); });
  *out = std::move(l);
  return done(S_OK);
}

ClassListener::ClassListener(const CLSID& clsid, ComPtr<IClassFactory> classObject, int fd, std::string path)
    : clsid_(clsid), classObject_(std::move(classObject)), fd_(fd), path_(std::move(path)) {}

ClassListener::~ClassListener() {
  if (watch_) win::UnwatchFd(watch_);
  if (pauseWatch_) win::UnwatchFd(pauseWatch_);
  if (pauseFd_ >= 0) ::close(pauseFd_);
  ::close(fd_);
  ::unlink(path_.c_str());
}

void ClassListener::onAcceptable() {
  // A client that connects and closes in a loop keeps the queue full: taken
  // until it is empty, it would hold the thread from every other client and
  // from the ends of the very connections it closed. The listening socket,
  // still ready, comes again on the loop's next round.
  for (int taken = 0; taken < kAcceptsPerRound; ++taken) {
    if (!roomForAConnection(fd_)) {
      const int error = errno;
      if (!clientWaiting(fd_)) return;
      // Connections whose clients hold no object and ask nothing would
      // otherwise keep the waiting client out for as long as they stay,
      // which a client that speaks now and then, or holds a lock, does for
      // ever. Those whose clients went cost nobody anything and go first.
      if ((error == EMFILE || error == ENFILE) &&
          (Connection::reapClosed() || Connection::dropOldestIdle(std::strerror(error))))
        continue;
      acceptFailed(error);
      return;
    }
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) acceptFailed(errno);
      return;
    }
    if (!peerIsSameUser(c)) {
      LOG4CPLUS_WARN(remotingLogger(), "com: refused a connection from another user on " << path_);
      ::close(c);
      continue;
    }
    if (!Connection::start(c, Connection::Side::Server, clsid_, classObject_)) {
      // Taken, but another thread took the descriptors for its timer since
      // they were counted: the connection is closed and accepting pauses as
      // after a failed accept.
      acceptFailed(errno);
      return;
    }
  }
}

void ClassListener::acceptFailed(int error) {
  const std::int64_t pauseMs = win::AcceptBackoff::pauseFor(comSetting(settings::kAcceptBackoffMs));
  if (const std::optional<std::string> said = backoff_.failed(pauseMs))
    LOG4CPLUS_ERROR(remotingLogger(), "com: accept on " << path_ << " failed: " << std::strerror(error) << *said);
  // Without a pause the waiting connection would be announced again at
  // once, and a listener out of descriptors would spin.
  if (!pauseWatch_) return;
  win::ModifyFdWatch(watch_, 0);
  itimerspec spec{};
  spec.it_value.tv_sec = pauseMs / 1000;
  spec.it_value.tv_nsec = (pauseMs % 1000) * 1000000;
  ::timerfd_settime(pauseFd_, 0, &spec, nullptr);
}

void ClassListener::resumeAccepting() {
  std::uint64_t count;
  [[maybe_unused]] const ssize_t n = ::read(pauseFd_, &count, sizeof count);
  win::ModifyFdWatch(watch_, EPOLLIN);
}

HRESULT getLocalServerClassObject(REFCLSID clsid, REFIID iid, void** out) {
  *out = nullptr;
  std::shared_ptr<Connection> connection = Connection::findClient(clsid);
  if (!connection) {
    std::string path;
    if (const HRESULT hr = classSocketPath(clsid, &path); FAILED(hr)) return hr;
    int fd = connectTo(path);
    if (fd < 0) {
      const std::optional<std::string> command = registeredServer(clsid, ServerKind::LocalServer32);
      if (!command) return REGDB_E_CLASSNOTREG;
      LaunchedServer server;
      if (const HRESULT hr = launchServer(*command, &server); FAILED(hr)) return hr;
      const auto limit = std::chrono::milliseconds(comSetting(settings::kActivationTimeoutMs));
      const auto end = std::chrono::steady_clock::now() + limit;
      bool ended = false;
      while ((fd = connectTo(path)) < 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Wake at once when the server ends; otherwise try again shortly.
        pollfd p{server.pidfd, POLLIN, 0};
        const int wait = static_cast<int>(std::min<std::int64_t>(left.count(), 10));
        if (server.pidfd >= 0 ? ::poll(&p, 1, wait) > 0 : (::usleep(wait * 1000), false)) {
          ended = true;
          fd = connectTo(path);  // it may have published just before it ended
          break;
        }
      }
      if (server.pidfd >= 0) ::close(server.pidfd);
      if (fd < 0) {
        const std::string what = "server " + *command + " (pid " + std::to_string(server.pid) + ") ";
        return setError(CO_E_SERVER_EXEC_FAILURE,
                        what + (ended ? "ended" : "did not publish its class object within " +
                                                      std::to_string(limit.count()) + " ms") +
                            " (class " + guidRegistryText(clsid) + ")");
      }
    }
    if (!peerIsSameUser(fd)) {
      ::close(fd);
      return setError(E_ACCESSDENIED, "the server on " + path + " runs as another user");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    connection = Connection::start(fd, Connection::Side::Client, clsid, nullptr);
    if (!connection) {
      const int error = errno;
      return setError(E_FAIL, "cannot serve the connection to " + path + ": " + std::strerror(error));
    }
  }
  ComPtr<IClassFactory> factory = makeObject<IClassFactory, RemoteClassFactory>(connection);
  return factory->QueryInterface(iid, out);
}

}  // namespace ks::com::remoting
