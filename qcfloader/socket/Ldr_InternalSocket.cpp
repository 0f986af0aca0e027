#include "qcfloader/socket/Ldr_InternalSocket.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/SystemCallException.h"
#include "kscore/logging/KsLog.h"
#include "kscore/logging/LogText.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "platform/base/LogSource.h"
#include "qcfloader/socket/Ldr_Socket.h"
#include "qcfloader/settings/LoaderSettings.h"
#include "qcfloader/socket/Ldr_ThreadBuffers.h"

namespace ks {
namespace {

constexpr long kConnectEvents = win::FD_READ | win::FD_WRITE | win::FD_CONNECT | win::FD_CLOSE;
constexpr long kListenEvents = win::FD_ACCEPT;
constexpr long kAcceptedEvents = win::FD_READ | win::FD_WRITE | win::FD_CLOSE;
constexpr int kBindAttempts = 10000;

const void* id(const void* p) { return p; }

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Gives the thread's receive buffer back however the receive ends.
class BorrowedBuffer {
 public:
  explicit BorrowedBuffer(Ldr_ThreadSpecific& thread) : thread_(thread), data_(thread.borrowReceiveBuffer()) {
    if (!data_) {
      own_.resize(Ldr_ThreadSpecific::kReceiveBufferSize);
      data_ = own_.data();
    }
  }
  ~BorrowedBuffer() {
    if (own_.empty()) thread_.returnReceiveBuffer();
  }
  char* data() const { return data_; }

