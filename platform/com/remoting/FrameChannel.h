// The socket of one remoting connection, as whole frames. What the peer
// sends is read no more than one whole frame ahead, so a peer that sends
// faster than its calls are served waits in its own socket; what this side
// sends is queued and written as the socket takes it, so a peer that does
// not read never blocks the thread. The channel ends when the peer goes,
// when it is shut down, or past a limit: a frame longer than the wire
// allows, more output than the peer leaves unread, output the peer reads
// none of for too long, a frame that takes too long to arrive whole. Output
// is counted in the count a whole server shares, and given up when the
// channel ends. What a server's channel reads ahead is charged to its
// client's account as it grows: when the account or the server's total
// cannot hold more, the channel reads only into what it holds already, and
// once that is full stops reading until its owner took frames out or the
// ledger has room (looked at again on the timer). Its peer's calls wait in
// its socket meanwhile; the channel does not end for that, and a frame
// waiting so is not judged by ComPartialFrameMs. Its output is charged
// the same way, at its buffer's size as it grows: output that may be
// refused (a call of this side's) is refused when the ledger has no room
// for it, and output owed to the peer (an answer to a call served, a
// release) is queued all the same and charged whatever the limits; the
// channel then holds the peer's calls (`outputStopped`: it reads none, and
// its owner serves none) until the peer took all its output. A timer
// serves the
// deadlines of the channel and of its owner; a wake has the owner serve
// the channel when asked.
//
// Owned by its connection, which drives it from the watches `start` installs
// on the calling thread (the owner thread): everything but `send`,
// `shutDown` and `wake`, which any thread may call. `mutex_` guards the
// unsent output and the end; the rest is the owner thread's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/Ledger.h"
#include "platform/com/Result.h"
#include "platform/com/remoting/Wire.h"
#include "platform/msg/Msg.h"

namespace ks::com::remoting {

class FrameChannel {
 public:
  struct Limits {
    std::size_t frameBytes;     // ComFrameBytes
    std::size_t unsentBytes;    // ComUnsentBytes
    std::int64_t partialFrameMs;  // ComPartialFrameMs
    std::int64_t unreadMs;      // ComUnreadMs
  };
  enum class End { None, PeerGone, ShutDown, Limit, BadInput };

  // `sharedUnsent`, when given, counts this channel's unsent output with
  // that of the server's other channels.
  FrameChannel(int fd, Limits limits, std::atomic<std::size_t>* sharedUnsent = nullptr);
  ~FrameChannel();
  FrameChannel(const FrameChannel&) = delete;
  FrameChannel& operator=(const FrameChannel&) = delete;

  // Watches the socket, the timer and the wake on the calling thread:
  // `onSocket` with the ready epoll bits, `onTimer` when a deadline passed
  // (true) or a wake came (false). False, with the system's reason in
  // `error`, when the timer or the wake could not be made (the process is
  // out of descriptors) or a watch cannot be made: without them the
  // channel's limits and its owner's deadlines would never be judged.
  bool start(win::FdCallback onSocket, std::function<void(bool deadline)> onTimer, int* error);
  // What is read ahead is charged to `charge`'s account from now on: as
  // much as `charge` holds, and more as it can be taken.
  void chargeReadsTo(Charge charge) { readCharge_ = std::move(charge); }
  // What waits to be sent is charged to `charge`'s account from now on: its
  // buffer, at least kFirstOutputBytes (what `charge` should hold).
  static constexpr std::size_t kFirstOutputBytes = 4 * 1024;
  void chargeSendsTo(Charge charge);
  // Why the channel stopped reading, in a sentence about its peer ("it has
  // 3 whole frames ... read ahead, and what it sent would take ..."), once
  // for each time it stops after having read freely; empty otherwise.
  // Owner thread.
  std::string takeStopped() { return std::exchange(stoppedToSay_, {}); }
  // Whether the peer's calls wait for it to take the output it is owed,
  // which the ledger could not hold; why ("it has 80000 bytes of output to
  // read, and ..."), once for each such stop. Any thread.
  bool outputStopped() const { return outputStopped_; }
  std::string takeOutputStopped();

  // Owner thread. `service` writes what the socket takes and reads what
  // the read-ahead allows; `settle`, after the owner took its frames,
  // judges the partial frame's age and how long output has waited for a
  // peer that reads none of it, and arms the timer for the earliest of
  // their deadlines and the owner's (`ownerDeadlineNs`, 0: none).
  void service(std::uint32_t socketEvents);
  void serviceTimer(bool deadline);
  void settle(std::int64_t ownerDeadlineNs);
  // The next whole frame; TooLarge ends the channel (BadInput).
  FrameReader::Status next(std::vector<std::uint8_t>& body);
  bool hasFrame() const { return reader_.buffered() > 0 && reader_.partial() == 0; }
  // Stops watching and closes the socket; ends the channel if it had not.
  void close();
  // Waits up to `timeoutMs` for the socket, the timer or a wake alone, none
  // of the thread's other work: what is ready, for `service` and
  // `serviceTimer`.
  struct Ready {
    std::uint32_t socketEvents = 0;
    bool deadline = false;
    bool woken = false;
  };
  Ready pollOwn(int timeoutMs);

