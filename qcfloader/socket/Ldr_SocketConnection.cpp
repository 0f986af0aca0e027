#include "qcfloader/socket/Ldr_SocketConnection.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "kscore/logging/KsLog.h"
#include "kscore/base/KsTime.h"
#include "kscore/execution/Apartment.h"
#include "platform/base/LogSource.h"
#include "qcfloader/socket/Ldr_InternalSocket.h"
#include "qcfloader/settings/LoaderSettings.h"

namespace ks {
namespace {

constexpr std::int64_t kUnitsPerSecond = 10000000;

// Whom the connection's lines are about: whoever its maker logged for, else
// the peer it reaches, as its sockets name it.
std::string logSourceOf(const SS_ConnectionConfigRec& config) {
  std::string source = win::currentLogSource();
  if (source.empty() && config.RemoteHost)
    source = Ldr_InternalSocket::peerSource(config.RemoteHost->Address + ":" + std::to_string(config.RemoteHost->Port));
  return source;
}

std::uint32_t toPeriod(std::int64_t ms) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

Ldr_SocketConnection::Ldr_SocketConnection(std::unique_ptr<SS_ConnectionConfigRec> config, SocketConnectionSite& site)
    : config_(std::move(config)), site_(site), logSource_(logSourceOf(*config_)) {
  const std::optional<std::int64_t> check = Settings::milliseconds(settings::kKeepAliveMs);
  checkMs_ = toPeriod(check ? *check : config_->CheckInterval / 10000);
  const std::optional<std::int64_t> silence = Settings::milliseconds(settings::kSilenceMs);
  silence_ = silence ? *silence * 10000 : config_->KeepAliveInterval;
  const std::optional<std::int64_t> reconnect = Settings::milliseconds(settings::kReconnectMs);
  reconnectMs_ = reconnect ? toPeriod(*reconnect) : checkMs_;
}

Ldr_SocketConnection::~Ldr_SocketConnection() {
  alive_.reset();
  timer_.reset();
  socket_.reset();
}

void Ldr_SocketConnection::start() {
  KS_CHECK(config_->RemoteHost.get(), "config->RemoteHost.get()");
  std::weak_ptr<char> alive = alive_;
  check();
  if (alive.expired()) return;
  timer_ = createTimerInCurrentApartment();
  // Not connected yet: the reconnect period runs until the connect completes.
  periodMs_ = reconnectMs_;
  timer_->start(this, periodMs_);
}

QcfTransport* Ldr_SocketConnection::activeConnectivity() { return socket_ ? socket_->activeConnectivity() : nullptr; }

void Ldr_SocketConnection::close() {
  if (!socket_) return;
  socket_.reset();
  socketGone();
}

void Ldr_SocketConnection::onTimer(KsTimer&) {
  const win::LogSource source(logSource_);
  try {
    check();
  } catch (const AssertionException& e) {
    LOG4CPLUS_ERROR(loaderLogger(), "Ldr_SocketConnection: check failed: " << assertionText(e));
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(loaderLogger(), "Ldr_SocketConnection: check failed: " << e.what());
  }
}

void Ldr_SocketConnection::check() {
  std::weak_ptr<char> alive = alive_;
  site_.keepAlive(*this);
  if (alive.expired()) return;
  bool created = false;
  if (!socket_) {
    const bool wasLoggedIn = std::exchange(loggedIn_, false);
    site_.onDisconnected(*this, wasLoggedIn);
    if (alive.expired()) return;
    site_.onConnecting(*this);
    if (alive.expired() || socket_) return;
    std::unique_ptr<SS_SocketConfigRec> socketConfig;
    if (config_->SS_SocketConfigPart) socketConfig = config_->SS_SocketConfigPart->clone();
    socket_ = std::make_unique<Ldr_Socket>(this, std::move(socketConfig));
    connected_ = false;
    created = true;
    try {
      socket_->connect(config_->RemoteHost->clone());
    } catch (...) {
      // Without this the next check would find a socket that never connects.
      socket_.reset();
      throw;
    }
  }
  // A socket still connecting cannot have been silent yet: on a loaded
  // machine its connect may be told later than the silence limit, and
  // dropping it then leaves the peer with a connection nobody logs in on.
  if (created || !connected_ || lastReceive_ == 0 || silence_ == 0) return;
  const std::uint64_t now = currentFileTime();
  const std::int64_t diff = static_cast<std::int64_t>(now - lastReceive_);
  if (diff <= silence_) return;
  LOG4CPLUS_INFO(loaderLogger(), "Ldr_SocketConnection: Keep alive check failed: diff: " << diff);
  const bool wasLoggedIn = std::exchange(loggedIn_, false);
  lossReason_ = "nothing received for " + std::to_string(diff / kUnitsPerSecond) + " s";
  site_.onDisconnected(*this, wasLoggedIn);
  if (alive.expired()) return;
  lossReason_.clear();
  socket_.reset();
  lastReceive_ = now;
  socketGone();
}

void Ldr_SocketConnection::setPeriod(std::uint32_t ms) {
  if (!timer_ || ms == periodMs_) return;
  periodMs_ = ms;
  timer_->start(this, ms);
}

void Ldr_SocketConnection::socketGone() { setPeriod(reconnectMs_); }

void Ldr_SocketConnection::onConnected(Ldr_Socket&) {
  connected_ = true;
  setPeriod(checkMs_);
  // Silence is counted from here on a new connection, not from the last
  // thing the dropped one received: otherwise a login answer that takes a
  // little while drops the new connection before it is read.
  if (lastReceive_ != 0) lastReceive_ = currentFileTime();
  site_.onConnected(*this);
}

void Ldr_SocketConnection::onAccept(Ldr_Socket&, std::unique_ptr<Ldr_Socket>) { KS_FAIL("0"); }

void Ldr_SocketConnection::onRead(Ldr_Socket&, const char* data, int length) {
  lastReceive_ = currentFileTime();
  site_.onRead(*this, data, length);
}

void Ldr_SocketConnection::onClosed(Ldr_Socket& socket, bool connectFailed) {
  if (connectFailed) connectError_ = socket.connectError();
  if (&socket == socket_.get()) {
    socket_.reset();
    socketGone();
  }
  if (connectFailed) {
    site_.onClosed(*this);
    return;
  }
  const bool wasLoggedIn = std::exchange(loggedIn_, false);
  site_.onDisconnected(*this, wasLoggedIn);
}

}  // namespace ks