 private:
  Ldr_ThreadSpecific& thread_;
  std::string own_;
  char* data_;
};

}  // namespace

// ---- Ldr_ActiveConnectivity

Ldr_ActiveConnectivity::Ldr_ActiveConnectivity() : thread_(&Ldr_ThreadSpecific::current()) {}

Ldr_ActiveConnectivity::~Ldr_ActiveConnectivity() {
  if (thread_->outputOwner == this) {
    thread_->output.clear();
    thread_->outputOwner = nullptr;
  }
}

std::size_t Ldr_ActiveConnectivity::pendingBytes() const {
  return queuedBytes_ > sentOffset_ ? queuedBytes_ - sentOffset_ : 0;
}

void Ldr_ActiveConnectivity::setMarker(sharedobj* marker) { pendingMarker_ = SharedRef<sharedobj>(marker); }

void Ldr_ActiveConnectivity::dropSent() {
  while (!queue_.empty()) {
    const OutboundPacket* front = queue_.items().front();
    const std::size_t size = front ? front->data().size() : 0;
    if (sentOffset_ < size) break;
    sentOffset_ -= static_cast<std::uint32_t>(size);
    queuedBytes_ -= size;
    queue_.takeFront();
  }
}

void Ldr_ActiveConnectivity::enqueue(std::unique_ptr<OutboundPacket> packet) {
  if (packet) queuedBytes_ += packet->data().size();
  queue_.append(std::move(packet));
  onQueued();
}

QcfComposer& Ldr_ActiveConnectivity::composer() {
  if (!composer_) composer_ = newQcfComposer(newQcfComposerConfigRec(), this);
  return *composer_;
}

void Ldr_ActiveConnectivity::write(const char* data, std::size_t length) {
  if (thread_->outputOwner != this) {
    thread_->output.clear();
    thread_->outputOwner = this;
  }
  thread_->output.append(data, length);
}

void Ldr_ActiveConnectivity::flush() {
  std::string& out = thread_->output;
  if (thread_->outputOwner != this || out.empty()) return;
  if (!acceptsPackets()) {
    // Sizes only: the text may hold a password.
    LOG4CPLUS_INFO(loaderLogger(), "packet did not send: " << out.size() << " bytes, peer: " << peerName());
    out.clear();
    pendingMarker_.reset();
    return;
  }
  if (queue_.empty()) {
    // The common case when the socket keeps up: no packet, no copy.
    const std::size_t sent = sendImmediately(out.data(), out.size());
    if (sent >= out.size()) {
      pendingMarker_.reset();
    } else {
      // The rest waits for the next write notification.
      enqueue(std::make_unique<OutboundPacket>(out.substr(sent), std::move(pendingMarker_)));
    }
    out.clear();
    if (acceptsPackets()) reportWritten(static_cast<int>(sent));
    return;
  }
  // A copy the size of the record; the scratch string keeps its capacity for the next one.
  auto packet = std::make_unique<OutboundPacket>(std::string(out), std::move(pendingMarker_));
  out.clear();
  enqueue(std::move(packet));
  sendNow();
}

void Ldr_ActiveConnectivity::clearQueue() {
  queue_.deleteAll();
  queuedBytes_ = 0;
  sentOffset_ = 0;
}

// ---- Ldr_InternalSocket

Ldr_InternalSocket::Ldr_InternalSocket(Ldr_InternalSocketSite* site, std::unique_ptr<SS_SocketConfigRec> config)
    : site_(site), config_(std::move(config)), logSource_(win::currentLogSource()) {
  thread_->add(this);
}

Ldr_InternalSocket::~Ldr_InternalSocket() {
  composer_.reset();
  if (sock_ != win::INVALID_SOCKET) win::closesocket(sock_);
  thread_->remove(this);
}

Ldr_InternalSocketPtr Ldr_InternalSocket::create(std::unique_ptr<Ldr_InternalSocket> self, long events,
                                                 bool setBuffers,
                                                 const std::function<void(Ldr_InternalSocket&)>& setup) {
  if (self->sock_ == win::INVALID_SOCKET) {
    // Who asked for the connection tells its user why there is none.
    const int code = win::WSAGetLastError();
    KS_FAIL_SYSTEM_LOG(loaderLogger(), "sock != (SOCKET)(~0)", win::socketErrorText(code), code,
                       win::socketErrorMessage(code));
  }
  self->hwnd_ = win::CreateWindowEx(win::HWND_MESSAGE, self.get());
  if (!self->hwnd_) KS_FAIL_LOG(loaderLogger(), "hWnd && \"CreateWindow()\"", lastErrorText());
  // The window owns the object from here: its last message deletes it.
  Ldr_InternalSocket* s = self.release();
  try {
    if (win::WSAAsyncSelect(s->sock_, s->hwnd_, kSocketMessage, events) != 0)
      KS_FAIL_LOG(loaderLogger(), "WSAAsyncSelect(sock, hWnd, (0x0400+11), eventMask) == 0",
                  win::socketErrorText(win::WSAGetLastError()));
    if (setBuffers) {
      const int bufSize = kBufferSize;
      if (win::setsockopt(s->sock_, win::kSolSocket, win::kSoSndBuf, &bufSize, sizeof(bufSize)) != 0)
        KS_FAIL_LOG(loaderLogger(),
                    "setsockopt(sock, 0xffff, 0x1001, (const char *)&bufSize, sizeof(bufSize)) == 0",
                    "SO_SNDBUF " << bufSize << ": " << win::socketErrorText(win::WSAGetLastError()));
      if (win::setsockopt(s->sock_, win::kSolSocket, win::kSoRcvBuf, &bufSize, sizeof(bufSize)) != 0)
        KS_FAIL_LOG(loaderLogger(),
                    "setsockopt(sock, 0xffff, 0x1002, (const char *)&bufSize, sizeof(bufSize)) == 0",
                    "SO_RCVBUF " << bufSize << ": " << win::socketErrorText(win::WSAGetLastError()));
    }
    if (setup) setup(*s);
  } catch (...) {
    // Nobody hears of a socket that was never handed out.
    s->site_ = nullptr;
    win::DestroyWindow(s->hwnd_);
    throw;
  }
  return Ldr_InternalSocketPtr(s);
}

Ldr_InternalSocketPtr Ldr_InternalSocket::connect(Ldr_InternalSocketSite* site,
                                                  std::unique_ptr<SS_SocketConfigRec> config,
                                                  std::unique_ptr<SS_RemoteHostRec> remote) {
  std::unique_ptr<Ldr_InternalSocket> self(new Ldr_InternalSocket(site, std::move(config)));
  self->remote_ = std::move(remote);
  if (self->logSource_.empty())
    self->logSource_ = peerSource(self->remote_->Address + ":" + std::to_string(self->remote_->Port));
  self->sock_ = win::socket(win::kAfInet, win::kSockStream, win::kIpProtoTcp);
  return create(std::move(self), kConnectEvents, true, [](Ldr_InternalSocket& s) {
    s.loadLimits();
    s.sendWithoutDelay();
    // The system would take a name as the broadcast address, and the user
    // would read only that the network is unreachable. Names are not
    // resolved here: the connect fails with the true reason, told from a
    // message of its own as any failed connect is.
    win::InetAddress to{0, static_cast<std::uint16_t>(s.remote_->Port & 0xFFFF)};
    if (!win::parseIpv4(s.remote_->Address, &to.addr)) {
      win::PostMessage(s.hwnd_, kNotAnAddress, 0, 0);
      return;
    }
    if (win::connect(s.sock_, to) != 0) {
      const int err = win::WSAGetLastError();
      if (err != win::WSAEWOULDBLOCK)
        KS_FAIL_LOG(loaderLogger(), "WSAGetLastError() == 10035L && \"connect() failed\"", win::socketErrorText(err));
    }
  });
}

Ldr_InternalSocketPtr Ldr_InternalSocket::listen(Ldr_InternalSocketSite* site,
                                                 std::unique_ptr<SS_SocketConfigRec> config,
                                                 std::unique_ptr<SS_ListenToRec> listenTo) {
  std::unique_ptr<Ldr_InternalSocket> self(new Ldr_InternalSocket(site, std::move(config)));
  self->listenTo_ = std::move(listenTo);
  self->sock_ = win::socket(win::kAfInet, win::kSockStream, win::kIpProtoTcp);
  return create(std::move(self), kListenEvents, true, [](Ldr_InternalSocket& s) {
    s.loadLimits();
    s.bindAndListen();
  });
}

void Ldr_InternalSocket::bindAndListen() {
  SS_ListenToRec& rec = *listenTo_;
  if (!rec.Automatic) {
    const int yes = 1;
    if (win::setsockopt(sock_, win::kSolSocket, win::kSoReuseAddr, &yes, sizeof(yes)) != 0)
      KS_FAIL_LOG(loaderLogger(), "setsockopt(sock, 0xffff, 0x0004, (const char *)&yes, sizeof(yes)) == 0",
                  "SO_REUSEADDR: " << win::socketErrorText(win::WSAGetLastError()));
  }
  win::InetAddress local{win::kInaddrAny, 0};
  // Where the system would take a text that is no address as the broadcast
  // address and listen where nobody can reach it, the bind fails.
  if (rec.Address != "(Any)" && !win::parseIpv4(rec.Address, &local.addr))
    KS_FAIL_LOG(loaderLogger(), "bind( sock, (SOCKADDR*) &service, sizeof(service)) != (-1)",
                "not a dotted IPv4 address: " << rec.Address);
  if (rec.Automatic) {
    int ret = win::SOCKET_ERROR;
    for (int i = 0; i < kBindAttempts; ++i) {
      local.port = static_cast<std::uint16_t>(rec.Port & 0xFFFF);
      ret = win::bind(sock_, local);
      if (ret != win::SOCKET_ERROR) break;
      ++rec.Port;
    }
    if (ret == win::SOCKET_ERROR)
      KS_FAIL_LOG(loaderLogger(), "ret != (-1)", win::socketErrorText(win::WSAGetLastError()));
  } else {
    local.port = static_cast<std::uint16_t>(rec.Port & 0xFFFF);
    if (win::bind(sock_, local) == win::SOCKET_ERROR)
      KS_FAIL_LOG(loaderLogger(), "bind( sock, (SOCKADDR*) &service, sizeof(service)) != (-1)",
                  rec.Address << ":" << rec.Port << ": " << win::socketErrorText(win::WSAGetLastError()));
  }
  // The record tells what was bound: port 0 leaves the choice to the
  // system, and a search past 65535 wraps round.
  win::InetAddress bound;
  if (win::getsockname(sock_, &bound) == 0) rec.Port = bound.port;
  if (win::listen(sock_, rec.Backlog) != 0)
    KS_FAIL_LOG(loaderLogger(), "listen(sock, listenTo->Backlog) == 0",
                win::socketErrorText(win::WSAGetLastError()));
}

Ldr_InternalSocketPtr Ldr_InternalSocket::accepted(Ldr_InternalSocketSite* site,
                                                   std::unique_ptr<SS_SocketConfigRec> config, win::SOCKET sock) {
  std::unique_ptr<Ldr_InternalSocket> self(new Ldr_InternalSocket(site, std::move(config)));
  self->sock_ = sock;
  Ldr_InternalSocketPtr s = create(std::move(self), kAcceptedEvents, false, nullptr);
  s->recordPeer();
  // Whoever it is, a peer that comes again on another port is the same.
  if (s->logSource_.empty()) s->logSource_ = peerSource(s->peer_.substr(0, s->peer_.rfind(':')));
  s->loadLimits();
  s->sendWithoutDelay();
  // A peer that vanished without a reset is found out even while the
  // connection is idle.
  const int on = 1;
  if (win::setsockopt(s->sock_, win::kSolSocket, win::kSoKeepAlive, &on, sizeof on) != 0)
    LOG4CPLUS_WARN(loaderLogger(), "SO_KEEPALIVE, peer: " << s->peer_ << ": "
                                                          << win::socketErrorText(win::WSAGetLastError()));
  return s;
}

void Ldr_InternalSocketDetach::operator()(Ldr_InternalSocket* socket) const { socket->detach(); }

void Ldr_InternalSocket::detach() {
  if (!site_) return;
  site_ = nullptr;
  if (listenTo_)
    enterClosing();
  else
    close();
}

void Ldr_InternalSocket::destroyNow() {
  if (auto* owner = dynamic_cast<Ldr_Socket*>(site_)) owner->forgetInternal();
  site_ = nullptr;
  closing_ = true;
  if (sock_ != win::INVALID_SOCKET) {
    win::closesocket(sock_);
    sock_ = win::INVALID_SOCKET;
  }
  if (hwnd_ && win::IsWindow(hwnd_) && win::DestroyWindow(hwnd_)) return;  // the last message deleted it
  delete this;
}

win::LRESULT Ldr_InternalSocket::windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
  // Whatever the connection's owners log as they hear of it (a recorder
  // refusing, a connect failing) spends its source's share of the log.
  const win::LogSource source(logSource_);
  switch (msg) {
    case kSocketMessage:
      // A notification queued before the handle was closed names a handle
      // that is no longer ours.
      if (sock_ != win::INVALID_SOCKET && static_cast<win::SOCKET>(wParam) == sock_)
        guarded("socket event", [&] { onSocketEvent(win::WSAGETSELECTEVENT(lParam), win::WSAGETSELECTERROR(lParam)); });
      return win::DefWindowProc(hwnd, msg, wParam, lParam);
    case kDestroyStage:
      guarded("destroy stage", [&] { destroyStage(); });
      return 0;
    case kResumeRead:
      guarded("socket event", [&] { receive(); });
      return 0;
    case kNotAnAddress:
      guarded("connect", [&] { connectFailed("not a dotted IPv4 address, and names are not resolved"); });
      return 0;
    case win::WM_TIMER:
      if (wParam == kAcceptTimer) {
        guarded("accept", [&] { resumeAccepting(); });
        return 0;
      }
      return win::DefWindowProc(hwnd, msg, wParam, lParam);
    default:
      return win::DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// A socket message never ends the thread's loop: what fails in an owner's
// reaction is logged here and the socket goes on. Only what the socket
// object itself did is touched afterwards, and it is never deleted inside a
// notification.
template <typename F>
void Ldr_InternalSocket::guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const AssertionException& e) {
    LOG4CPLUS_ERROR(loaderLogger(), what << ", peer: " << peer_ << ": " << assertionText(e));
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(loaderLogger(), what << ", peer: " << peer_ << ": " << e.what());
  }
}

