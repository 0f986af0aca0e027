#include "platform/msg/StopSignals.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "platform/msg/Msg.h"

namespace ks::win {
namespace {

// The handler's only state. The pipe stays open to the end of the process:
// a handler that runs while the object goes must find a descriptor no file
// opened since has taken.
std::atomic<int> gStopPipe{-1};
std::atomic<bool> gStopping{false};

void onSignal(int sig) {
  if (gStopping.exchange(true)) ::_exit(128 + sig);
  const unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(gStopPipe.load(), &b, 1);
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> onStop) : onStop_(std::move(onStop)) {
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gStopPipe = fds_[1];
  gStopping = false;
  watch_ = WatchFd(fds_[0], EPOLLIN, [this](std::uint32_t) { stop(); });
  struct sigaction sa {};
  sa.sa_handler = &onSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &oldInt_);
  ::sigaction(SIGTERM, &sa, &oldTerm_);
}

StopSignals::~StopSignals() {
  if (fds_[0] < 0) return;
  ::sigaction(SIGINT, &oldInt_, nullptr);
  ::sigaction(SIGTERM, &oldTerm_, nullptr);
  if (watch_) UnwatchFd(watch_);
}

void StopSignals::stop() {
  unsigned char sig = 0;
  if (::read(fds_[0], &sig, 1) != 1) return;
  if (onStop_) onStop_(sig);
  PostQuitMessage(0);
}

}  // namespace ks::win
