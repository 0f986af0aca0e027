#include "platform/com/remoting/LocalServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/com/ComSettings.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Registration.h"
#include "platform/com/remoting/Connection.h"
#include "platform/com/remoting/ServerLauncher.h"
#include "platform/com/remoting/SocketDirectory.h"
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
    return connection_->createInstance(iid, out);
  }
  HRESULT LockServer(BOOL lock) override { return connection_->lockServer(lock != FALSE); }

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
  *out = std::move(l);
  return done(S_OK);
}

ClassListener::ClassListener(const CLSID& clsid, ComPtr<IClassFactory> classObject, int fd, std::string path)
    : clsid_(clsid), classObject_(std::move(classObject)), fd_(fd), path_(std::move(path)) {}

ClassListener::~ClassListener() {
  if (watch_) win::UnwatchFd(watch_);
  ::close(fd_);
  ::unlink(path_.c_str());
}

void ClassListener::onAcceptable() {
  for (;;) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN; or a failure the next readiness retries
    }
    if (!peerIsSameUser(c)) {
      std::fprintf(stderr, "com: refused a connection from another user on %s\n", path_.c_str());
      ::close(c);
      continue;
    }
    Connection::start(c, Connection::Side::Server, clsid_, classObject_);
  }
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
  }
  ComPtr<IClassFactory> factory = makeObject<IClassFactory, RemoteClassFactory>(connection);
  return factory->QueryInterface(iid, out);
}

}  // namespace ks::com::remoting
