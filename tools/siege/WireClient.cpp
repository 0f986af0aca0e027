/*
 * Plays one client of the server over a Unix stream socket, speaking its frames directly and
 * answering its calls in a chosen manner. Callers' threads encode and send requests, while one
 * reader thread takes in the server's frames, hands replies to whoever waits in replyTo, and
 * answers the server's own calls. writeMutex_ keeps frames whole and call ids in sending order;
 * mutex_ guards the replies, the late answers and the lent ids. Neither mutex is taken while the
 * other is held, so a send that waits on a full socket does not hold up a caller collecting a
 * reply.
 */
#include "tools/siege/WireClient.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ks::siege {

using com::remoting::FrameKind;
using com::remoting::FrameReader;
using com::remoting::ObjRef;
using Clock = std::chrono::steady_clock;

namespace {

// A late client answers well within the server's time limit for a call
// (ComCallTimeoutMs), so it is slow and not stuck.
constexpr auto kLateBy = std::chrono::milliseconds(1500);
// What the server is given to take a request before the client gives up
// on sending it: a server that takes nothing for this long is itself stuck.
constexpr int kSendLimitMs = 10000;

}  // namespace

const char* mannerName(Manner m) {
  switch (m) {
    case Manner::AtOnce: return "at once";
    case Manner::Late: return "late";
    case Manner::Never: return "never";
    case Manner::Keeps: return "keeps what it is lent";
  }
  return "?";
}

WireClient::WireClient(const std::string& path, Manner manner) : manner_(manner) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The address is zeroed and the copy stops one byte short of the field, so the path stays
  // terminated at any length.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Set before the thread starts, since read() uses both from its first pass.
  fd_ = fd;
  open_ = true;
  reader_ = std::thread([this] { read(); });
}

WireClient::~WireClient() {
  // The reader is joined before the descriptor is closed, so it can't poll a number the process
  // has reused. The join takes up to one 20 ms poll, or longer when the reader is in the middle of
  // sending an answer.
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
}

// The caller holds writeMutex_ for the whole send, or two threads' partial writes would mix within
// a frame. The time limit covers all the bytes together, not each piece.
void WireClient::sendLocked(const std::string& frame) {
  std::size_t sent = 0;
  const auto end = Clock::now() + std::chrono::milliseconds(kSendLimitMs);
  while (sent < frame.size() && open_) {
    // MSG_NOSIGNAL turns a peer that has gone into an error here instead of a SIGPIPE that would
    // end the process.
    const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      open_ = false;
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) {
      // The server stops reading a client whose read-ahead it cannot
      // charge; a frame left half sent would make the next one garbage.
      if (sent > 0) {
        gaveUp_ = true;
        open_ = false;
        ::shutdown(fd_, SHUT_RDWR);
      }
      // With nothing sent the stream is still at a frame boundary, so the connection stays usable.
      return;
    }
    // Waits in slices of at most 100 ms, so that the loop soon sees open_ cleared by the reader;
    // with 40 ms left it waits 40.
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
  }
}

bool WireClient::sendRaw(const std::string& bytes) {
  if (fd_ < 0 || !open_) return false;
  const std::lock_guard<std::mutex> lock(writeMutex_);
  sendLocked(bytes);
  return open_;
}

// Gives up without using a call id when the socket has no space within `room`. Waiting for the
// write lock comes first and is not counted in it.
bool WireClient::sendOnly(WireMessage request, std::chrono::milliseconds room) {
  if (fd_ < 0 || !open_) return false;
  const std::lock_guard<std::mutex> lock(writeMutex_);
  pollfd p{fd_, POLLOUT, 0};
  if (::poll(&p, 1, static_cast<int>(room.count())) <= 0 || !(p.revents & POLLOUT)) return false;
  request.kind = FrameKind::Request;
  request.callId = nextCallId_++;
  std::string frame;
  com::remoting::encodeMessage(request, frame);
  sendLocked(frame);
  return open_;
}

std::optional<WireMessage> WireClient::call(WireMessage request, std::chrono::milliseconds limit) {
  std::vector<WireMessage> one;
  one.push_back(std::move(request));
  const std::vector<std::uint32_t> ids = sendBatch(std::move(one));
  if (ids.empty()) return std::nullopt;
  return replyTo(ids.front(), limit);
}

// Encodes all requests into one buffer and sends it under one lock, so they go out back to back
// with rising ids. The ids match the requests by position; none come back when the connection is
// already closed.
std::vector<std::uint32_t> WireClient::sendBatch(std::vector<WireMessage> requests) {
  std::vector<std::uint32_t> ids;
  if (fd_ < 0 || !open_) return ids;
  const std::lock_guard<std::mutex> lock(writeMutex_);
  std::string frames;
  for (WireMessage& request : requests) {
    request.kind = FrameKind::Request;
    ids.push_back(request.callId = nextCallId_++);
    com::remoting::encodeMessage(request, frames);
  }
  sendLocked(frames);
  return ids;
}

