#include "platform/com/remoting/FrameChannel.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ks::com::remoting {
namespace {

// Output kept allocated after a burst: more is given back once it is sent.
constexpr std::size_t kKeptOutputCapacity = 256 * 1024;

// How often a channel that stopped reading for want of room in the ledger
// looks again: room comes back with whatever any client lets go, which
// nothing here is told of.
constexpr std::int64_t kLookForRoomNs = 50 * 1000000;

// "broke off (reading: Connection reset by peer)".
std::string brokeOff(const char* doing) { return std::string("broke off (") + doing + ": " + std::strerror(errno) + ")"; }

}  // namespace

std::int64_t FrameChannel::nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

FrameChannel::FrameChannel(int fd, Limits limits, std::atomic<std::size_t>* sharedUnsent)
    : limits_(limits),
      owner_(win::GetCurrentThreadId()),
      fd_(fd),
      timerFd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      reader_(limits.frameBytes),
      sharedUnsent_(sharedUnsent) {
  if (timerFd_ < 0 || wakeFd_ < 0) madeError_ = errno;
}

FrameChannel::~FrameChannel() {
  {
    std::lock_guard lock(mutex_);
    discardOutputLocked();
  }
  for (const int fd : {fd_, timerFd_, wakeFd_})
    if (fd >= 0) ::close(fd);
}

bool FrameChannel::start(win::FdCallback onSocket, std::function<void(bool deadline)> onTimer, int* error) {
  if (timerFd_ < 0 || wakeFd_ < 0) {
    *error = madeError_ != 0 ? madeError_ : EMFILE;
    return false;
  }
  errno = 0;
  interest_ = EPOLLIN | EPOLLRDHUP;
  socketWatch_ = win::WatchFd(fd_, interest_, std::move(onSocket));
  timerWatch_ = win::WatchFd(timerFd_, EPOLLIN, [onTimer](std::uint32_t) { onTimer(true); });
  wakeWatch_ = win::WatchFd(wakeFd_, EPOLLIN, [onTimer](std::uint32_t) { onTimer(false); });
  if (socketWatch_ != 0 && timerWatch_ != 0 && wakeWatch_ != 0) return true;
  *error = errno != 0 ? errno : ENOMEM;
  return false;
}

void FrameChannel::service(std::uint32_t socketEvents) {
  if (fd_ < 0) return;
  if (socketEvents & EPOLLOUT) {
    std::lock_guard lock(mutex_);
    writeSomeLocked();
  }
  if (socketEvents & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) readSome();
  // With the read-ahead full there is no reading to find the end by, and a
  // hang-up would be reported again and again.
  if ((socketEvents & (EPOLLHUP | EPOLLERR)) && end_ == End::None) shutDown(End::PeerGone, "hung up");
}

void FrameChannel::serviceTimer(bool deadline) {
  std::uint64_t count;
  if (deadline) {
    // Expired: the next deadline is armed afresh.
    if (::read(timerFd_, &count, sizeof count) > 0) armedNs_ = 0;
  } else {
    // Drained before the flag is cleared: a wake asked in between finds the
    // flag still set and is served by what follows, where cleared first it
    // would leave the flag set over an empty eventfd and every later wake
    // would be skipped.
    if (::read(wakeFd_, &count, sizeof count) < 0) count = 0;
    wakeAsked_ = false;
  }
  // Output another thread queued, and what arrived since the partial frame
  // was last judged.
  service(EPOLLIN | EPOLLOUT);
}

void FrameChannel::settle(std::int64_t ownerDeadlineNs) {
  if (fd_ < 0 || end_ != End::None) return;
  const std::int64_t now = nowNs();
  std::int64_t unreadDue = 0;
  if (judgeUnread(now, &unreadDue)) return;
  const std::int64_t partialLimitNs = limits_.partialFrameMs * 1000000;
  // A frame this side stopped reading is not the peer's delay.
  if (reader_.partial() == 0 || stopped_ || outputStopped_) {
    partialSinceNs_ = 0;
  } else if (partialSinceNs_ == 0) {
    partialSinceNs_ = now;
  } else if (now - partialSinceNs_ >= partialLimitNs) {
    const std::optional<std::uint32_t> length = reader_.announced();
    shutDown(End::Limit, "sent only " + std::to_string(reader_.partial()) + " bytes of a frame of " +
                             (length ? std::to_string(*length + 4) : std::string("unknown length")) + " in " +
                             std::to_string((now - partialSinceNs_) / 1000000) + " ms, the limit is " +
                             std::to_string(limits_.partialFrameMs) + " ms (ComPartialFrameMs)");
    return;
  }
  std::int64_t due = ownerDeadlineNs;
  for (const std::int64_t own : {partialSinceNs_ != 0 ? partialSinceNs_ + partialLimitNs : 0, unreadDue,
                                 stopped_ ? now + kLookForRoomNs : 0})
    if (own != 0 && (due == 0 || own < due)) due = own;
  armTimer(due);
  updateInterest();
}

