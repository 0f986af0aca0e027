// An element written raw and a piece at a time: a head, a unit repeated
// `count` times, a tail. It is fed to a connection's send queue as the
// queue drains, so an element of gigabytes costs the recorder a few
// megabytes. Owned by the session that sends it; used on the recorder's
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ks {
class QcfTransport;
}

namespace ks::peer {

class RawFeed {
 public:
  RawFeed(std::string head, std::string unit, std::uint64_t count, std::string tail);

  // Queues more of the element while the transport holds less than
  // `queued` bytes, half a megabyte at most per call; true once the tail is
  // queued.
  bool feed(QcfTransport& transport, std::size_t queued);
  bool done() const { return state_ == kDone; }

 private:
  enum State { kHead, kBody, kTail, kDone };
  void push(QcfTransport& transport, std::string bytes);

  std::string head_;
  std::string chunk_;  // whole units, about 64 KB
  std::string unit_;
  std::uint64_t left_;
  std::string tail_;
  State state_ = kHead;
};

// Writes raw bytes on the transport and starts sending them.
void sendRawBytes(QcfTransport& transport, std::string bytes);

// Calls `sendOne` while the transport holds less than `queued` bytes, at
// most `most` times. A reader as fast as the recorder drains the queue as
// it fills, and an unbounded flood would then keep the recorder's other
// connections from their tick.
void fillQueue(QcfTransport& transport, std::size_t queued, int most, const std::function<void()>& sendOne);

}  // namespace ks::peer