void Ldr_InternalSocket::onFinalMessage(win::HWND) {
  hwnd_ = 0;
  delete this;
}

void Ldr_InternalSocket::onSocketEvent(long event, int error) {
  switch (event) {
    case win::FD_READ: receive(); break;
    case win::FD_WRITE: send(); break;
    case win::FD_ACCEPT: acceptConnection(); break;
    case win::FD_CONNECT: connectCompleted(error); break;
    case win::FD_CLOSE:
      peerClosed_ = true;
      close();
      break;
    default: break;
  }
}

void Ldr_InternalSocket::receive() {
  if (!site_ || closing_) return;
  if (readPausedBy_) {
    // No recv: the system sends no further read notification until one.
    readDeferred_ = true;
    return;
  }
  BorrowedBuffer buffer(*thread_);
  // A peer that sends as fast as the socket takes it would keep the thread
  // reading for as long as it sends: after a round's share the next read
  // notification, which the last recv asked for, comes after the thread's
  // other work.
  for (int reads = 0; reads < kReadsPerRound; ++reads) {
    // A stop comes before what the peer sent: on a machine too slow for the
    // stream, the socket holds seconds of pictures, and every socket's round
    // queued before the quit would decode them first. What waits is read
    // after the quit, should the thread's loop go on.
    if (win::QuitWaiting()) {
      win::PostMessage(hwnd_, kResumeRead, 0, 0);
      return;
    }
    const int n = win::recv(sock_, buffer.data(), kBufferSize, 0);
    if (n > 0) {
      site_->onRead(*this, buffer.data(), n);
      // The owner may have let go of the socket while it read.
      if (!site_ || closing_) return;
      if (n < kBufferSize) return;
      if (readPausedBy_) {
        readDeferred_ = true;
        return;
      }
      continue;
    }
    if (n == 0) {
      abort();
      return;
    }
    const int err = win::WSAGetLastError();
    if (err == win::WSAEWOULDBLOCK) return;
    if (err == win::WSAECONNRESET || err == win::WSAESHUTDOWN) {
      abort();
      return;
    }
    LOG4CPLUS_WARN(loaderLogger(), "recv() failed: " << win::socketErrorText(err) << ", this: " << id(this)
                                                     << ", len: " << kBufferSize << ", sock:" << sock_);
    close();
    return;
  }
}