  // Between cork and uncork (owner thread) what the owner sends is gathered
  // and written at once at the outermost uncork, or with the first urgent
  // output (after which everything goes at once until that uncork). Corks
  // nest: a request served in a turn of its connection is one batch inside
  // the turn's.
  void cork();
  void uncork();

  // Any thread. Queues whole frames; RPC_E_DISCONNECTED once the channel
  // ended, which it does when the output would pass its limit. `urgent`
  // output is written at once, corked or not. With `refused`, the frames
  // may be refused: when the ledger has no room for them they are not
  // queued, and the answer is E_OUTOFMEMORY with why in `*refused`.
  // Without, they are owed to the peer and queued whatever the ledger says.
  HRESULT send(std::string_view frames, bool urgent = false, std::string* refused = nullptr);
  // Ends the channel (the first reason stays) and wakes the owner.
  void shutDown(End why, const std::string& reason);
  // Has the owner's timer watch run soon.
  void wake();
  End ended() const { return end_.load(); }
  std::string endReason() const;

  // What the channel holds for its peer: bytes read ahead, bytes unsent.
  std::size_t bufferedBytes() const { return reader_.buffered(); }
  // Whether bytes the peer sent wait in the socket, not yet read. Owner
  // thread.
  bool unreadInSocket() const;
  // The socket, for polling many channels at once (-1 once closed). Owner
  // thread.
  int socket() const { return fd_; }
  std::size_t unsentBytes() const;
  const Limits& limits() const { return limits_; }

  static std::int64_t nowNs();

 private:
  bool onOwnerThread() const { return win::GetCurrentThreadId() == owner_; }
  bool corked() const { return corkDepth_ > 0 && !batchBroken_; }
  std::size_t readAhead() const { return limits_.frameBytes + 4; }
  void readSome();
  // Charges the read-ahead's buffer as it will be with `size` more bytes:
  // why not (a sentence naming the setting), or empty when charged.
  std::string chargeRead(std::size_t size);
  // Reading waits for room: `why` the charge was refused.
  void stopReading(const std::string& why);
  // Under `mutex_`.
  // Makes room for `more` bytes of output, its buffer charged; false, with
  // why in `*refused`, when the ledger has no room and `refused` is given.
  // Owed output the ledger has no room for is charged all the same, and
  // reading stops until the peer took it.
  bool chargeOutputLocked(std::size_t more, std::string* refused);
  // The output's charge follows its buffer as it shrinks.
  void chargeOutputHeldLocked();
  void writeSomeLocked();
  void endLocked(End why, const std::string& reason);
  // Gives up the unsent output; nothing can be written after the end.
  void discardOutputLocked();
  // Whether output has waited longer than the limit for a peer that read
  // none of it (which ends the channel); else the deadline of that wait, or
  // 0 with no output waiting.
  bool judgeUnread(std::int64_t now, std::int64_t* dueNs);
  void armTimer(std::int64_t atNs);
  void updateInterest();

  const Limits limits_;
  const win::DWORD owner_;
  int fd_;
  const int timerFd_;
  const int wakeFd_;
  int madeError_ = 0;  // why the timer or the wake could not be made
  int socketWatch_ = 0;
  int timerWatch_ = 0;
  int wakeWatch_ = 0;
  std::uint32_t interest_ = 0;

  FrameReader reader_;
  Charge readCharge_;
  // Reading stopped: the read-ahead is full of what its charge holds and no
  // more can be taken now.
  bool stopped_ = false;
  // Whether the stop was said since the read-ahead last grew; what to say.
  bool stopSaid_ = false;
  std::string stoppedToSay_;
  std::int64_t partialSinceNs_ = 0;
  std::int64_t armedNs_ = 0;
  int corkDepth_ = 0;
  bool batchBroken_ = false;
  std::atomic<bool> wakeAsked_{false};

  mutable std::mutex mutex_;
  std::string out_;
  std::size_t outHead_ = 0;
  std::atomic<std::size_t>* const sharedUnsent_;
  Charge sendCharge_;
  // Reading stopped: owed output was queued past what the ledger holds, and
  // the peer has yet to take it. Set under `mutex_`.
  std::atomic<bool> outputStopped_{false};
  // Why, once for each stop.
  std::string outputStopToSay_;
  // Since when output has waited with no byte of it taken by the peer (0:
  // none waits).
  std::int64_t unreadSinceNs_ = 0;
  std::atomic<End> end_{End::None};
  std::string endReason_;
};

}  // namespace ks::com::remoting
