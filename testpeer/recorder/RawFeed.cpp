/*
 * Puts raw bytes on a transport's queue, and streams a very large element through it in pieces.
 * feed() moves through head, body, tail and done, and returns early when the queue is full enough,
 * so it has to be called again until it returns true. Head and tail are moved out as they are
 * sent, so a feed serves for one element.
 */
#include "testpeer/recorder/RawFeed.h"

#include <algorithm>

#include "qcfloader/socket/Ldr_SocketTransport.h"

namespace ks::peer {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr int kChunksPerFeed = 8;

}  // namespace

void sendRawBytes(QcfTransport& transport, std::string bytes) {
  transport.enqueue(std::make_unique<OutboundPacket>(std::move(bytes), SharedRef<sharedobj>()));
  transport.sendNow();
}

RawFeed::RawFeed(std::string head, std::string unit, std::uint64_t count, std::string tail)
    : head_(std::move(head)), unit_(std::move(unit)), left_(unit_.empty() ? 0 : count), tail_(std::move(tail)) {
  // Rounds down but gives at least one: a 100-byte unit is repeated 655 times, and a unit above 64
  // KB is taken once.
  for (std::size_t n = std::max<std::size_t>(1, kChunkBytes / std::max<std::size_t>(1, unit_.size())); n > 0; --n)
    chunk_ += unit_;
}

void fillQueue(QcfTransport& transport, std::size_t queued, int most, const std::function<void()>& sendOne) {
  for (int i = 0; i < most && transport.pendingBytes() < queued; ++i) sendOne();
}

void RawFeed::push(QcfTransport& transport, std::string bytes) { sendRawBytes(transport, std::move(bytes)); }

bool RawFeed::feed(QcfTransport& transport, std::size_t queued) {
  for (int pushed = 0; pushed < kChunksPerFeed && state_ != kDone && transport.pendingBytes() < queued; ++pushed) {
    switch (state_) {
      case kHead:
        push(transport, std::move(head_));
        state_ = kBody;
        break;
      case kBody: {
        // An empty unit starts with left_ at 0, so the division by its size below is not reached.
        if (left_ == 0) {
          state_ = kTail;
          break;
        }
        // The last piece may be shorter: a count of 1000 with 655 units to a chunk goes out as 655
        // and then 345.
        const std::uint64_t units = std::min<std::uint64_t>(left_, chunk_.size() / unit_.size());
        left_ -= units;
        push(transport, chunk_.substr(0, static_cast<std::size_t>(units) * unit_.size()));
        break;
      }
      case kTail:
        push(transport, std::move(tail_));
        state_ = kDone;
        break;
      case kDone:
        break;
    }
  }
  return state_ == kDone;
}

}  // namespace ks::peer