void Ldr_InternalSocket::sendNow() { send(); }

Ldr_InternalSocket::SendResult Ldr_InternalSocket::sendRange(const char* data, int length, int* sent) {
  const int n = win::send(sock_, data, length, 0);
  if (n != win::SOCKET_ERROR) {
    *sent = n;
    return SendResult::kSent;
  }
  const int err = win::WSAGetLastError();
  if (err == win::WSAEWOULDBLOCK) return SendResult::kWouldBlock;
  if (err == win::WSAECONNRESET || err == win::WSAESHUTDOWN) {
    abort();
    return SendResult::kClosed;
  }
  LOG4CPLUS_WARN(loaderLogger(), "send() failed: " << win::socketErrorText(err) << ", this: " << id(this)
                                                   << ", len: " << length << ", sock:" << sock_);
  close();
  return SendResult::kClosed;
}

void Ldr_InternalSocket::send() {
  if (!site_ || closing_) return;
  int total = 0;
  while (!queue_.empty()) {
    const OutboundPacket* front = queue_.items().front();
    const std::size_t size = front ? front->data().size() : 0;
    if (size <= sentOffset_) break;
    int n = 0;
    const SendResult r = sendRange(front->data().data() + sentOffset_, static_cast<int>(size - sentOffset_), &n);
    if (r == SendResult::kWouldBlock) break;
    if (r == SendResult::kClosed) return;
    sentOffset_ += static_cast<std::uint32_t>(n);
    total += n;
    dropSent();
  }
  // Reading goes on once the peer has taken half of what held it up.
  if ((readPausedBy_ & kByQueue) && pendingBytes() <= sendQueueHigh_ / 2) setReadPaused(kByQueue, false);
  site_->onWritten(*this, total);
}