FrameReader::Status FrameChannel::next(std::vector<std::uint8_t>& body) {
  const FrameReader::Status status = reader_.next(body);
  if (status == FrameReader::Status::Frame) {
    partialSinceNs_ = 0;
    // What a large frame took may have gone back with it; what a small
    // frame takes stays, so the peer's small calls (a release that makes
    // room) can always be read.
    const auto kept = static_cast<std::int64_t>(std::max(reader_.capacity(), FrameReader::kFirstCapacity));
    if (readCharge_.cost().bytes > kept) readCharge_.resize(Cost{kept, 0}, {});
    // A read-ahead that was full has room again: the peer's next frames
    // (the answer a nested call waits for) must be read.
    stopped_ = false;
    updateInterest();
  } else if (status == FrameReader::Status::TooLarge) {
    shutDown(End::BadInput, "announced a frame of " + std::to_string(reader_.announced().value_or(0)) +
                                " bytes, the limit is " + std::to_string(limits_.frameBytes) + " (ComFrameBytes)");
  }
  return status;
}

void FrameChannel::close() {
  if (socketWatch_) win::UnwatchFd(socketWatch_);
  socketWatch_ = 0;
  for (int* watch : {&timerWatch_, &wakeWatch_}) {
    if (*watch) win::UnwatchFd(*watch);
    *watch = 0;
  }
  std::lock_guard lock(mutex_);
  End none = End::None;
  end_.compare_exchange_strong(none, End::ShutDown);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  discardOutputLocked();
  reader_.clear();
  readCharge_.giveBack();
}

FrameChannel::Ready FrameChannel::pollOwn(int timeoutMs) {
  Ready ready;
  if (fd_ < 0) return ready;
  // Linux gives poll and epoll the same bits; poll passes over a negative fd.
  pollfd fds[3] = {{fd_, static_cast<short>(interest_ & (EPOLLIN | EPOLLOUT | EPOLLRDHUP)), 0},
                   {timerFd_, POLLIN, 0},
                   {wakeFd_, POLLIN, 0}};
  if (::poll(fds, 3, timeoutMs) <= 0) return ready;
  ready.socketEvents = static_cast<std::uint16_t>(fds[0].revents);
  ready.deadline = fds[1].revents & POLLIN;
  ready.woken = fds[2].revents & POLLIN;
  return ready;
}

void FrameChannel::cork() { ++corkDepth_; }

void FrameChannel::uncork() {
  if (corkDepth_ > 0 && --corkDepth_ > 0) return;
  batchBroken_ = false;
  {
    std::lock_guard lock(mutex_);
    writeSomeLocked();
  }
  updateInterest();
}

void FrameChannel::chargeSendsTo(Charge charge) {
  std::lock_guard lock(mutex_);
  sendCharge_ = std::move(charge);
}

std::string FrameChannel::takeOutputStopped() {
  std::lock_guard lock(mutex_);
  return std::exchange(outputStopToSay_, {});
}

HRESULT FrameChannel::send(std::string_view frames, bool urgent, std::string* refused) {
  bool pending;
  {
    std::lock_guard lock(mutex_);
    if (end_ != End::None || fd_ < 0) return RPC_E_DISCONNECTED;
    const std::size_t unsent = out_.size() - outHead_;
    if (unsent + frames.size() > limits_.unsentBytes) {
      endLocked(End::Limit, "left " + std::to_string(unsent) + " bytes unread with " + std::to_string(frames.size()) +
                                " more to send, the limit is " + std::to_string(limits_.unsentBytes) +
                                " (ComUnsentBytes)");
      return RPC_E_DISCONNECTED;
    }
    if (!chargeOutputLocked(frames.size(), refused)) return E_OUTOFMEMORY;
    if (unsent == 0) unreadSinceNs_ = nowNs();
    out_.append(frames);
    if (sharedUnsent_) sharedUnsent_->fetch_add(frames.size());
    // With output already waiting the socket is full: its turn comes when
    // it is writable. Corked, what is sent waits for the rest of its batch,
    // unless it must go now (a call, which everything before it goes with).
    const bool owner = onOwnerThread();
    // A call breaks the batch: what is sent while it waits must go at once,
    // until the outermost uncork.
    const bool breaks = owner && urgent && corked();
    if (breaks) batchBroken_ = true;
    if ((unsent == 0 || breaks) && !(owner && corked())) writeSomeLocked();
    pending = out_.size() > outHead_;
  }
  // Corked, the uncork sees to the socket's interest.
  if (onOwnerThread()) {
    if (!corked()) updateInterest();
  } else if (pending) {
    wake();
  }
  return end_ == End::None ? S_OK : RPC_E_DISCONNECTED;
}

