// One client of a local server that speaks the remoting's wire itself, on a
// socket of its own, so that one process can be many clients at once and
// each can misbehave as it likes: answer the server's calls to its sinks at
// once, late or never, send what it pleases, or stop reading. A thread of
// its own reads the socket: it hands replies to the calls waiting for them
// and answers the server's calls as the client's manner says. Made, used and
// destroyed on one thread; the reader is its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/remoting/Wire.h"

namespace ks::siege {

using com::remoting::WireMessage;

// How a client answers the server's calls to its objects (events to its
// sinks): as a page does, after a while, or not at all; or at once keeping
// every object the call lent it (an event's object) for the client to use.
enum class Manner { AtOnce, Late, Never, Keeps };
const char* mannerName(Manner m);

class WireClient {
 public:
  // Connects to the server's socket at `path`; `connected()` says whether
  // it did.
  WireClient(const std::string& path, Manner manner);
  ~WireClient();
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the server has closed the connection or it failed, or the
  // client closed it itself (gaveUp).
  bool open() const { return open_.load(); }
  // Whether the client closed the connection itself: the server took part
  // of a write and then nothing for as long as the client waits, and what
  // it would send next would land in the middle of a frame.
  bool gaveUp() const { return gaveUp_.load(); }

  // Sends the request (its call id is set here) and waits up to `limit` for
  // its reply; none when the connection ended or the limit passed.
  std::optional<WireMessage> call(WireMessage request, std::chrono::milliseconds limit);
  // Sends the requests back to back in one write, as a client that
  // pipelines does: their call ids, in order (none once the connection
  // ended).
  std::vector<std::uint32_t> sendBatch(std::vector<WireMessage> requests);
  // The reply to call `id`, waited for up to `limit`.
  std::optional<WireMessage> replyTo(std::uint32_t id, std::chrono::milliseconds limit);
  // Lets go of `count` references to the server's object `id`.
  void release(std::uint64_t id, std::uint32_t count = 1);
  // The server's objects lent to a Keeps client since the last time, one
  // id per reference.
  std::vector<std::uint64_t> takeLent();
  // Sends bytes as they are; false when the socket takes none of them.
  bool sendRaw(const std::string& bytes);
  // Sends the request without waiting for its reply, once the socket has
  // room for it within `room`; false when it had none (nothing was sent) or
  // the connection ended.
  bool sendOnly(WireMessage request, std::chrono::milliseconds room);
  // How much of what this client sent the server has not read yet (0 once
  // it read everything, and for a connection that is gone).
  std::size_t unreadByServer() const;
  // Stops reading the socket: the server's output to it piles up.
  void stopReading() { reading_ = false; }

  // An id for an object of this client's (a sink), never used before.
  std::uint64_t newObjectId() { return nextObjectId_++; }
  // The server's calls to this client's objects so far.
  std::uint64_t callsIn() const { return callsIn_.load(); }

 private:
  void read();
  void serveFrame(const std::vector<std::uint8_t>& body);
  void answer(const WireMessage& request, bool letGo);
  void sendLocked(const std::string& frame);

  int fd_ = -1;
  const Manner manner_;
  std::atomic<bool> open_{false};
  std::atomic<bool> gaveUp_{false};
  std::atomic<bool> reading_{true};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> callsIn_{0};
  std::uint32_t nextCallId_ = 1;
  std::uint64_t nextObjectId_ = 1;

  std::mutex writeMutex_;
  std::mutex mutex_;
  std::condition_variable replied_;
  std::map<std::uint32_t, WireMessage> replies_;
  // Answers held back by a late client: when each is due.
  std::deque<std::pair<std::chrono::steady_clock::time_point, WireMessage>> late_;
  // What the server lent a Keeps client, not yet taken.
  std::vector<std::uint64_t> lent_;
  std::thread reader_;
};

}  // namespace ks::siege