void Ldr_InternalSocket::onQueued() {
  if (closing_) return;
  const std::size_t pending = pendingBytes();
  if (sendQueueMax_ != 0 && pending > sendQueueMax_) {
    LOG4CPLUS_ERROR(loaderLogger(), "closing the connection: peer: " << peer_ << ": " << pending
                                                                     << " bytes of unsent output passed the limit of "
                                                                     << sendQueueMax_ << " (SendQueueMaxBytes)");
    close();
    return;
  }
  if (sendQueueHigh_ != 0 && pending > sendQueueHigh_) setReadPaused(kByQueue, true);
}

void Ldr_InternalSocket::setReadPaused(unsigned reason, bool paused) {
  const unsigned before = readPausedBy_;
  readPausedBy_ = paused ? before | reason : before & ~reason;
  if (reason == kByQueue && ((before & kByQueue) != 0) != paused) {
    if (paused) {
      stalledSinceMs_ = nowMs();
    } else {
      stalledSinceMs_ = 0;
      readingSinceMs_ = nowMs();
    }
  }
  if (before != 0 && readPausedBy_ == 0 && readDeferred_) {
    readDeferred_ = false;
    // From a message of its own: the caller may be inside a read.
    win::PostMessage(hwnd_, kResumeRead, 0, 0);
  }
}