void FrameChannel::shutDown(End why, const std::string& reason) {
  std::lock_guard lock(mutex_);
  endLocked(why, reason);
}

void FrameChannel::wake() {
  // One wake serves every ask until the owner's watch runs.
  if (wakeAsked_.exchange(true) || wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

std::string FrameChannel::endReason() const {
  std::lock_guard lock(mutex_);
  return endReason_;
}

bool FrameChannel::unreadInSocket() const {
  int waiting = 0;
  return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0;
}

std::size_t FrameChannel::unsentBytes() const {
  std::lock_guard lock(mutex_);
  return out_.size() - outHead_;
}

void FrameChannel::readSome() {
  // Its calls wait while it has not taken what it is owed.
  if (outputStopped_) return;
  std::uint8_t buf[64 * 1024];
  while (end_ == End::None && reader_.buffered() < readAhead()) {
    const std::size_t room = std::min(sizeof buf, readAhead() - reader_.buffered());
    // First into what the read-ahead holds charged already.
    const auto charged = static_cast<std::size_t>(
        std::max<std::int64_t>(readCharge_.cost().bytes, static_cast<std::int64_t>(reader_.capacity())));
    std::size_t want = std::min(room, charged > reader_.buffered() ? charged - reader_.buffered() : 0);
    if (want == 0 || !chargeRead(want).empty()) {
      // Then as much more as waits, when the ledger has room for it.
      int waiting = 0;
      if (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 0) {
        // Nothing waits, or the end: a look that takes nothing.
        const ssize_t n = ::recv(fd_, buf, 1, MSG_DONTWAIT | MSG_PEEK);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        shutDown(End::PeerGone, n == 0 ? std::string("closed the connection") : brokeOff("reading"));
        return;
      }
      want = std::min(room, static_cast<std::size_t>(waiting));
      if (const std::string why = chargeRead(want); !why.empty()) {
        stopReading(why);
        return;
      }
    }
    const ssize_t n = ::recv(fd_, buf, want, MSG_DONTWAIT);
    if (n > 0) {
      stopped_ = false;
      reader_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    shutDown(End::PeerGone, n == 0 ? std::string("closed the connection") : brokeOff("reading"));
    return;
  }
}

std::string FrameChannel::chargeRead(std::size_t size) {
  const auto capacity = static_cast<std::int64_t>(reader_.capacityFor(size));
  if (capacity <= readCharge_.cost().bytes) return {};
  std::string why = readCharge_.resize(Cost{capacity, 0}, "what it sent");
  // Grown: a later stop is news again.
  if (why.empty()) stopSaid_ = false;
  return why;
}

void FrameChannel::stopReading(const std::string& why) {
  stopped_ = true;
  updateInterest();
  if (std::exchange(stopSaid_, true)) return;
  const FrameReader::Contents in = reader_.contents();
  std::string held = "it has " + std::to_string(in.frames) + (in.frames == 1 ? " whole frame" : " whole frames");
  if (in.partBytes > 0)
    held += " and " + std::to_string(in.partBytes) + " bytes of a frame of " +
            (in.partLength ? std::to_string(*in.partLength + 4) : std::string("unknown length"));
  stoppedToSay_ = held + " read ahead, and " + why;
}

bool FrameChannel::chargeOutputLocked(std::size_t more, std::string* refused) {
  if (out_.size() + more <= out_.capacity()) return true;
  const std::size_t unsent = out_.size() - outHead_;
  const std::size_t need = unsent + more;
  if (need <= out_.capacity()) {
    out_.erase(0, outHead_);
    outHead_ = 0;
    return true;
  }
  // A fresh buffer of just the size charged: a string's own growth would
  // take what it likes.
  const auto regrow = [&](std::size_t size) {
    std::string fresh;
    fresh.reserve(size);
    fresh.append(out_, outHead_, std::string::npos);
    out_.swap(fresh);
    outHead_ = 0;
  };
  const auto charged = [](std::size_t size) {
    return Cost{static_cast<std::int64_t>(std::max(size, kFirstOutputBytes)), 0};
  };
  // Doubled, as a burst grows; failing that, by a quarter, which near the
  // account's limit copies what waits a few times and not once a frame;
  // failing that, no more than it needs.
  std::string why;
  const std::size_t has = out_.capacity();
  for (const std::size_t size : {std::max(need, 2 * has), std::max(need, has + has / 4), need}) {
    why = sendCharge_.resize(charged(size), "output waiting for it to read");
    if (why.empty()) {
      regrow(std::max(size, kFirstOutputBytes));
      return true;
    }
  }
  if (refused) {
    *refused = std::move(why);
    return false;
  }
  sendCharge_.resizeAnyway(charged(need));
  regrow(std::max(need, kFirstOutputBytes));
  if (!outputStopped_.exchange(true))
    outputStopToSay_ = "it has " + std::to_string(unsent) + " bytes of output to read, and " + why;
  return true;
}

void FrameChannel::chargeOutputHeldLocked() {
  const auto held = static_cast<std::int64_t>(std::max(out_.capacity(), kFirstOutputBytes));
  if (sendCharge_.cost().bytes > held) sendCharge_.resize(Cost{held, 0}, {});
}

void FrameChannel::writeSomeLocked() {
  bool taken = false;
  while (fd_ >= 0 && outHead_ < out_.size()) {
    const ssize_t n = ::send(fd_, out_.data() + outHead_, out_.size() - outHead_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      outHead_ += static_cast<std::size_t>(n);
      if (sharedUnsent_) sharedUnsent_->fetch_sub(static_cast<std::size_t>(n));
      taken = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    endLocked(End::PeerGone, brokeOff("writing"));
    break;
  }
  // The peer reads: what still waits for it waits afresh.
  if (taken) unreadSinceNs_ = nowNs();
  if (outHead_ == out_.size()) {
    unreadSinceNs_ = 0;
    // What was charged past the ledger's limits is not kept.
    const bool stopped = outputStopped_.exchange(false);
    if (out_.capacity() > kKeptOutputCapacity || stopped)
      std::string().swap(out_);
    else
      out_.clear();
    outHead_ = 0;
    chargeOutputHeldLocked();
    // The peer took what it was owed: its calls are read again, and those
    // read already are served, which no socket event may come to ask for.
    if (stopped) {
      outputStopToSay_.clear();
      wake();
    }
  } else if (outHead_ > out_.size() / 2) {
    out_.erase(0, outHead_);
    outHead_ = 0;
  }
}

void FrameChannel::endLocked(End why, const std::string& reason) {
  End none = End::None;
  if (!end_.compare_exchange_strong(none, why)) return;
  endReason_ = reason;
  // The owner's watch sees the end even while its thread is busy elsewhere.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  discardOutputLocked();
  wake();
}

void FrameChannel::discardOutputLocked() {
  if (sharedUnsent_) sharedUnsent_->fetch_sub(out_.size() - outHead_);
  std::string().swap(out_);
  outHead_ = 0;
  unreadSinceNs_ = 0;
  sendCharge_.giveBack();
}

bool FrameChannel::judgeUnread(std::int64_t now, std::int64_t* dueNs) {
  const std::int64_t limitNs = limits_.unreadMs * 1000000;
  std::int64_t since = 0;
  std::size_t unsent = 0;
  {
    std::lock_guard lock(mutex_);
    // What the peer took since the socket was last written counts.
    if (!corked() && out_.size() > outHead_) writeSomeLocked();
    since = unreadSinceNs_;
    unsent = out_.size() - outHead_;
  }
  *dueNs = since == 0 ? 0 : since + limitNs;
  if (since == 0 || now - since < limitNs) return false;
  shutDown(End::Limit, "read none of the " + std::to_string(unsent) + " bytes waiting for it in " +
                           std::to_string((now - since) / 1000000) + " ms, the limit is " +
                           std::to_string(limits_.unreadMs) + " ms (ComUnreadMs)");
  return true;
}

void FrameChannel::armTimer(std::int64_t atNs) {
  if (timerFd_ < 0) return;
  // A deadline that no longer counts only has the owner look once for
  // nothing, so the timer moves to earlier deadlines alone: a steady run of
  // calls, each due a little later than the last, arms it once.
  if (atNs != 0 && (armedNs_ == 0 || atNs < armedNs_)) {
    itimerspec spec{};
    spec.it_value.tv_sec = atNs / 1000000000;
    spec.it_value.tv_nsec = atNs % 1000000000;
    ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
    armedNs_ = atNs;
  }
}

void FrameChannel::updateInterest() {
  if (!socketWatch_) return;
  std::uint32_t want = 0;
  if (end_ == End::None) {
    if (reader_.buffered() < readAhead() && !stopped_ && !outputStopped_) want |= EPOLLIN | EPOLLRDHUP;
    if (unsentBytes() > 0) want |= EPOLLOUT;
  }
  if (want != interest_ && win::ModifyFdWatch(socketWatch_, want)) interest_ = want;
}

}  // namespace ks::com::remoting
