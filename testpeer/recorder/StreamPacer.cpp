#include "testpeer/recorder/StreamPacer.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "kscore/base/AssertionException.h"
#include "platform/msg/Msg.h"
#include "testpeer/PeerLog.h"

namespace ks::peer {

// steady_clock is CLOCK_MONOTONIC here, so its instants arm the timer as
// they are.
StreamPacer::StreamPacer(std::function<void()> onDue) : onDue_(std::move(onDue)) {
  fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ < 0) KS_FAIL_LOG(peerLogger(), "timerfd_create", std::strerror(errno));
  watch_ = win::WatchFd(fd_, EPOLLIN, [this](std::uint32_t) { onReadable(); });
  if (!watch_) {
    ::close(fd_);
    KS_FAIL_LOG(peerLogger(), "WatchFd", "the stream pacer cannot be watched");
  }
}

StreamPacer::~StreamPacer() {
  win::UnwatchFd(watch_);
  ::close(fd_);
}

void StreamPacer::armAt(Clock::time_point at) {
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  itimerspec spec{};
  // Zero would disarm: an instant already past fires at once instead.
  spec.it_value.tv_sec = ns > 0 ? ns / 1000000000 : 0;
  spec.it_value.tv_nsec = ns > 0 ? ns % 1000000000 : 1;
  ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void StreamPacer::disarm() {
  const itimerspec none{};
  ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &none, nullptr);
}

void StreamPacer::onReadable() {
  std::uint64_t expirations = 0;
  // Nothing to read: a re-arm withdrew the expiry this wake-up was for.
  if (::read(fd_, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations)) return;
  onDue_();
}

}  // namespace ks::peer