void Ldr_InternalSocket::loadLimits() {
  sendQueueHigh_ = static_cast<std::size_t>(Settings::count(settings::kSendQueueHighBytes, 8 << 20));
  sendQueueMax_ = static_cast<std::size_t>(Settings::count(settings::kSendQueueMaxBytes, 64 << 20));
  acceptBackoffMs_ =
      static_cast<std::uint32_t>(win::AcceptBackoff::pauseFor(Settings::count(settings::kAcceptBackoffMs, 1000)));
}

// A record is composed whole and handed to the socket at once, so there is
// nothing for Nagle's algorithm to gather: it only holds the tail of a
// record back until the peer acknowledges the one before, which a peer that
// has just sent something itself delays by 40 ms or more. A live picture
// would wait that long.
void Ldr_InternalSocket::sendWithoutDelay() {
  const int on = 1;
  if (win::setsockopt(sock_, win::kIpProtoTcp, win::kTcpNoDelay, &on, sizeof on) != 0)
    LOG4CPLUS_WARN(loaderLogger(), "TCP_NODELAY, peer: " << peer_ << ": " << win::socketErrorText(win::WSAGetLastError()));
}

void Ldr_InternalSocket::acceptFailed(int error) {
  // The connection went before it was taken: nothing failed here.
  if (error == win::WSAEWOULDBLOCK || error == win::WSAECONNABORTED) return;
  if (const std::optional<std::string> said = acceptBackoff_.failed(acceptBackoffMs_))
    LOG4CPLUS_ERROR(loaderLogger(), "accept() failed: " << win::socketErrorText(error) << ", listener: "
                                                        << (listenTo_ ? listenTo_->Name : std::string())
                                                        << ", port: " << (listenTo_ ? listenTo_->Port : 0) << *said);
  // Without a pause the waiting connection would be announced again at
  // once, and a listener out of descriptors would spin.
  win::WSAAsyncSelect(sock_, hwnd_, kSocketMessage, 0);
  win::SetTimer(hwnd_, kAcceptTimer, acceptBackoffMs_);
}