std::optional<WireMessage> WireClient::replyTo(std::uint32_t id, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A failed send clears open_ without a notify; the reader then leaves its loop and wakes this
  // wait. The map is looked at even after a close, so a reply that came before it is still
  // returned, once.
  replied_.wait_for(lock, limit, [&] { return replies_.count(id) > 0 || !open_; });
  const auto found = replies_.find(id);
  if (found == replies_.end()) return std::nullopt;
  WireMessage reply = std::move(found->second);
  replies_.erase(found);
  return reply;
}

void WireClient::release(std::uint64_t id, std::uint32_t count) {
  if (fd_ < 0 || !open_) return;
  WireMessage release;
  release.kind = FrameKind::Release;
  release.target = id;
  release.count = count;
  std::string frame;
  com::remoting::encodeMessage(release, frame);
  const std::lock_guard<std::mutex> lock(writeMutex_);
  sendLocked(frame);
}

std::size_t WireClient::unreadByServer() const {
  // A stream socket of this kind counts what its peer has not yet taken
  // as still the sender's.
  int n = 0;
  if (fd_ < 0 || !open_ || ::ioctl(fd_, SIOCOUTQ, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

// Empties the list as it hands it over, so each stored id is given out once; an object lent in two
// calls is listed twice.
std::vector<std::uint64_t> WireClient::takeLent() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(lent_, {});
}

void WireClient::read() {
  FrameReader frames(std::size_t{64} << 20);
  std::vector<std::uint8_t> buffer(64 * 1024), body;
  while (!stop_ && open_) {
    // While reading_ is off nothing is received and the server's bytes pile up in the socket, yet
    // the loop still turns to send late answers.
    pollfd p{fd_, static_cast<short>(reading_ ? POLLIN : 0), 0};
    ::poll(&p, 1, 20);
    if (reading_ && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        open_ = false;
        break;
      }
      if (n > 0) frames.append(buffer.data(), static_cast<std::size_t>(n));
      while (frames.next(body) == FrameReader::Status::Frame) serveFrame(body);
    }
    // Due answers are moved out under the lock and sent after it, as a send may wait for seconds.
    std::vector<WireMessage> due;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Checking the front is enough: one thread adds every entry with the same delay, so the
      // oldest is due first.
      while (!late_.empty() && late_.front().first <= Clock::now()) {
        due.push_back(std::move(late_.front().second));
        late_.pop_front();
      }
    }
    for (const WireMessage& m : due) answer(m, true);
  }
  // Taking the lock first keeps a caller that has just seen open_ true, but is not yet asleep,
  // from missing the wake.
  const std::lock_guard<std::mutex> lock(mutex_);
  replied_.notify_all();
}

void WireClient::serveFrame(const std::vector<std::uint8_t>& body) {
  WireMessage m;
  if (com::remoting::decodeMessage(body, m) != com::remoting::DecodeResult::Ok) return;
  if (m.kind == FrameKind::Reply) {
    const std::lock_guard<std::mutex> lock(mutex_);
    replies_[m.callId] = std::move(m);
    replied_.notify_all();
    return;
  }
  if (m.kind != FrameKind::Request) return;
  ++callsIn_;
  switch (manner_) {
    case Manner::AtOnce: answer(m, true); break;
    case Manner::Late: {
      const std::lock_guard<std::mutex> lock(mutex_);
      late_.emplace_back(Clock::now() + kLateBy, std::move(m));
      break;
    }
    case Manner::Never: break;
    case Manner::Keeps: {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& arg : m.args)
          if (arg.vt == com::VT_DISPATCH && arg.object.owner == ObjRef::Owner::Sender) lent_.push_back(arg.object.id);
      }
      // The server gets its reply at once, but no release follows, so the references last until
      // release() is called with the ids stored above.
      answer(m, false);
      break;
    }
  }
}

// Answers as a page whose function did nothing and, with `letGo`, lets go
// of the objects the call lent it, as a page's script does once the call
// returns.
void WireClient::answer(const WireMessage& request, bool letGo) {
  WireMessage reply;
  reply.kind = FrameKind::Reply;
  reply.callId = request.callId;
  reply.verb = request.verb;
  reply.hr = 0;
  // The reply and its releases go out as one write, reply first: a call that lent two objects
  // yields three frames with no other thread's frame between them.
  std::string frames;
  com::remoting::encodeMessage(reply, frames);
  for (const auto& arg : request.args)
    if (letGo && arg.vt == com::VT_DISPATCH && arg.object.owner == ObjRef::Owner::Sender) {
      WireMessage release;
      release.kind = FrameKind::Release;
      release.target = arg.object.id;
      release.count = 1;
      com::remoting::encodeMessage(release, frames);
    }
  const std::lock_guard<std::mutex> lock(writeMutex_);
  sendLocked(frames);
}

}  // namespace ks::siege