void Ldr_InternalSocket::resumeAccepting() {
  win::KillTimer(hwnd_, kAcceptTimer);
  if (closing_ || sock_ == win::INVALID_SOCKET) return;
  if (win::WSAAsyncSelect(sock_, hwnd_, kSocketMessage, kListenEvents) != 0)
    LOG4CPLUS_ERROR(loaderLogger(), "accepting again: " << win::socketErrorText(win::WSAGetLastError()));
}

std::size_t Ldr_InternalSocket::sendImmediately(const char* data, std::size_t length) {
  if (!site_ || closing_) return 0;
  std::size_t total = 0;
  while (total < length) {
    int n = 0;
    const SendResult r = sendRange(data + total, static_cast<int>(length - total), &n);
    if (r == SendResult::kWouldBlock) break;
    if (r == SendResult::kClosed) return length;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

void Ldr_InternalSocket::reportWritten(int bytes) {
  if (site_) site_->onWritten(*this, bytes);
}

void Ldr_InternalSocket::connectCompleted(int error) {
  if (!site_) return;
  if (error == 0) {
    recordPeer();
    site_->onConnected(*this);
    return;
  }
  connectFailed(win::socketErrorMessage(error));
}

void Ldr_InternalSocket::connectFailed(std::string reason) {
  if (!site_) return;
  connectError_ = std::move(reason);
  // The host comes from a page or a script, and a pin retries it for ever.
  if (remote_)
    LOG4CPLUS_INFO(loaderLogger(),
                   "connect to " << logSafe(remote_->Address) << ":" << remote_->Port << " failed: " << connectError_);
  else
    LOG4CPLUS_INFO(loaderLogger(), "connect failed: " << connectError_);
  Ldr_InternalSocketSite* site = site_;
  site_ = nullptr;
  enterClosing();
  site->onClosed(*this, true);
}

void Ldr_InternalSocket::acceptConnection() {
  if (site_) site_->onAccept(*this);
}

void Ldr_InternalSocket::close() {
  clearQueue();
  if (!shutdownSent_ && sock_ != win::INVALID_SOCKET) {
    win::shutdown(sock_, win::SD_SEND);
    shutdownSent_ = true;
  }
  enterClosing();
}

void Ldr_InternalSocket::abort() { enterClosing(); }

void Ldr_InternalSocket::enterClosing() {
  if (closing_) return;
  closing_ = true;
  clearQueue();
  postDestroyStage();
}

void Ldr_InternalSocket::postDestroyStage() { win::PostMessage(hwnd_, kDestroyStage, 0, 0); }

void Ldr_InternalSocket::destroyStage() {
  LOG4CPLUS_DEBUG(loaderLogger(), id(this) << " OnDestroyStage: socket: " << sock_ << ", site: " << id(site_));
  if (site_) {
    // The owner hears of the close from a message of its own, after the code
    // that caused the close has returned.
    Ldr_InternalSocketSite* site = site_;
    site_ = nullptr;
    postDestroyStage();
    site->onClosed(*this, false);
    return;
  }
  if (sock_ != win::INVALID_SOCKET) {
    win::closesocket(sock_);
    sock_ = win::INVALID_SOCKET;
  }
  if (hwnd_ && win::IsWindow(hwnd_)) win::DestroyWindow(hwnd_);  // its last message deletes this object
}

std::string Ldr_InternalSocket::peerSource(const std::string& address) { return "peer " + address; }

void Ldr_InternalSocket::recordPeer() {
  win::InetAddress peer;
  if (win::getpeername(sock_, &peer) == 0) {
    peer_ = win::formatIpv4(peer.addr) + ":" + std::to_string(peer.port);
  } else {
    LOG4CPLUS_INFO(loaderLogger(), id(this) << " getpeername() failed: " << win::socketErrorText(win::WSAGetLastError()));
  }
}

}  // namespace ks
